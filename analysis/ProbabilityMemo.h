// ProbabilityMemo: values of BDD nodes under a Shannon expansion, keyed by node handle
// (complement bit included), filled by an iterative walk so that no diagram depth can
// overflow the stack. The memo holds a reference to the root of every diagram walked into
// it: every keyed node is reachable from a held root, so no keyed node can be freed and
// its key reused by another function while the memo lives. Constants are never stored.
// The table's bytes count against the memory budget of the roots' manager.
#pragma once

#include "analysis/BudgetShare.h"
#include "kernel/Bdd.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class ProbabilityMemo
{
public:
    // Value of f where true is `one`, false is `zero`, and a node of variable i whose
    // children are worth V0 (else) and V1 (then) is worth combine(i, V0, V1). One memo must
    // be used with one rule only.
    template <class Combine>
    double evaluate(const qdd::Bdd &f, double one, double zero, Combine &&combine);

    // Forgets every value and root and frees the storage.
    void clear();
    std::size_t size() const { return m_used; }

private:
    struct Cell
    {
        std::uintptr_t key;
        double value;
        bool used;
    };
    // One node of the walk; its children's values arrive in value[0] (else) and value[1]
    // (then), its own goes to the frame `parent`, or is the result when it has none.
    struct Frame
    {
        qdd::Bdd node;
        std::size_t parent;
        bool then;
        bool expanded;
        double value[2];
    };
    static constexpr std::size_t kNoParent = ~std::size_t(0);

    static std::size_t slotOf(std::uintptr_t key, std::size_t mask)
    {
        std::uint64_t h = static_cast<std::uint64_t>(key);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h) & mask;
    }
    bool find(std::uintptr_t key, double &value) const;
    void insert(std::uintptr_t key, double value);
    void grow();

    std::vector<Cell> m_cells; // open addressing, linear probing, power-of-two size
    std::size_t m_used = 0;
    std::vector<qdd::Bdd> m_roots;
    std::vector<Frame> m_stack; // the walk's; kept so that its storage is reused
    BudgetShare m_share;        // the table's bytes, against the roots' manager
};

template <class Combine>
double ProbabilityMemo::evaluate(const qdd::Bdd &f, double one, double zero, Combine &&combine)
{
    if (f.isOne())
        return one;
    if (f.isZero())
        return zero;
    double result = 0.0;
    if (find(f.getNode(), result))
        return result;
    m_roots.push_back(f);

    m_stack.clear();
    m_stack.push_back({f, kNoParent, false, false, {zero, zero}});
    while (!m_stack.empty()) {
        Frame &frame = m_stack.back();
        double value = 0.0;
        bool done = frame.expanded;
        if (done) {
            value = combine(frame.node.topVar(), frame.value[0], frame.value[1]);
            insert(frame.node.getNode(), value);
        } else {
            // A node reached twice before its first visit completed is pushed twice.
            done = find(frame.node.getNode(), value);
        }
        if (done) {
            if (frame.parent == kNoParent)
                result = value;
            else
                m_stack[frame.parent].value[frame.then ? 1 : 0] = value;
            m_stack.pop_back();
            continue;
        }
        frame.expanded = true;
        const std::size_t self = m_stack.size() - 1;
        qdd::Bdd children[2] = {frame.node.low(), frame.node.high()};
        for (int side = 0; side < 2; ++side) {
            if (children[side].isConstant())
                m_stack[self].value[side] = children[side].isOne() ? one : zero;
            else
                m_stack.push_back(
                    {std::move(children[side]), self, side == 1, false, {zero, zero}});
        }
    }
    return result;
}

inline bool ProbabilityMemo::find(std::uintptr_t key, double &value) const
{
    if (m_cells.empty())
        return false;
    const std::size_t mask = m_cells.size() - 1;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        const Cell &cell = m_cells[i];
        if (!cell.used)
            return false;
        if (cell.key == key) {
            value = cell.value;
            return true;
        }
    }
}

inline void ProbabilityMemo::insert(std::uintptr_t key, double value)
{
    if ((m_used + 1) * 2 > m_cells.size())
        grow();
    const std::size_t mask = m_cells.size() - 1;
    std::size_t i = slotOf(key, mask);
    while (m_cells[i].used && m_cells[i].key != key)
        i = (i + 1) & mask;
    if (!m_cells[i].used)
        ++m_used;
    m_cells[i] = {key, value, true};
}
