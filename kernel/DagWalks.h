// DagWalks: read-only walks over the DAG below one edge: node counts, the set and literal
// counts of a ZDD (each node evaluated once per call), and the enumeration of a ZDD's sets.
// All are iterative, so they have no depth limit, and none creates nodes or collects. Their
// memos and stacks are the kernel's scratch memory, charged to the budget.
#pragma once

#include "kernel/NodeStore.h"

#include <cstddef>
#include <cstdint>

namespace qdd::detail {
class Kernel;
}

namespace qdd::detail::walks {

// Distinct nodes below f, the terminal included. zdd: the two ZDD terminals count apart.
std::size_t nodeCount(Kernel &kernel, Edge f, bool zdd);

struct FamilySize
{
    std::uint64_t sets;
    std::uint64_t literals;
};
// Both saturate at UINT64_MAX.
FamilySize familySize(Kernel &kernel, Edge p);

using SetCallback = void (*)(void *context, const unsigned *vars, std::size_t n);
// Reads nodes by index on every step, so the callback may make the store grow or collect
// as long as p stays referenced.
void forEachSet(Kernel &kernel, Edge p, SetCallback callback, void *context);

} // namespace qdd::detail::walks
