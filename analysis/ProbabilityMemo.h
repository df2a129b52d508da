// ProbabilityMemo: values of BDD nodes under a Shannon expansion, keyed by node handle
// (complement bit included), filled by an iterative walk so that no diagram depth can
// overflow the stack. The memo holds a reference to the root of every diagram walked into
// it: every keyed node is reachable from a held root, so no keyed node can be freed and
// its key reused by another function while the memo lives. Constants are never stored.
#pragma once

#include "kernel/Bdd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ProbabilityMemo
{
public:
    // Value of f where a node of variable i with children P1 (then) and P0 (else) is worth
    // combine(i, P0, P1); true is 1.0, false 0.0. One memo must be used with one combine
    // rule only.
    template <class Combine> double evaluate(const qdd::Bdd &f, Combine &&combine);

    void clear();
    std::size_t size() const { return used; }
    std::size_t heldRoots() const { return roots.size(); }

private:
    struct Slot
    {
        std::uintptr_t key;
        double value;
    };
    struct Frame
    {
        qdd::Bdd node;
        qdd::Bdd high;
        qdd::Bdd low;
        bool expanded;
    };

    bool find(std::uintptr_t key, double &value) const;
    void insert(std::uintptr_t key, double value);
    void grow();
    double valueOf(const qdd::Bdd &f) const;

    std::vector<Slot> cells; // open addressing, linear probing, power-of-two size
    std::size_t used = 0;
    std::vector<qdd::Bdd> roots;
};

template <class Combine> double ProbabilityMemo::evaluate(const qdd::Bdd &f, Combine &&combine)
{
    if (f.isOne())
        return 1.0;
    if (f.isZero())
        return 0.0;
    double value = 0.0;
    if (find(f.getNode(), value))
        return value;
    roots.push_back(f);

    std::vector<Frame> stack;
    stack.push_back({f, {}, {}, false});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.expanded) {
            // A node reached twice before its first visit completed is pushed twice.
            if (find(frame.node.getNode(), value)) {
                stack.pop_back();
                continue;
            }
            frame.expanded = true;
            frame.high = frame.node.Then();
            frame.low = frame.node.Else();
            const qdd::Bdd high = frame.high;
            const qdd::Bdd low = frame.low;
            if (!low.isConstant() && !find(low.getNode(), value))
                stack.push_back({low, {}, {}, false});
            if (!high.isConstant() && !find(high.getNode(), value))
                stack.push_back({high, {}, {}, false});
            continue;
        }
        const double p1 = valueOf(frame.high);
        const double p0 = valueOf(frame.low);
        value = combine(frame.node.NodeReadIndex(), p0, p1);
        insert(frame.node.getNode(), value);
        stack.pop_back();
    }
    return valueOf(f);
}
