#include "analysis/BooleanGraph.h"

#include <algorithm>
#include <unordered_set>

BooleanGraph::BooleanGraph()
{
    m_nodes.push_back({Kind::Constant, 0, 0, 0});
    m_nodes.push_back({Kind::Constant, 1, 0, 0});
}

BooleanGraph::Id BooleanGraph::variable(std::uint32_t event)
{
    const auto found = m_variables.find(event);
    if (found != m_variables.end())
        return found->second;
    const auto id = Id(m_nodes.size());
    m_nodes.push_back({Kind::Variable, event, 0, m_args.size()});
    m_variables.emplace(event, id);
    return id;
}

BooleanGraph::Id BooleanGraph::gate(Kind kind, std::vector<Id> args, int k)
{
    if (kind == Kind::Vote) {
        // Constant arguments settle part of the count: a true one is one vote less to find.
        std::size_t kept = 0;
        for (const Id arg : args) {
            if (arg == kTrue)
                --k;
            else if (arg != kFalse)
                args[kept++] = arg;
        }
        args.resize(kept);
        if (k <= 0)
            return kTrue;
        if (std::size_t(k) > args.size())
            return kFalse;
        if (k == 1)
            kind = Kind::Or;
        else if (std::size_t(k) == args.size())
            kind = Kind::And;
    }
    if (kind == Kind::Vote) {
        std::vector<Id> sorted = args;
        std::sort(sorted.begin(), sorted.end());
        // A vote over one argument repeated is that argument once enough of it is asked.
        if (sorted.front() == sorted.back())
            return sorted.front();
        return make(kind, std::uint32_t(k), args);
    }

    // And and or: the constant that decides wins, the other drops out, repeats go.
    const Id decides = kind == Kind::And ? kFalse : kTrue;
    const Id neutral = kind == Kind::And ? kTrue : kFalse;
    std::unordered_set<Id> seen;
    std::size_t kept = 0;
    for (const Id arg : args) {
        if (arg == decides)
            return decides;
        if (arg == neutral || !seen.insert(arg).second)
            continue;
        args[kept++] = arg;
    }
    args.resize(kept);
    if (args.empty())
        return neutral;
    if (args.size() == 1)
        return args.front();
    return make(kind, 0, args);
}

std::uint64_t BooleanGraph::hashOf(Kind kind, std::uint32_t value,
                                   const std::vector<Id> &sorted) const
{
    std::uint64_t h = (std::uint64_t(kind) << 32) ^ value ^ 0x9e3779b97f4a7c15ULL;
    for (const Id arg : sorted) {
        h ^= arg + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdULL;
    }
    return h;
}

BooleanGraph::Id BooleanGraph::make(Kind kind, std::uint32_t value, const std::vector<Id> &args)
{
    std::vector<Id> sorted = args;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t hash = hashOf(kind, value, sorted);
    const auto range = m_gates.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        const Node &node = m_nodes[it->second];
        if (node.kind != kind || node.value != value || node.argCount != args.size())
            continue;
        std::vector<Id> theirs(this->args(it->second), this->args(it->second) + node.argCount);
        std::sort(theirs.begin(), theirs.end());
        if (theirs == sorted)
            return it->second;
    }
    const auto id = Id(m_nodes.size());
    m_nodes.push_back({kind, value, std::uint32_t(args.size()), m_args.size()});
    m_args.insert(m_args.end(), args.begin(), args.end());
    m_gates.emplace(hash, id);
    return id;
}

std::size_t BooleanGraph::memoryBytes() const
{
    // The hash tables' nodes and buckets at about 32 bytes an entry.
    return m_nodes.capacity() * sizeof(Node) + m_args.capacity() * sizeof(Id) +
           (m_variables.size() + m_gates.size()) * 32;
}
