// DifferenceEvaluator: the structural and Birnbaum values of every event's Boolean
// difference top|x XOR top|!x, without building the differences in the manager.
// It copies the top event's diagram once into a private reduced, ordered table without
// complement edges, deepest level first (the manager's order, paused meanwhile), and keeps
// for every node the two values of its function and of the function's complement, and two
// fingerprints of the function: its multilinear extension at a fixed random point modulo
// 2^61 - 1. Equal functions always have
// equal fingerprints; two different ones agree on both with negligible probability.
// A difference is evaluated by one bottom-up pass: false below the event's level, else XOR
// then at it, and above it a node over its children's differences, which is reduced to its
// else child when both children's fingerprints agree. Each value is computed at the nodes of
// the difference's own reduced diagram, with the same arithmetic as the Shannon expansion on
// the manager's diagram, so every value is the same double.
// The first request evaluates every event, deepest level first, each with an exact memo of
// its own pairs beside a bounded cache of pairs shared by all events: a pair's value depends
// on the pair alone, so what the cache saves changes no value.
#pragma once

#include "kernel/Bdd.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class DifferenceEvaluator
{
public:
    struct Values
    {
        double half; // every event at 0.5
        double full; // every event at its probability
    };

    // probability(i): the probability of the event of variable index i.
    DifferenceEvaluator(const qdd::Bdd &top, std::function<double(unsigned)> probability);

    const qdd::Bdd &top() const { return m_topHandle; }
    Values difference(unsigned variable);

private:
    struct Node
    {
        std::uint32_t rank; // of the variable, 0 at the top of the order
        std::uint32_t low;
        std::uint32_t high;
    };
    struct Function // one function's values and fingerprints
    {
        double half;
        double full;
        std::uint64_t print[2];
    };
    struct Level
    {
        double probability;
        std::uint64_t point[2]; // the variable's coordinate in either fingerprint
    };
    struct PairCell
    {
        std::uint64_t key;   // the two node positions, smaller one high
        std::uint32_t stamp; // the cell is empty unless this is the current one
        std::uint32_t value; // index in m_pairValues
    };
    struct Pair
    {
        std::uint64_t key;
        Function value;
    };

    Values evaluate(std::uint32_t rank);
    std::size_t sharedSlotOf(std::uint64_t key) const;
    Function shannon(std::uint32_t rank, const Function &low, const Function &high) const;
    Function exclusiveOr(std::uint32_t a, std::uint32_t b);
    bool findPair(std::uint64_t key, std::size_t &slot) const;
    // `slot` is where findPair ended, at stamp `seen`.
    void insertPair(std::uint64_t key, std::size_t slot, std::uint32_t seen, const Function &value);
    void nextStamp();

    qdd::Bdd m_topHandle;
    std::vector<unsigned> m_variables;      // by rank: the variable index, root's level first
    std::unordered_map<unsigned, std::uint32_t> m_rankOf;
    std::vector<Level> m_levels;            // by rank
    std::vector<std::uint32_t> m_rankBegin; // by rank: position of its first node
    std::vector<Node> m_nodes;              // 0 false, 1 true, then deepest rank first
    std::vector<Function> m_positive;       // by position: the node's function
    std::vector<Function> m_negative;       // by position: its complement
    std::uint32_t m_root = 0;
    std::vector<Function> m_lifted; // by position: its difference for the current event
    std::vector<PairCell> m_pairs;  // XOR memo of the current event, open addressing
    std::size_t m_pairMask = 0;     // the part of `m_pairs` in use, a power of two minus one
    std::vector<Pair> m_pairValues; // this event's pairs in the order they were made
    std::uint32_t m_stamp = 0;
    std::vector<Pair> m_shared;   // pairs of earlier events, one per slot, key 0 empty
    std::vector<Values> m_values; // by rank, once every event is evaluated
};
