// BooleanGraph: a coherent tree's function as a directed acyclic graph of and-, or- and vote
// nodes over event variables and the two constants, the form the preprocessing rewrites.
// Invariants: a node id denotes one function for the graph's whole life: nodes are never
// changed, a rewrite makes new nodes (so an original gate's node keeps its function however
// the graph is rewritten above or below it); every node is in normal form when made (no
// constant argument, and/or arguments distinct, at least two arguments, a vote strictly
// between an or and an and); equal gates (same kind, threshold and arguments, in any
// order) are one node; a node's arguments are made before it, so ids are topological.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class BooleanGraph
{
public:
    using Id = std::uint32_t;
    static constexpr Id kFalse = 0;
    static constexpr Id kTrue = 1;

    enum class Kind : std::uint8_t
    {
        Constant,
        Variable,
        And,
        Or,
        Vote, // at least k of the arguments, a repeated argument counting once per occurrence
    };

    BooleanGraph();

    // The node of event `event` (a caller's number), made once.
    Id variable(std::uint32_t event);
    // The gate over args, simplified into normal form: may be a constant, one of the
    // arguments or an existing node.
    Id gate(Kind kind, std::vector<Id> args, int k = 0);

    std::size_t size() const { return m_nodes.size(); }
    Kind kind(Id id) const { return m_nodes[id].kind; }
    bool isGate(Id id) const { return m_nodes[id].kind >= Kind::And; }
    // Vote threshold; for a variable its event.
    std::uint32_t value(Id id) const { return m_nodes[id].value; }
    std::uint32_t argCount(Id id) const { return m_nodes[id].argCount; }
    const Id *args(Id id) const { return m_args.data() + m_nodes[id].argBegin; }
    Id arg(Id id, std::uint32_t i) const { return m_args[m_nodes[id].argBegin + i]; }

    // Bytes held, for the memory budget.
    std::size_t memoryBytes() const;

private:
    struct Node
    {
        Kind kind;
        std::uint32_t value;
        std::uint32_t argCount;
        std::size_t argBegin;
    };

    Id make(Kind kind, std::uint32_t value, const std::vector<Id> &args);
    std::uint64_t hashOf(Kind kind, std::uint32_t value, const std::vector<Id> &sorted) const;

    std::vector<Node> m_nodes;
    std::vector<Id> m_args;
    std::unordered_map<std::uint32_t, Id> m_variables;
    std::unordered_multimap<std::uint64_t, Id> m_gates; // hash of the normal form -> node
};
