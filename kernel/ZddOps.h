// ZddOps: the ZDD operations (union, without). Same rules as BddOps: one top-level
// operation's body, memoised in the computed cache, never collects, explicit stack of
// frames so no depth limit. ZDD edges are always regular except the empty family
// (kZddEmpty); results obey the zero-suppression rule (no node has an empty hi).
#pragma once

#include "kernel/NodeStore.h"

namespace qdd::detail {

class Kernel;

namespace zddops {

// The node (var, hi, lo) with zero suppression; var below the top variables of both.
inline Edge make(NodeStore &store, std::uint32_t var, Edge hi, Edge lo)
{
    return hi == kZddEmpty ? lo : store.findOrAdd(var, hi, lo);
}

Edge unite(Kernel &kernel, Edge p, Edge q);
// { S in p : no T in q with T a subset of S }
Edge without(Kernel &kernel, Edge p, Edge q);

} // namespace zddops
} // namespace qdd::detail
