#include "analysis/VariableOrder.h"

#include "analysis/Preprocessor.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace variable_order {

bool isMonotoneTree(const FaultTreeNode *top)
{
    if (top->isEvent())
        return true;
    if (!isMonotoneKind(top->kind()))
        return false;
    // Depth first over the gates: open on the stack, done once left.
    struct Frame
    {
        const FaultTreeNode *node;
        qsizetype next;
    };
    std::unordered_map<const FaultTreeNode *, bool> done;
    std::vector<Frame> stack{{top, 0}};
    done.emplace(top, false);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.node->children.size()) {
            done[frame.node] = true;
            stack.pop_back();
            continue;
        }
        const FaultTreeNode *child = frame.node->children.at(frame.next++);
        if (child->isEvent())
            continue;
        const auto found = done.find(child);
        if (found != done.end()) {
            if (!found->second)
                return false; // a cycle
            continue;
        }
        if (!isMonotoneKind(child->kind()))
            return false;
        done.emplace(child, false);
        stack.push_back({child, 0});
    }
    return true;
}

std::vector<double> variableWeights(const BooleanGraph &graph,
                                    const std::vector<BooleanGraph::Id> &gates, bool sharedOnly)
{
    using Id = BooleanGraph::Id;
    std::vector<double> weight(graph.size(), 0.0);
    std::vector<std::uint32_t> parents(graph.size(), 0);
    for (const Id gate : gates)
        for (std::uint32_t i = 0; i < graph.argCount(gate); ++i)
            ++parents[graph.arg(gate, i)];
    auto counted = [&](Id arg) {
        return graph.kind(arg) == BooleanGraph::Kind::Variable && (!sharedOnly || parents[arg] > 1);
    };
    // Variables numbered densely, for the bit sets.
    std::unordered_map<Id, std::size_t> bit;
    for (const Id gate : gates)
        for (std::uint32_t i = 0; i < graph.argCount(gate); ++i) {
            const Id arg = graph.arg(gate, i);
            if (counted(arg))
                bit.emplace(arg, bit.size());
        }
    const std::size_t words = (bit.size() + 63) / 64;
    // Exact counts from bit sets while they take at most 16 MiB; otherwise every path counts
    // its variables again, exact on trees and an over-count where sub-trees are shared.
    constexpr std::size_t kBitSetWords = std::size_t(1) << 21;
    if (words != 0 && gates.size() <= kBitSetWords / words) {
        std::unordered_map<Id, std::size_t> row;
        std::vector<std::uint64_t> bits(gates.size() * words, 0);
        for (std::size_t g = 0; g < gates.size(); ++g) {
            row.emplace(gates[g], g);
            std::uint64_t *mine = &bits[g * words];
            for (std::uint32_t i = 0; i < graph.argCount(gates[g]); ++i) {
                const Id arg = graph.arg(gates[g], i);
                if (graph.isGate(arg)) {
                    const std::uint64_t *theirs = &bits[row.at(arg) * words];
                    for (std::size_t w = 0; w < words; ++w)
                        mine[w] |= theirs[w];
                } else if (counted(arg)) {
                    const std::size_t b = bit.at(arg);
                    mine[b / 64] |= std::uint64_t(1) << (b % 64);
                }
            }
            std::size_t count = 0;
            for (std::size_t w = 0; w < words; ++w)
                count += std::size_t(__builtin_popcountll(mine[w]));
            weight[gates[g]] = double(count);
        }
        return weight;
    }
    for (const Id gate : gates)
        for (std::uint32_t i = 0; i < graph.argCount(gate); ++i) {
            const Id arg = graph.arg(gate, i);
            weight[gate] += graph.isGate(arg) ? weight[arg] : counted(arg) ? 1.0 : 0.0;
        }
    return weight;
}

std::vector<BooleanGraph::Id> structuralOrder(const BooleanGraph &graph, BooleanGraph::Id root,
                                              const std::vector<bool> &modules, Walk walk)
{
    using Id = BooleanGraph::Id;
    std::vector<Id> order;
    if (graph.kind(root) == BooleanGraph::Kind::Variable) {
        order.push_back(root);
        return order;
    }
    if (!graph.isGate(root))
        return order;
    std::vector<double> weight;
    if (walk != Walk::VariablesFirst && walk != Walk::Reversed)
        weight = variableWeights(graph, Preprocessor::gatesBelow(graph, root),
                                 walk == Walk::SharedFirst);
    const bool variablesFirst = walk == Walk::VariablesFirst || walk == Walk::SmallestFirst;
    // For SharedFirst: a variable counts one where it is shared.
    std::vector<std::uint32_t> parents;
    if (walk == Walk::SharedFirst) {
        parents.assign(graph.size(), 0);
        for (const Id gate : Preprocessor::gatesBelow(graph, root))
            for (std::uint32_t i = 0; i < graph.argCount(gate); ++i)
                ++parents[graph.arg(gate, i)];
    }
    auto sharedOf = [&](Id id) {
        return graph.isGate(id) ? weight[id] : parents[id] > 1 ? 1.0 : 0.0;
    };
    std::vector<bool> seen(graph.size(), false);
    // A frame holds its gate's arguments in the order the walk takes them.
    struct Frame
    {
        std::vector<Id> args;
        std::size_t next;
    };
    auto frameOf = [&](Id gate) {
        Frame frame{{}, 0};
        const Id *args = graph.args(gate);
        if (walk == Walk::Reversed || walk == Walk::SharedFirst) {
            frame.args.assign(args, args + graph.argCount(gate));
            if (walk == Walk::Reversed)
                std::reverse(frame.args.begin(), frame.args.end());
            else
                std::stable_sort(frame.args.begin(), frame.args.end(), [&](Id a, Id b) {
                    return sharedOf(a) > sharedOf(b);
                });
            return frame;
        }
        auto take = [&](bool gates) {
            for (std::uint32_t i = 0; i < graph.argCount(gate); ++i)
                if (graph.isGate(args[i]) == gates)
                    frame.args.push_back(args[i]);
        };
        take(!variablesFirst);
        if (walk == Walk::LargestGatesFirst)
            std::stable_sort(frame.args.begin(), frame.args.end(),
                             [&](Id a, Id b) { return weight[a] > weight[b]; });
        const std::size_t variables = frame.args.size();
        take(variablesFirst);
        if (walk == Walk::SmallestFirst)
            std::stable_sort(frame.args.begin() + std::ptrdiff_t(variables), frame.args.end(),
                             [&](Id a, Id b) { return weight[a] < weight[b]; });
        return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(frameOf(root));
    seen[root] = true;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.args.size()) {
            stack.pop_back();
            continue;
        }
        const Id arg = frame.args[frame.next++];
        if (seen[arg])
            continue;
        seen[arg] = true;
        if (!graph.isGate(arg)) {
            order.push_back(arg);
            continue;
        }
        if (modules[arg])
            order.push_back(arg);
        stack.push_back(frameOf(arg));
    }
    return order;
}

} // namespace variable_order
