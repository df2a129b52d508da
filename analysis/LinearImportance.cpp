// LinearImportance: one walk collecting the diagram, one bottom-up and one top-down pass.
#include "analysis/LinearImportance.h"

#include "kernel/Manager.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace linear_importance {

namespace {

// One node in the polarity of its own handle (the smaller of the two edge keys).
struct Node
{
    qdd::Bdd function;
    unsigned var;
    std::uint32_t child[2]; // low, high
    bool complement[2];     // the child edge is the complement of the child's function
    bool polarity;          // the paths to it see the complement of `function`
};

// Both values of a function: probability true and probability false, each from its own sum.
struct Pair
{
    long double yes;
    long double no;
};

std::uintptr_t keyOf(const qdd::Bdd &f)
{
    return std::min(f.getNode(), (!f).getNode());
}

// What the passes hold per diagram node: the node, its index entry (with the hash table's
// own overhead), its place in the order, its probability, two value pairs and two weights.
constexpr std::size_t kBytesPerNode =
    sizeof(Node) + 48 + sizeof(std::uint32_t) + sizeof(long double) * 3 + sizeof(Pair) * 2;

// The tables are as large as the diagram: they count against the manager's budget beside
// the diagrams, and are refused before they are built when they would not fit.
void reserveWithinBudget(const qdd::Bdd &top, std::vector<Node> &nodes,
                         std::unordered_map<std::uintptr_t, std::uint32_t> &index)
{
    const std::size_t count = top.nodeCount();
    const qdd::Manager &manager = *top.manager();
    const std::size_t budget = manager.maxMemory();
    const std::size_t used = manager.memoryInUse();
    if (budget != 0 && (used > budget || count > (budget - used) / kBytesPerNode))
        throw std::logic_error("Maximum memory exceeded.");
    nodes.reserve(count);
    index.reserve(count);
}

} // namespace

std::optional<std::unordered_map<unsigned, Values>>
importanceOfAll(const qdd::Bdd &top, const std::function<double(unsigned)> &probability)
{
    std::unordered_map<unsigned, Values> result;
    if (top.isConstant())
        return result;

    std::vector<Node> nodes;
    std::unordered_map<std::uintptr_t, std::uint32_t> index;
    reserveWithinBudget(top, nodes, index);
    // Adds or finds the node of edge f met with the given polarity of its parent; false when
    // it was met before in the other polarity.
    auto visit = [&](const qdd::Bdd &f, bool parentPolarity, std::uint32_t &position,
                     bool &complement) {
        const std::uintptr_t key = keyOf(f);
        complement = f.getNode() != key;
        const bool polarity = parentPolarity != complement;
        const auto found = index.find(key);
        if (found != index.end()) {
            position = found->second;
            const Node &node = nodes[found->second];
            return node.var == qdd::kConstIndex || node.polarity == polarity;
        }
        position = std::uint32_t(nodes.size());
        index.emplace(key, position);
        nodes.push_back({complement ? !f : f, f.topVar(), {0, 0}, {false, false}, polarity});
        return true;
    };

    std::uint32_t root = 0;
    bool rootComplement = false;
    visit(top, false, root, rootComplement);
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        const qdd::Bdd low = nodes[n].function.low();
        const qdd::Bdd high = nodes[n].function.high();
        const qdd::Bdd *children[2] = {&low, &high};
        for (int side = 0; side < 2; ++side) {
            const std::size_t before = nodes.size();
            std::uint32_t position = 0;
            bool complement = false;
            if (!visit(*children[side], nodes[n].polarity, position, complement))
                return std::nullopt;
            nodes[n].child[side] = position;
            nodes[n].complement[side] = complement;
            if (nodes.size() != before && nodes[position].var != qdd::kConstIndex)
                stack.push_back(position);
        }
    }

    // Root first: every edge leads to a larger variable index.
    std::vector<std::uint32_t> order(nodes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nodes[a].var < nodes[b].var; });

    std::vector<long double> p(nodes.size(), 0.0L);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].var != qdd::kConstIndex)
            p[i] = probability(nodes[i].var);

    // Values of every node's own function, leaves first.
    std::vector<Pair> full(nodes.size());
    std::vector<Pair> half(nodes.size());
    auto edgeValue = [](const std::vector<Pair> &values, std::uint32_t m, bool complement) {
        return complement ? Pair{values[m].no, values[m].yes} : values[m];
    };
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Node &node = nodes[*it];
        if (node.var == qdd::kConstIndex) {
            const bool one = node.function.isOne();
            full[*it] = half[*it] = one ? Pair{1.0L, 0.0L} : Pair{0.0L, 1.0L};
            continue;
        }
        const long double x = p[*it];
        const Pair l = edgeValue(full, node.child[0], node.complement[0]);
        const Pair h = edgeValue(full, node.child[1], node.complement[1]);
        full[*it] = {x * h.yes + (1.0L - x) * l.yes, x * h.no + (1.0L - x) * l.no};
        const Pair hl = edgeValue(half, node.child[0], node.complement[0]);
        const Pair hh = edgeValue(half, node.child[1], node.complement[1]);
        half[*it] = {0.5L * hh.yes + 0.5L * hl.yes, 0.5L * hh.no + 0.5L * hl.no};
    }

    // Reaching weights, root first, and the derivatives. A child's value in the polarity
    // its paths see is its own value, complemented when the node's polarity and the edge's
    // complement bit differ. The difference of the two children is taken on the side where
    // the values are small, so that it keeps its relative precision.
    std::vector<long double> reachFull(nodes.size(), 0.0L);
    std::vector<long double> reachHalf(nodes.size(), 0.0L);
    std::vector<Pair> sums; // per variable: structural, Birnbaum
    std::unordered_map<unsigned, std::size_t> slot;
    reachFull[root] = reachHalf[root] = 1.0L;
    auto difference = [&](const std::vector<Pair> &values, const Node &node) {
        const bool lowFlip = node.polarity != node.complement[0];
        const bool highFlip = node.polarity != node.complement[1];
        const Pair l = edgeValue(values, node.child[0], lowFlip);
        const Pair h = edgeValue(values, node.child[1], highFlip);
        return h.yes <= 0.5L ? h.yes - l.yes : l.no - h.no;
    };
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
        if (node.var == qdd::kConstIndex)
            continue;
        const long double x = p[n];
        reachFull[node.child[1]] += reachFull[n] * x;
        reachFull[node.child[0]] += reachFull[n] * (1.0L - x);
        reachHalf[node.child[1]] += reachHalf[n] * 0.5L;
        reachHalf[node.child[0]] += reachHalf[n] * 0.5L;
        const auto found = slot.try_emplace(node.var, sums.size());
        if (found.second)
            sums.push_back({0.0L, 0.0L});
        Pair &sum = sums[found.first->second];
        sum.yes += reachHalf[n] * difference(half, node);
        sum.no += reachFull[n] * difference(full, node);
    }
    for (const auto &[var, at] : slot)
        result.emplace(var, Values{double(sums[at].yes), double(sums[at].no)});
    return result;
}

} // namespace linear_importance
