// BddOps: and, exclusive or, if-then-else and cofactor as loops over the operation stack.
// Each loop alternates two phases: descending, it settles an operand pair by a terminal
// rule or a cache hit, or pushes a frame and goes on with the then-cofactors; ascending,
// it hands the settled result to the frame on top, which either starts its else branch
// (stage 0) or makes its node, memoises it and is popped (stage 1). A loop owns only the
// frames above the height it started at, so if-then-else can run a conjunction inside.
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

    Edge conj(Edge f, Edge g)
    {
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            // Descend until (f, g) is settled.
            for (;;) {
                if (f == g) {
                    r = f;
                    break;
                }
                if (f == (g ^ 1)) {
                    r = kZero;
                    break;
                }
                if (f > g) {
                    std::swap(f, g);
                }
                // The constants are the two smallest edges, so only f can be one.
                if (f == kOne) {
                    r = g;
                    break;
                }
                if (f == kZero) {
                    r = kZero;
                    break;
                }
                if (m_cache.lookup(f, g, kOpAnd, r)) {
                    break;
                }
                const std::uint32_t v = std::min(m_store.var(f), m_store.var(g));
                Frame &frame = m_stack.push();
                frame.key[0] = f;
                frame.key[1] = g;
                frame.var = v;
                frame.stage = 0;
                Edge f1, g1;
                cofactors(f, v, f1, frame.next[0]);
                cofactors(g, v, g1, frame.next[1]);
                prefetchPair(frame.next[0], frame.next[1], kOpAnd);
                f = f1;
                g = g1;
            }
            // Ascend until a frame has an else branch to run.
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if (frame.stage == 0) {
                    frame.stage = 1;
                    frame.first = r;
                    f = frame.next[0];
                    g = frame.next[1];
                    break;
                }
                r = make(frame.var, frame.first, r);
                m_cache.insert(frame.key[0], frame.key[1], kOpAnd, r);
                m_stack.pop();
            }
        }
    }

    Edge exor(Edge f, Edge g)
    {
        // A frame's stage keeps the complement its result gets: (!a) ^ b = !(a ^ b).
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            for (;;) {
                if (f == g) {
                    r = kZero;
                    break;
                }
                if (f == (g ^ 1)) {
                    r = kOne;
                    break;
                }
                const Edge complement = (f ^ g) & 1;
                f &= ~Edge(1);
                g &= ~Edge(1);
                if (f > g) {
                    std::swap(f, g);
                }
                if (f == kOne) {
                    r = g ^ 1 ^ complement;
                    break;
                }
                if (m_cache.lookup(f, g, kOpXor, r)) {
                    r ^= complement;
                    break;
                }
                const std::uint32_t v = std::min(m_store.var(f), m_store.var(g));
                Frame &frame = m_stack.push();
                frame.key[0] = f;
                frame.key[1] = g;
                frame.var = v;
                frame.stage = complement << 1;
                Edge f1, g1;
                cofactors(f, v, f1, frame.next[0]);
                cofactors(g, v, g1, frame.next[1]);
                prefetchPair(frame.next[0], frame.next[1], kOpXor);
                f = f1;
                g = g1;
            }
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if ((frame.stage & 1) == 0) {
                    frame.stage |= 1;
                    frame.first = r;
                    f = frame.next[0];
                    g = frame.next[1];
                    break;
                }
                r = make(frame.var, frame.first, r);
                m_cache.insert(frame.key[0], frame.key[1], kOpXor, r);
                r ^= frame.stage >> 1;
                m_stack.pop();
            }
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

    Edge ite(Edge f, Edge g, Edge h)
    {
        // A frame's stage keeps the complement its result gets.
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            for (;;) {
                Edge complement;
                if (settleIte(f, g, h, r, complement)) {
                    break;
                }
                if (m_cache.lookup(f, g, h, r)) {
                    r ^= complement;
                    break;
                }
                const std::uint32_t v = std::min({m_store.var(f), m_store.var(g), m_store.var(h)});
                Frame &frame = m_stack.push();
                frame.key[0] = f;
                frame.key[1] = g;
                frame.key[2] = h;
                frame.var = v;
                frame.stage = complement << 1;
                Edge f1, g1, h1;
                cofactors(f, v, f1, frame.next[0]);
                cofactors(g, v, g1, frame.next[1]);
                cofactors(h, v, h1, frame.next[2]);
                f = f1;
                g = g1;
                h = h1;
            }
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if ((frame.stage & 1) == 0) {
                    frame.stage |= 1;
                    frame.first = r;
                    f = frame.next[0];
                    g = frame.next[1];
                    h = frame.next[2];
                    break;
                }
                r = make(frame.var, frame.first, r);
                m_cache.insert(frame.key[0], frame.key[1], frame.key[2], r);
                r ^= frame.stage >> 1;
                m_stack.pop();
            }
        }
    }

    Edge cof(Edge f, std::uint32_t var, bool positive, Edge literal)
    {
        // A frame's stage keeps the complement of the edge it stands for.
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            for (;;) {
                const Edge complement = f & 1;
                f ^= complement;
                const Node &n = m_store.node(indexOf(f));
                if (n.var > var) {
                    r = f ^ complement;
                    break;
                }
                if (n.var == var) {
                    r = (positive ? n.hi : n.lo) ^ complement;
                    break;
                }
                if (m_cache.lookup(f, literal, kOpCofactor, r)) {
                    r ^= complement;
                    break;
                }
                Frame &frame = m_stack.push();
                frame.key[0] = f;
                frame.var = n.var;
                frame.next[0] = n.lo;
                frame.stage = complement << 1;
                f = n.hi;
            }
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if ((frame.stage & 1) == 0) {
                    frame.stage |= 1;
                    frame.first = r;
                    f = frame.next[0];
                    break;
                }
                r = make(frame.var, frame.first, r);
                m_cache.insert(frame.key[0], literal, kOpCofactor, r);
                r ^= frame.stage >> 1;
                m_stack.pop();
            }
        }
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
