// BddOps: and, exclusive or, if-then-else and cofactor as one loop over the operation stack
// (Ops::run), told by a per-operation step what its terminal rules, cache key and frame
// contents are. The loop alternates two phases: descending, it settles the operands by a
// terminal rule or a cache hit, or pushes a frame and goes on with the then-cofactors;
// ascending, it hands the settled result to the frame on top, which either starts its else
// branch (stage bit 0 clear) or makes its node, memoises it and is popped. A loop owns only
// the frames above the height it started at, so if-then-else can run a conjunction inside.
#include "kernel/BddOps.h"

#include "kernel/Kernel.h"

#include <algorithm>
#include <utility>

namespace qdd::detail::bddops {

namespace {

class Ops
{
public:
    explicit Ops(Kernel &kernel)
        : m_store(kernel.store()), m_cache(kernel.cache()), m_stack(kernel.stack())
    {
    }

    Edge make(std::uint32_t var, Edge hi, Edge lo)
    {
        if (hi == lo) {
            return hi;
        }
        const Edge complement = hi & 1;
        return m_store.findOrAdd(var, hi ^ complement, lo ^ complement) | complement;
    }

    // The cofactors of e by v, which is e's top variable or one above it.
    void cofactors(Edge e, std::uint32_t v, Edge &hi, Edge &lo) const
    {
        const Node &n = m_store.node(indexOf(e));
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
            m_cache.prefetch(f, g, op);
            m_store.prefetch(f);
            m_store.prefetch(g);
        }
    }

    // Settles (f, g, h) by the terminal rules, turning the triple into a conjunction or an
    // exclusive or where one applies; otherwise brings it to standard form (f and g
    // regular) and returns false, with the result's complement in complement.
    bool settleIte(Edge &f, Edge &g, Edge &h, Edge &r, Edge &complement)
    {
        if (f == kOne) {
            r = g;
            return true;
        }
        if (f == kZero) {
            r = h;
            return true;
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
            r = g;
            return true;
        }
        if (g == kOne) {
            r = h == kZero ? f : conj(f ^ 1, h ^ 1) ^ 1;
            return true;
        }
        if (g == kZero) {
            r = h == kOne ? f ^ 1 : conj(f ^ 1, h);
            return true;
        }
        if (h == kZero) {
            r = conj(f, g);
            return true;
        }
        if (h == kOne) {
            r = conj(f, g ^ 1) ^ 1;
            return true;
        }
        if (g == (h ^ 1)) {
            r = exor(f, h);
            return true;
        }
        if (f & 1) {
            f ^= 1;
            std::swap(g, h);
        }
        complement = g & 1;
        g ^= complement;
        h ^= complement;
        return false;
    }

    // Runs one operation on the stack. Step holds the operands in hand and supplies what
    // differs between operations:
    //   settle(ops, r, complement): true with the result r when a terminal rule or the
    //     cache settles the operands; otherwise false, with the operands in standard form
    //     and complement the complement their result gets;
    //   split(ops, frame): fills a new frame (key, var, else-cofactors) and goes on with
    //     the then-cofactors;
    //   resume(frame): goes on with the else-cofactors the frame keeps;
    //   memoise(ops, frame, r): caches r, the result of the frame's key.
    // A frame's stage keeps, above its low bit, the complement its result gets (where
    // Step::kComplements: conjunction needs none).
    template <class Step> Edge run(Step step)
    {
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            // Descend until the operands are settled.
            for (;;) {
                Edge complement;
                if (step.settle(*this, r, complement)) {
                    break;
                }
                Frame &frame = m_stack.push();
                frame.stage = complement << 1;
                step.split(*this, frame);
            }
            // Ascend until a frame has an else branch to run.
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if ((frame.stage & 1) == 0) {
                    frame.stage |= 1;
                    frame.first = r;
                    step.resume(frame);
                    break;
                }
                r = make(frame.var, frame.first, r);
                step.memoise(*this, frame, r);
                if constexpr (Step::kComplements) {
                    r ^= frame.stage >> 1;
                }
                m_stack.pop();
            }
        }
    }

    // The steps of the operations on two operands: their cache key is (f, g, op).
    template <std::uint32_t Op> struct PairStep
    {
        Edge f;
        Edge g;

        void split(Ops &ops, Frame &frame)
        {
            const std::uint32_t v = std::min(ops.m_store.var(f), ops.m_store.var(g));
            frame.key[0] = f;
            frame.key[1] = g;
            frame.var = v;
            Edge f1, g1;
            ops.cofactors(f, v, f1, frame.next[0]);
            ops.cofactors(g, v, g1, frame.next[1]);
            ops.prefetchPair(frame.next[0], frame.next[1], Op);
            f = f1;
            g = g1;
        }
        void resume(const Frame &frame)
        {
            f = frame.next[0];
            g = frame.next[1];
        }
        static void memoise(Ops &ops, const Frame &frame, Edge r)
        {
            ops.m_cache.insert(frame.key[0], frame.key[1], Op, r);
        }
    };

    struct AndStep : PairStep<kOpAnd>
    {
        static constexpr bool kComplements = false;

        bool settle(Ops &ops, Edge &r, Edge &complement)
        {
            complement = 0;
            if (f == g) {
                r = f;
                return true;
            }
            if (f == (g ^ 1)) {
                r = kZero;
                return true;
            }
            if (f > g) {
                std::swap(f, g);
            }
            // The constants are the two smallest edges, so only f can be one.
            if (f == kOne) {
                r = g;
                return true;
            }
            if (f == kZero) {
                r = kZero;
                return true;
            }
            return ops.m_cache.lookup(f, g, kOpAnd, r);
        }
    };

    // Exclusive or works on regular edges: (!a) ^ b = !(a ^ b).
    struct XorStep : PairStep<kOpXor>
    {
        static constexpr bool kComplements = true;

        bool settle(Ops &ops, Edge &r, Edge &complement)
        {
            if (f == g) {
                r = kZero;
                return true;
            }
            if (f == (g ^ 1)) {
                r = kOne;
                return true;
            }
            complement = (f ^ g) & 1;
            f &= ~Edge(1);
            g &= ~Edge(1);
            if (f > g) {
                std::swap(f, g);
            }
            if (f == kOne) {
                r = g ^ 1 ^ complement;
                return true;
            }
            if (ops.m_cache.lookup(f, g, kOpXor, r)) {
                r ^= complement;
                return true;
            }
            return false;
        }
    };

    // If-then-else keys the cache by its three operands.
    struct IteStep
    {
        static constexpr bool kComplements = true;

        Edge f;
        Edge g;
        Edge h;

        bool settle(Ops &ops, Edge &r, Edge &complement)
        {
            if (ops.settleIte(f, g, h, r, complement)) {
                return true;
            }
            if (ops.m_cache.lookup(f, g, h, r)) {
                r ^= complement;
                return true;
            }
            return false;
        }
        void split(Ops &ops, Frame &frame)
        {
            const std::uint32_t v =
                std::min({ops.m_store.var(f), ops.m_store.var(g), ops.m_store.var(h)});
            frame.key[0] = f;
            frame.key[1] = g;
            frame.key[2] = h;
            frame.var = v;
            Edge f1, g1, h1;
            ops.cofactors(f, v, f1, frame.next[0]);
            ops.cofactors(g, v, g1, frame.next[1]);
            ops.cofactors(h, v, h1, frame.next[2]);
            f = f1;
            g = g1;
            h = h1;
        }
        void resume(const Frame &frame)
        {
            f = frame.next[0];
            g = frame.next[1];
            h = frame.next[2];
        }
        static void memoise(Ops &ops, const Frame &frame, Edge r)
        {
            ops.m_cache.insert(frame.key[0], frame.key[1], frame.key[2], r);
        }
    };

    // The cofactor of f by a literal of var: the cache key is (regular f, literal); the
    // complement of f is carried past it.
    struct CofactorStep
    {
        static constexpr bool kComplements = true;

        Edge f;
        std::uint32_t var;
        bool positive;
        Edge literal;
        const Node *node = nullptr;

        bool settle(Ops &ops, Edge &r, Edge &complement)
        {
            complement = f & 1;
            f ^= complement;
            node = &ops.m_store.node(indexOf(f));
            if (node->var > var) {
                r = f ^ complement;
                return true;
            }
            if (node->var == var) {
                r = (positive ? node->hi : node->lo) ^ complement;
                return true;
            }
            if (ops.m_cache.lookup(f, literal, kOpCofactor, r)) {
                r ^= complement;
                return true;
            }
            return false;
        }
        void split(Ops &, Frame &frame)
        {
            frame.key[0] = f;
            frame.var = node->var;
            frame.next[0] = node->lo;
            f = node->hi;
        }
        void resume(const Frame &frame) { f = frame.next[0]; }
        void memoise(Ops &ops, const Frame &frame, Edge r) const
        {
            ops.m_cache.insert(frame.key[0], literal, kOpCofactor, r);
        }
    };

    Edge conj(Edge f, Edge g) { return run(AndStep{{f, g}}); }
    Edge exor(Edge f, Edge g) { return run(XorStep{{f, g}}); }
    Edge ite(Edge f, Edge g, Edge h) { return run(IteStep{f, g, h}); }
    Edge cof(Edge f, std::uint32_t var, bool positive, Edge literal)
    {
        return run(CofactorStep{f, var, positive, literal});
    }

private:
    NodeStore &m_store;
    ComputedCache &m_cache;
    OpStack &m_stack;
};

} // namespace

Edge conjunction(Kernel &kernel, Edge f, Edge g)
{
    return Ops(kernel).conj(f, g);
}

Edge exclusiveOr(Kernel &kernel, Edge f, Edge g)
{
    return Ops(kernel).exor(f, g);
}

Edge ifThenElse(Kernel &kernel, Edge f, Edge g, Edge h)
{
    return Ops(kernel).ite(f, g, h);
}

Edge cofactor(Kernel &kernel, Edge f, Edge literal)
{
    const std::uint32_t var = kernel.store().var(literal);
    return Ops(kernel).cof(f, var, (literal & 1) == 0, literal);
}

} // namespace qdd::detail::bddops
