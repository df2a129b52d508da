// BasicProbabilityMemo: values of BDD nodes under a Shannon expansion, keyed by node handle
// (complement bit included), filled by an iterative walk so that no diagram depth can
// overflow the stack. The memo holds a reference to the root of every diagram walked into
// it: every keyed node is reachable from a held root, so no keyed node can be freed and
// its key reused by another function while the memo lives. Constants are never stored.
// ProbabilityMemo holds one double per node; other value types carry several expansions
// of one walk at once.
#pragma once

#include "kernel/Bdd.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class Value> class BasicProbabilityMemo
{
public:
    // Value of f where true is `one`, false is `zero`, and a node of variable i whose
    // children are worth V0 (else) and V1 (then) is worth combine(i, V0, V1). One memo must
    // be used with one rule only.
    template <class Combine>
    Value evaluate(const qdd::Bdd &f, const Value &one, const Value &zero, Combine &&combine);

    // Forgets every value and root and frees the storage.
    void clear();
    // Forgets every value and root in constant time, keeping the storage for the next walk.
    void restart();
    std::size_t size() const { return used; }

private:
    // A cell is empty unless its stamp is the memo's current one.
    struct Cell
    {
        std::uintptr_t key;
        Value value;
        std::uint32_t stamp;
    };
    // One node of the walk; its children's values arrive in value[0] (else) and value[1]
    // (then), its own goes to the frame `parent`, or is the result when it has none.
    struct Frame
    {
        qdd::Bdd node;
        std::size_t parent;
        bool then;
        bool expanded;
        Value value[2];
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
    bool find(std::uintptr_t key, Value &value) const;
    void insert(std::uintptr_t key, const Value &value);
    void grow();

    std::vector<Cell> cells; // open addressing, linear probing, power-of-two size
    std::size_t used = 0;
    std::uint32_t stamp = 1;
    std::vector<qdd::Bdd> roots;
    std::vector<Frame> stack; // the walk's; kept so that its storage is reused
};

using ProbabilityMemo = BasicProbabilityMemo<double>;

template <class Value>
template <class Combine>
Value BasicProbabilityMemo<Value>::evaluate(const qdd::Bdd &f, const Value &one, const Value &zero,
                                            Combine &&combine)
{
    if (f.isOne())
        return one;
    if (f.isZero())
        return zero;
    Value result{};
    if (find(f.getNode(), result))
        return result;
    roots.push_back(f);

    stack.clear();
    stack.push_back({f, kNoParent, false, false, {zero, zero}});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        Value value{};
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
                stack[frame.parent].value[frame.then ? 1 : 0] = value;
            stack.pop_back();
            continue;
        }
        frame.expanded = true;
        const std::size_t self = stack.size() - 1;
        qdd::Bdd children[2] = {frame.node.low(), frame.node.high()};
        for (int side = 0; side < 2; ++side) {
            if (children[side].isConstant())
                stack[self].value[side] = children[side].isOne() ? one : zero;
            else
                stack.push_back({std::move(children[side]), self, side == 1, false, {zero, zero}});
        }
    }
    return result;
}

template <class Value> void BasicProbabilityMemo<Value>::clear()
{
    cells.clear();
    cells.shrink_to_fit();
    used = 0;
    stamp = 1;
    roots.clear();
    roots.shrink_to_fit();
    stack.clear();
    stack.shrink_to_fit();
}

template <class Value> void BasicProbabilityMemo<Value>::restart()
{
    used = 0;
    roots.clear();
    stack.clear();
    if (++stamp == 0) {
        // The stamp wrapped: cells of long-gone walks could look current again.
        for (Cell &cell : cells)
            cell.stamp = 0;
        stamp = 1;
    }
}

template <class Value>
bool BasicProbabilityMemo<Value>::find(std::uintptr_t key, Value &value) const
{
    if (cells.empty())
        return false;
    const std::size_t mask = cells.size() - 1;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        const Cell &cell = cells[i];
        if (cell.stamp != stamp)
            return false;
        if (cell.key == key) {
            value = cell.value;
            return true;
        }
    }
}

template <class Value>
void BasicProbabilityMemo<Value>::insert(std::uintptr_t key, const Value &value)
{
    if ((used + 1) * 2 > cells.size())
        grow();
    const std::size_t mask = cells.size() - 1;
    std::size_t i = slotOf(key, mask);
    while (cells[i].stamp == stamp && cells[i].key != key)
        i = (i + 1) & mask;
    if (cells[i].stamp != stamp)
        ++used;
    cells[i] = {key, value, stamp};
}

template <class Value> void BasicProbabilityMemo<Value>::grow()
{
    std::vector<Cell> old(cells.empty() ? 64 : cells.size() * 2, Cell{0, Value{}, 0});
    old.swap(cells);
    const std::size_t mask = cells.size() - 1;
    for (const Cell &cell : old) {
        if (cell.stamp != stamp)
            continue;
        std::size_t i = slotOf(cell.key, mask);
        while (cells[i].stamp == stamp)
            i = (i + 1) & mask;
        cells[i] = cell;
    }
}
