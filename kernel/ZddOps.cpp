// ZddOps: union and without, recursive with the cache.
#include "kernel/ZddOps.h"

#include "kernel/Kernel.h"
#include "kernel/Limits.h"

#include <utility>

namespace qdd::detail::zddops {

namespace {

class Ops
{
public:
    explicit Ops(Kernel &kernel) : store_(kernel.store()), cache_(kernel.cache()) {}

    Edge unite(Edge p, Edge q, unsigned depth)
    {
        if (p == kZddEmpty || p == q) {
            return q;
        }
        if (q == kZddEmpty) {
            return p;
        }
        if (p > q) {
            std::swap(p, q);
        }
        Edge r;
        if (cache_.lookup(p, q, kOpZddUnion, r)) {
            return r;
        }
        if (depth >= kMaxDepth) {
            fail(kDepthExceeded);
        }
        const Node np = store_.node(indexOf(p));
        const Node nq = store_.node(indexOf(q));
        if (np.var < nq.var) {
            r = make(store_, np.var, np.hi, unite(np.lo, q, depth + 1));
        } else if (nq.var < np.var) {
            r = make(store_, nq.var, nq.hi, unite(p, nq.lo, depth + 1));
        } else {
            const Edge hi = unite(np.hi, nq.hi, depth + 1);
            const Edge lo = unite(np.lo, nq.lo, depth + 1);
            r = make(store_, np.var, hi, lo);
        }
        cache_.insert(p, q, kOpZddUnion, r);
        return r;
    }

    Edge without(Edge p, Edge q, unsigned depth)
    {
        if (q == kZddEmpty) {
            return p;
        }
        // Every set contains the empty set, and every set of p is a superset of itself.
        if (p == kZddEmpty || q == kZddBase || p == q) {
            return kZddEmpty;
        }
        Edge r;
        if (cache_.lookup(p, q, kOpZddWithout, r)) {
            return r;
        }
        if (depth >= kMaxDepth) {
            fail(kDepthExceeded);
        }
        const Node np = store_.node(indexOf(p));
        const Node nq = store_.node(indexOf(q));
        if (nq.var < np.var) {
            // No set of p holds q's top variable, so q's sets with it are no subsets.
            r = without(p, nq.lo, depth + 1);
        } else if (np.var < nq.var) {
            const Edge hi = without(np.hi, q, depth + 1);
            const Edge lo = without(np.lo, q, depth + 1);
            r = make(store_, np.var, hi, lo);
        } else {
            // S ∪ {v} has a subset in q iff S has one in q.lo or in q.hi.
            const Edge partial = without(np.hi, nq.lo, depth + 1);
            const Edge hi = without(partial, nq.hi, depth + 1);
            const Edge lo = without(np.lo, nq.lo, depth + 1);
            r = make(store_, np.var, hi, lo);
        }
        cache_.insert(p, q, kOpZddWithout, r);
        return r;
    }

private:
    NodeStore &store_;
    ComputedCache &cache_;
};

} // namespace

Edge unite(Kernel &kernel, Edge p, Edge q)
{
    return Ops(kernel).unite(p, q, 0);
}

Edge without(Kernel &kernel, Edge p, Edge q)
{
    return Ops(kernel).without(p, q, 0);
}

} // namespace qdd::detail::zddops
