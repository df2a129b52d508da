// DagWalks: iterative walks with explicit stacks and per-call memos.
#include "kernel/DagWalks.h"

#include "kernel/Kernel.h"
#include "kernel/NodeMemo.h"

#include <utility>

namespace qdd::detail::walks {

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

} // namespace

std::size_t nodeCount(Kernel &kernel, Edge f, bool zdd)
{
    const NodeStore &store = kernel.store();
    NodeMemo<std::uint8_t> seen(kernel);
    bool terminals[2] = {false, false};
    ScratchVector<Edge> stack(1, f, ScratchAllocator<Edge>(kernel));
    std::size_t count = 0;
    while (!stack.empty()) {
        const Edge e = stack.back();
        stack.pop_back();
        if (indexOf(e) == 1) {
            terminals[zdd ? (e & 1) : 0] = true;
            continue;
        }
        if (seen.find(indexOf(e))) {
            continue;
        }
        seen.insert(indexOf(e), 1);
        ++count;
        const Node &n = store.node(indexOf(e));
        stack.push_back(n.hi);
        stack.push_back(n.lo);
    }
    return count + terminals[0] + terminals[1];
}

FamilySize familySize(Kernel &kernel, Edge p)
{
    const NodeStore &store = kernel.store();
    NodeMemo<FamilySize> memo(kernel);
    auto known = [&](Edge e, FamilySize &size) {
        if (e == kZddBase) {
            size = FamilySize{1, 0};
            return true;
        }
        if (e == kZddEmpty) {
            size = FamilySize{0, 0};
            return true;
        }
        if (const FamilySize *found = memo.find(indexOf(e))) {
            size = *found;
            return true;
        }
        return false;
    };
    // Post-order: a node is evaluated once both children are known.
    ScratchVector<Edge> stack(1, p, ScratchAllocator<Edge>(kernel));
    FamilySize result{0, 0};
    while (!stack.empty()) {
        const Edge e = stack.back();
        FamilySize self;
        if (known(e, self)) {
            stack.pop_back();
            continue;
        }
        const Node &n = store.node(indexOf(e));
        FamilySize hi;
        FamilySize lo;
        const bool hiKnown = known(n.hi, hi);
        const bool loKnown = known(n.lo, lo);
        if (hiKnown && loKnown) {
            stack.pop_back();
            memo.insert(
                indexOf(e),
                FamilySize{saturatingAdd(hi.sets, lo.sets),
                           saturatingAdd(saturatingAdd(hi.literals, lo.literals), hi.sets)});
            continue;
        }
        if (!hiKnown) {
            stack.push_back(n.hi);
        }
        if (!loKnown) {
            stack.push_back(n.lo);
        }
    }
    known(p, result);
    return result;
}

void forEachSet(Kernel &kernel, Edge p, SetCallback callback, void *context)
{
    // The store is asked anew on every step: the callback may make it grow or shrink.
    const NodeStore &store = kernel.store();
    // Lexicographic order with prefixes first: along the lo chain of a node, the chain's
    // end (the empty remainder) comes first, then each chain node's hi family in chain
    // order, the chain node's variable appended to the prefix.
    ScratchVector<unsigned> vars{ScratchAllocator<unsigned>(kernel)};
    // chain node, prefix length
    ScratchVector<std::pair<Edge, std::size_t>> pending{
        ScratchAllocator<std::pair<Edge, std::size_t>>(kernel)};
    ScratchVector<Edge> chain{ScratchAllocator<Edge>(kernel)};
    auto expand = [&](Edge e, std::size_t prefix) {
        chain.clear();
        while (indexOf(e) != 1) {
            chain.push_back(e);
            e = store.node(indexOf(e)).lo;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            pending.emplace_back(*it, prefix);
        }
        if (e == kZddBase) {
            callback(context, vars.data(), vars.size());
        }
    };
    expand(p, 0);
    while (!pending.empty()) {
        const auto [e, prefix] = pending.back();
        pending.pop_back();
        vars.resize(prefix);
        const Node &n = store.node(indexOf(e));
        vars.push_back(n.var & ~kZddBit);
        expand(n.hi, prefix + 1);
    }
}

} // namespace qdd::detail::walks
