// Measures of a set family read off its ZDD in passes over the nodes, without listing a
// set: the number of sets of each size, and for each variable the number of sets that hold
// it and the sum over those sets of the product of their variables' weights. Each node is
// visited once per pass; counts saturate at UINT64_MAX, sizes are exact below 2^53.
#pragma once

#include "kernel/Zdd.h"

#include <cstdint>
#include <functional>
#include <vector>

class FamilyMeasures
{
public:
    // Walks the family once to order its nodes; `variables` bounds its variables.
    FamilyMeasures(const qdd::Zdd &family, unsigned variables);

    // sizes[n] is the number of sets of n variables; empty for the empty family.
    std::vector<double> sizes() const;
    // Per variable, the number of sets that hold it.
    std::vector<std::uint64_t> occurrences() const;
    // Per variable v, the sum over the sets S that hold v of the product of weight(u) over
    // u in S (the sum of each set's product, the rare-event form).
    std::vector<double> weightedSums(const std::function<double(unsigned)> &weight) const;

private:
    struct Node
    {
        unsigned var;
        std::int64_t low, high; // index into m_nodes, or -1 for {} and -2 for {{}}
    };
    std::vector<Node> m_nodes; // children before parents; the root last
    std::int64_t m_root;
    unsigned m_variables;
};
