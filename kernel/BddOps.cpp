// BddOps: and, exclusive or, if-then-else and cofactor, recursive with the cache.
#include "kernel/BddOps.h"

#include "kernel/Kernel.h"
#include "kernel/Limits.h"

#include <algorithm>
#include <utility>

namespace qdd::detail::bddops {

namespace {

[[noreturn]] void depthExceeded()
{
    fail(kDepthExceeded);
}

class Ops
{
public:
    explicit Ops(Kernel &kernel) : store_(kernel.store()), cache_(kernel.cache()) {}

    Edge make(std::uint32_t var, Edge hi, Edge lo)
    {
        if (hi == lo) {
            return hi;
        }
        const Edge complement = hi & 1;
        return store_.findOrAdd(var, hi ^ complement, lo ^ complement) | complement;
    }

    // The cofactors of e by v, which is e's top variable or one above it.
    void cofactors(Edge e, std::uint32_t v, Edge &hi, Edge &lo) const
    {
        const Node &n = store_.node(indexOf(e));
        if (n.var == v) {
            hi = n.hi ^ (e & 1);
            lo = n.lo ^ (e & 1);
        } else {
            hi = e;
            lo = e;
        }
    }

    // The else branch runs after the then branch: start loading what it reads first.
    void prefetchPair(Edge f, Edge g, std::uint32_t op)
    {
        if (op == kOpXor) {
            f &= ~Edge(1);
            g &= ~Edge(1);
        }
        if (f > g) {
            std::swap(f, g);
        }
        if (f > kZero) {
            cache_.prefetch(f, g, op);
            store_.prefetch(f);
            store_.prefetch(g);
        }
    }

    Edge conj(Edge f, Edge g, unsigned depth)
    {
        if (f == g) {
            return f;
        }
        if (f == (g ^ 1)) {
            return kZero;
        }
        if (f > g) {
            std::swap(f, g);
        }
        // The constants are the two smallest edges, so only f can be one.
        if (f == kOne) {
            return g;
        }
        if (f == kZero) {
            return kZero;
        }
        Edge r;
        if (cache_.lookup(f, g, kOpAnd, r)) {
            return r;
        }
        if (depth >= kMaxDepth) {
            depthExceeded();
        }
        const std::uint32_t v = std::min(store_.var(f), store_.var(g));
        Edge f1, f0, g1, g0;
        cofactors(f, v, f1, f0);
        cofactors(g, v, g1, g0);
        prefetchPair(f0, g0, kOpAnd);
        const Edge t = conj(f1, g1, depth + 1);
        const Edge e = conj(f0, g0, depth + 1);
        r = make(v, t, e);
        cache_.insert(f, g, kOpAnd, r);
        return r;
    }

    Edge exor(Edge f, Edge g, unsigned depth)
    {
        if (f == g) {
            return kZero;
        }
        if (f == (g ^ 1)) {
            return kOne;
        }
        // Complements move out: (!a) ^ b = !(a ^ b).
        const Edge complement = (f ^ g) & 1;
        f &= ~Edge(1);
        g &= ~Edge(1);
        if (f > g) {
            std::swap(f, g);
        }
        if (f == kOne) {
            return g ^ 1 ^ complement;
        }
        Edge r;
        if (cache_.lookup(f, g, kOpXor, r)) {
            return r ^ complement;
        }
        if (depth >= kMaxDepth) {
            depthExceeded();
        }
        const std::uint32_t v = std::min(store_.var(f), store_.var(g));
        Edge f1, f0, g1, g0;
        cofactors(f, v, f1, f0);
        cofactors(g, v, g1, g0);
        prefetchPair(f0, g0, kOpXor);
        const Edge t = exor(f1, g1, depth + 1);
        const Edge e = exor(f0, g0, depth + 1);
        r = make(v, t, e);
        cache_.insert(f, g, kOpXor, r);
        return r ^ complement;
    }

    Edge ite(Edge f, Edge g, Edge h, unsigned depth)
    {
        if (f == kOne) {
            return g;
        }
        if (f == kZero) {
            return h;
        }
        if (g == f) {
            g = kOne;
        } else if (g == (f ^ 1)) {
            g = kZero;
        }
        if (h == f) {
            h = kZero;
        } else if (h == (f ^ 1)) {
            h = kOne;
        }
        if (g == h) {
            return g;
        }
        if (g == kOne) {
            return h == kZero ? f : conj(f ^ 1, h ^ 1, depth) ^ 1;
        }
        if (g == kZero) {
            return h == kOne ? f ^ 1 : conj(f ^ 1, h, depth);
        }
        if (h == kZero) {
            return conj(f, g, depth);
        }
        if (h == kOne) {
            return conj(f, g ^ 1, depth) ^ 1;
        }
        if (g == (h ^ 1)) {
            return exor(f, h, depth);
        }
        // Standard triple: f regular, g regular, complement moved to the result.
        if (f & 1) {
            f ^= 1;
            std::swap(g, h);
        }
        const Edge complement = g & 1;
        g ^= complement;
        h ^= complement;
        Edge r;
        if (cache_.lookup(f, g, h, r)) {
            return r ^ complement;
        }
        if (depth >= kMaxDepth) {
            depthExceeded();
        }
        const std::uint32_t v = std::min({store_.var(f), store_.var(g), store_.var(h)});
        Edge f1, f0, g1, g0, h1, h0;
        cofactors(f, v, f1, f0);
        cofactors(g, v, g1, g0);
        cofactors(h, v, h1, h0);
        const Edge t = ite(f1, g1, h1, depth + 1);
        const Edge e = ite(f0, g0, h0, depth + 1);
        r = make(v, t, e);
        cache_.insert(f, g, h, r);
        return r ^ complement;
    }

    Edge cof(Edge f, std::uint32_t var, bool positive, Edge literal, unsigned depth)
    {
        const Edge complement = f & 1;
        f ^= complement;
        const Node &n = store_.node(indexOf(f));
        if (n.var > var) {
            return f ^ complement;
        }
        if (n.var == var) {
            return (positive ? n.hi : n.lo) ^ complement;
        }
        Edge r;
        if (cache_.lookup(f, literal, kOpCofactor, r)) {
            return r ^ complement;
        }
        if (depth >= kMaxDepth) {
            depthExceeded();
        }
        const std::uint32_t v = n.var;
        const Edge hi = n.hi;
        const Edge lo = n.lo;
        const Edge t = cof(hi, var, positive, literal, depth + 1);
        const Edge e = cof(lo, var, positive, literal, depth + 1);
        r = make(v, t, e);
        cache_.insert(f, literal, kOpCofactor, r);
        return r ^ complement;
    }

private:
    NodeStore &store_;
    ComputedCache &cache_;
};

} // namespace

Edge conjunction(Kernel &kernel, Edge f, Edge g)
{
    return Ops(kernel).conj(f, g, 0);
}

Edge exclusiveOr(Kernel &kernel, Edge f, Edge g)
{
    return Ops(kernel).exor(f, g, 0);
}

Edge ifThenElse(Kernel &kernel, Edge f, Edge g, Edge h)
{
    return Ops(kernel).ite(f, g, h, 0);
}

Edge cofactor(Kernel &kernel, Edge f, Edge literal)
{
    const std::uint32_t var = kernel.store().var(literal);
    return Ops(kernel).cof(f, var, (literal & 1) == 0, literal, 0);
}

} // namespace qdd::detail::bddops
