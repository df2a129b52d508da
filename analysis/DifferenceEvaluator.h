// DifferenceEvaluator: the structural and Birnbaum values of every event's Boolean
// difference top|x XOR top|!x, without building the differences in the manager.
// It copies the top event's diagram once into a private reduced, ordered table without
// complement edges, where equal functions get equal ids, and builds each difference there;
// every node's two values are computed when the node is made, from its children, with the
// same arithmetic as the Shannon expansion on the manager's diagram. Since both are
// canonical, each function has the same top variable and cofactors in both, so every value
// is the same double. A difference's own nodes are dropped before the next one is built.
#pragma once

#include "kernel/Bdd.h"

#include <cstdint>
#include <functional>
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

    const qdd::Bdd &top() const { return topHandle; }
    Values difference(unsigned variable);

private:
    struct Node
    {
        unsigned var;
        std::uint32_t low;
        std::uint32_t high;
        Values values;
    };
    struct Cell
    {
        std::uint64_t a;
        std::uint64_t b;
        std::uint32_t id;
        std::uint32_t stamp; // 0: part of the copied diagram, kept for good
    };
    struct Table // open addressing on (a, b), cells of other differences count as empty
    {
        std::vector<Cell> cells;
        std::size_t used = 0;
        bool find(std::uint64_t a, std::uint64_t b, std::uint32_t stamp, std::uint32_t &id) const;
        void insert(std::uint64_t a, std::uint64_t b, std::uint32_t id, std::uint32_t stamp);
        // The id stored under (a, b), or `id` after storing it there; one probe for both.
        std::uint32_t findOrInsert(std::uint64_t a, std::uint64_t b, std::uint32_t id,
                                   std::uint32_t stamp);
        void reserveOne(std::uint32_t stamp);
    };

    std::uint32_t make(unsigned var, std::uint32_t low, std::uint32_t high);
    std::uint32_t exclusiveOr(std::uint32_t a, std::uint32_t b, unsigned depth);

    qdd::Bdd topHandle;
    std::function<double(unsigned)> probability;
    std::vector<Node> nodes; // 0 false, 1 true, then the copy, then one difference
    std::size_t copiedNodes = 0;
    std::vector<std::uint32_t> byLevel; // copied nodes, deepest variable first
    std::uint32_t topId = 0;
    Table unique;
    std::size_t copiedCells = 0; // cells of the copy in `unique`
    Table xorMemo;
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> lifted; // per copied node: its id in the current difference
};
