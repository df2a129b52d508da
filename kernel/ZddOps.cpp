// ZddOps: union and without as loops over the operation stack, in the same two phases as
// BddOps (descend to a settled pair, ascend handing results to the frames). A frame's
// stage says which sub-result it waits for next; the frames of a step with one sub-result
// keep the part of their node that is already known in Frame::first.
#include "kernel/ZddOps.h"

#include "kernel/Kernel.h"

#include <utility>

namespace qdd::detail::zddops {

namespace {

// Stages of a frame: what the sub-result handed to it is.
enum Stage : std::uint32_t
{
    kLowOnly,   // the lo of a node whose hi is Frame::first
    kHighFirst, // the hi; lo still to compute from next[0], next[1]
    kLowSecond, // the lo of a node whose hi is Frame::first
    kPartial,   // without: the partial result; hi = without(partial, next[2])
    kWhole,     // without: the whole result (a step passed down to q's lo)
};

class Ops
{
public:
    explicit Ops(Kernel &kernel)
        : m_store(kernel.store()), m_cache(kernel.cache()), m_stack(kernel.stack())
    {
    }

    Edge unite(Edge p, Edge q)
    {
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            for (;;) {
                if (p == kZddEmpty || p == q) {
                    r = q;
                    break;
                }
                if (q == kZddEmpty) {
                    r = p;
                    break;
                }
                if (p > q) {
                    std::swap(p, q);
                }
                if (m_cache.lookup(p, q, kOpZddUnion, r)) {
                    break;
                }
                const Node np = m_store.node(indexOf(p));
                const Node nq = m_store.node(indexOf(q));
                Frame &frame = m_stack.push();
                frame.key[0] = p;
                frame.key[1] = q;
                if (np.var < nq.var) {
                    frame.var = np.var;
                    frame.first = np.hi;
                    frame.stage = kLowOnly;
                    p = np.lo;
                } else if (nq.var < np.var) {
                    frame.var = nq.var;
                    frame.first = nq.hi;
                    frame.stage = kLowOnly;
                    q = nq.lo;
                } else {
                    frame.var = np.var;
                    frame.next[0] = np.lo;
                    frame.next[1] = nq.lo;
                    frame.stage = kHighFirst;
                    p = np.hi;
                    q = nq.hi;
                }
            }
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if (frame.stage == kHighFirst) {
                    frame.stage = kLowSecond;
                    frame.first = r;
                    p = frame.next[0];
                    q = frame.next[1];
                    break;
                }
                r = make(m_store, frame.var, frame.first, r);
                m_cache.insert(frame.key[0], frame.key[1], kOpZddUnion, r);
                m_stack.pop();
            }
        }
    }

    Edge without(Edge p, Edge q)
    {
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            for (;;) {
                if (q == kZddEmpty) {
                    r = p;
                    break;
                }
                // Every set contains the empty set, and every set of p is a superset of
                // itself.
                if (p == kZddEmpty || q == kZddBase || p == q) {
                    r = kZddEmpty;
                    break;
                }
                if (m_cache.lookup(p, q, kOpZddWithout, r)) {
                    break;
                }
                const Node np = m_store.node(indexOf(p));
                const Node nq = m_store.node(indexOf(q));
                Frame &frame = m_stack.push();
                frame.key[0] = p;
                frame.key[1] = q;
                frame.var = np.var;
                if (nq.var < np.var) {
                    // No set of p holds q's top variable, so q's sets with it are no
                    // subsets.
                    frame.stage = kWhole;
                    q = nq.lo;
                } else if (np.var < nq.var) {
                    frame.next[0] = np.lo;
                    frame.next[1] = q;
                    frame.stage = kHighFirst;
                    p = np.hi;
                } else {
                    // S ∪ {v} has a subset in q iff S has one in q.lo or in q.hi.
                    frame.next[0] = np.lo;
                    frame.next[1] = nq.lo;
                    frame.next[2] = nq.hi;
                    frame.stage = kPartial;
                    p = np.hi;
                    q = nq.lo;
                }
            }
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if (frame.stage == kPartial) {
                    frame.stage = kHighFirst;
                    p = r;
                    q = frame.next[2];
                    break;
                }
                if (frame.stage == kHighFirst) {
                    frame.stage = kLowSecond;
                    frame.first = r;
                    p = frame.next[0];
                    q = frame.next[1];
                    break;
                }
                if (frame.stage == kLowSecond) {
                    r = make(m_store, frame.var, frame.first, r);
                }
                m_cache.insert(frame.key[0], frame.key[1], kOpZddWithout, r);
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

Edge unite(Kernel &kernel, Edge p, Edge q)
{
    return Ops(kernel).unite(p, q);
}

Edge without(Kernel &kernel, Edge p, Edge q)
{
    return Ops(kernel).without(p, q);
}

} // namespace qdd::detail::zddops
