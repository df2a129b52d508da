#include "analysis/DifferenceEvaluator.h"

#include "kernel/Limits.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::uint32_t kFalse = 0;
constexpr std::uint32_t kTrue = 1;
constexpr std::uint32_t kEmptyStamp = ~std::uint32_t(0);

std::size_t hashOf(std::uint64_t a, std::uint64_t b, std::size_t mask)
{
    std::uint64_t h = a * 0x9e3779b97f4a7c15ULL ^ (b + 0x632be59bd9b4e019ULL);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask;
}

} // namespace

bool DifferenceEvaluator::Table::find(std::uint64_t a, std::uint64_t b, std::uint32_t stamp,
                                      std::uint32_t &id) const
{
    if (cells.empty())
        return false;
    const std::size_t mask = cells.size() - 1;
    for (std::size_t i = hashOf(a, b, mask);; i = (i + 1) & mask) {
        const Cell &cell = cells[i];
        if (cell.stamp != 0 && cell.stamp != stamp)
            return false;
        if (cell.a == a && cell.b == b) {
            id = cell.id;
            return true;
        }
    }
}

void DifferenceEvaluator::Table::reserveOne(std::uint32_t stamp)
{
    if ((used + 1) * 2 > cells.size()) {
        std::vector<Cell> old(cells.empty() ? 1024 : cells.size() * 2, Cell{0, 0, 0, kEmptyStamp});
        old.swap(cells);
        const std::size_t mask = cells.size() - 1;
        for (const Cell &cell : old) {
            if (cell.stamp != 0 && cell.stamp != stamp)
                continue;
            std::size_t i = hashOf(cell.a, cell.b, mask);
            while (cells[i].stamp != kEmptyStamp)
                i = (i + 1) & mask;
            cells[i] = cell;
        }
    }
}

void DifferenceEvaluator::Table::insert(std::uint64_t a, std::uint64_t b, std::uint32_t id,
                                        std::uint32_t stamp)
{
    reserveOne(stamp);
    const std::size_t mask = cells.size() - 1;
    std::size_t i = hashOf(a, b, mask);
    while (cells[i].stamp == 0 || cells[i].stamp == stamp)
        i = (i + 1) & mask;
    cells[i] = {a, b, id, stamp};
    ++used;
}

std::uint32_t DifferenceEvaluator::Table::findOrInsert(std::uint64_t a, std::uint64_t b,
                                                       std::uint32_t id, std::uint32_t stamp)
{
    reserveOne(stamp);
    const std::size_t mask = cells.size() - 1;
    std::size_t i = hashOf(a, b, mask);
    for (; cells[i].stamp == 0 || cells[i].stamp == stamp; i = (i + 1) & mask)
        if (cells[i].a == a && cells[i].b == b)
            return cells[i].id;
    cells[i] = {a, b, id, stamp};
    ++used;
    return id;
}

DifferenceEvaluator::DifferenceEvaluator(const qdd::Bdd &top,
                                         std::function<double(unsigned)> probability)
    : topHandle(top), probability(std::move(probability))
{
    nodes.push_back({qdd::kConstIndex, kFalse, kFalse, {0.0, 0.0}});
    nodes.push_back({qdd::kConstIndex, kTrue, kTrue, {1.0, 1.0}});

    // Copy the diagram bottom-up; a handle and its complement are two functions here.
    std::unordered_map<std::uintptr_t, std::uint32_t> ids;
    auto idOf = [&](const qdd::Bdd &f) {
        if (f.isConstant())
            return f.isOne() ? kTrue : kFalse;
        return ids.at(f.getNode());
    };
    struct Frame
    {
        qdd::Bdd node;
        bool expanded;
    };
    std::vector<Frame> stack;
    std::vector<unsigned> depth(2, 0); // nodes on the longest path down to a constant
    if (!top.isConstant())
        stack.push_back({top, false});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (ids.count(frame.node.getNode())) {
            stack.pop_back();
            continue;
        }
        const qdd::Bdd low = frame.node.Else();
        const qdd::Bdd high = frame.node.Then();
        if (!frame.expanded) {
            frame.expanded = true;
            for (const qdd::Bdd *child : {&low, &high})
                if (!child->isConstant() && !ids.count(child->getNode()))
                    stack.push_back({*child, false});
            continue;
        }
        const std::uint32_t id = make(frame.node.NodeReadIndex(), idOf(low), idOf(high));
        // The same bound as the manager's recursive operations: building a difference by
        // cofactors would fail on a path this long, and a walk per event along it would
        // cost the square of the depth.
        depth.resize(nodes.size(), 0);
        depth[id] = 1 + std::max(depth[idOf(low)], depth[idOf(high)]);
        if (depth[id] > qdd::kMaxDepth)
            throw std::logic_error("Maximum recursion depth exceeded.");
        ids.emplace(frame.node.getNode(), id);
        stack.pop_back();
    }
    topId = idOf(top);
    copiedNodes = nodes.size();
    for (std::uint32_t id = 2; id < copiedNodes; ++id)
        byLevel.push_back(id);
    std::stable_sort(byLevel.begin(), byLevel.end(), [this](std::uint32_t a, std::uint32_t b) {
        return nodes[a].var > nodes[b].var;
    });
    lifted.assign(copiedNodes, kFalse);
    copiedCells = unique.used;
}

DifferenceEvaluator::Values DifferenceEvaluator::difference(unsigned variable)
{
    // The first copied node, deepest first, at or above the variable's level.
    const auto from = std::partition_point(
        byLevel.begin(), byLevel.end(), [&](std::uint32_t id) { return nodes[id].var > variable; });
    if (from == byLevel.end() || nodes[*from].var != variable)
        return nodes[kFalse].values; // the top does not depend on the variable

    if (++stamp == kEmptyStamp) {
        for (Table *table : {&unique, &xorMemo})
            for (Cell &cell : table->cells)
                if (cell.stamp != 0)
                    cell.stamp = kEmptyStamp;
        stamp = 1;
    }
    nodes.resize(copiedNodes);
    unique.used = copiedCells;
    xorMemo.used = 0;

    // Below the variable a function does not depend on it: its difference is false. At
    // its level the difference is then XOR else; above, the node over the children's.
    auto liftedOf = [&](std::uint32_t id) {
        return id < 2 || nodes[id].var > variable ? kFalse : lifted[id];
    };
    for (auto it = from; it != byLevel.end(); ++it) {
        const Node node = nodes[*it];
        lifted[*it] = node.var == variable
                          ? exclusiveOr(node.low, node.high, 0)
                          : make(node.var, liftedOf(node.low), liftedOf(node.high));
    }
    return nodes[liftedOf(topId)].values;
}

std::uint32_t DifferenceEvaluator::make(unsigned var, std::uint32_t low, std::uint32_t high)
{
    if (low == high)
        return low;
    if (nodes.size() >= kEmptyStamp)
        throw std::logic_error("Too many nodes.");
    const auto fresh = std::uint32_t(nodes.size());
    const std::uint32_t id =
        unique.findOrInsert(var, (std::uint64_t(low) << 32) | high, fresh, stamp);
    if (id != fresh)
        return id;
    const double p = probability(var);
    const Values v0 = nodes[low].values;
    const Values v1 = nodes[high].values;
    nodes.push_back({var,
                     low,
                     high,
                     {(v0.half * 0.5) + (v1.half * 0.5), ((1.0 - p) * v0.full) + (v1.full * p)}});
    return id;
}

std::uint32_t DifferenceEvaluator::exclusiveOr(std::uint32_t a, std::uint32_t b, unsigned depth)
{
    if (a == b)
        return kFalse;
    if (a > b)
        std::swap(a, b);
    if (a == kFalse)
        return b;
    if (depth > qdd::kMaxDepth)
        throw std::logic_error("Maximum recursion depth exceeded.");
    std::uint32_t id = 0;
    if (xorMemo.find(a, b, stamp, id))
        return id;
    const Node na = nodes[a];
    const Node nb = nodes[b];
    const unsigned var = std::min(na.var, nb.var);
    const std::uint32_t a0 = na.var == var ? na.low : a;
    const std::uint32_t a1 = na.var == var ? na.high : a;
    const std::uint32_t b0 = nb.var == var ? nb.low : b;
    const std::uint32_t b1 = nb.var == var ? nb.high : b;
    const std::uint32_t low = exclusiveOr(a0, b0, depth + 1);
    const std::uint32_t high = exclusiveOr(a1, b1, depth + 1);
    id = make(var, low, high);
    xorMemo.insert(a, b, id, stamp);
    return id;
}
