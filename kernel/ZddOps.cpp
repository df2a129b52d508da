// ZddOps: union and without as one loop over the operation stack (Ops::run), in the same
// two phases as BddOps (descend to a settled pair, ascend handing results to the frames),
// told by a per-operation step its terminal rules and how it splits a pair. A frame's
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

    // Runs one operation on the stack. Step holds the operands p and q in hand and
    // supplies what differs between operations: settle(ops, r) is true with the result r
    // when a terminal rule or the cache settles them; split(ops, frame) fills a new frame
    // and goes on with the first sub-step. Step::kOp is the cache's operation code.
    template <class Step> Edge run(Step step)
    {
        const std::size_t base = m_stack.size();
        Edge r;
        for (;;) {
            // Descend until (p, q) is settled.
            while (!step.settle(*this, r)) {
                step.split(*this, m_stack.push());
            }
            // Ascend until a frame has a sub-step to run.
            for (;;) {
                if (m_stack.size() == base) {
                    return r;
                }
                Frame &frame = m_stack.top();
                if (Step::kOp == kOpZddWithout && frame.stage == kPartial) {
                    frame.stage = kHighFirst;
                    step.p = r;
                    step.q = frame.next[2];
                    break;
                }
                if (frame.stage == kHighFirst) {
                    frame.stage = kLowSecond;
                    frame.first = r;
                    step.p = frame.next[0];
                    step.q = frame.next[1];
                    break;
                }
                if (Step::kOp != kOpZddWithout || frame.stage != kWhole) {
                    r = make(m_store, frame.var, frame.first, r);
                }
                m_cache.insert(frame.key[0], frame.key[1], Step::kOp, r);
                m_stack.pop();
            }
        }
    }

    struct UnionStep
    {
        static constexpr std::uint32_t kOp = kOpZddUnion;
        Edge p;
        Edge q;

        bool settle(Ops &ops, Edge &r)
        {
            if (p == kZddEmpty || p == q) {
                r = q;
                return true;
            }
            if (q == kZddEmpty) {
                r = p;
                return true;
            }
            if (p > q) {
                std::swap(p, q);
            }
            return ops.m_cache.lookup(p, q, kOp, r);
        }
        void split(Ops &ops, Frame &frame)
        {
            const Node np = ops.m_store.node(indexOf(p));
            const Node nq = ops.m_store.node(indexOf(q));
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
    };

    struct WithoutStep
    {
        static constexpr std::uint32_t kOp = kOpZddWithout;
        Edge p;
        Edge q;

        bool settle(Ops &ops, Edge &r)
        {
            if (q == kZddEmpty) {
                r = p;
                return true;
            }
            // Every set contains the empty set, and every set of p is a superset of itself.
            if (p == kZddEmpty || q == kZddBase || p == q) {
                r = kZddEmpty;
                return true;
            }
            return ops.m_cache.lookup(p, q, kOp, r);
        }
        void split(Ops &ops, Frame &frame)
        {
            const Node np = ops.m_store.node(indexOf(p));
            const Node nq = ops.m_store.node(indexOf(q));
            frame.key[0] = p;
            frame.key[1] = q;
            frame.var = np.var;
            if (nq.var < np.var) {
                // No set of p holds q's top variable, so q's sets with it are no subsets.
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
    };

    Edge unite(Edge p, Edge q) { return run(UnionStep{p, q}); }
    Edge without(Edge p, Edge q) { return run(WithoutStep{p, q}); }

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
