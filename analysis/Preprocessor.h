// Preprocessor: rewrites a coherent tree's BooleanGraph below a root into an equivalent
// graph that is cheaper to encode, and finds its modules. Steps, in this order:
//   coalescing: an and (or) argument of an and (or) that has no other parent gives its
//     arguments to its parent;
//   Boolean optimisation: a node x shared by several parents, whose truth alone makes some
//     ancestors D true (through or-nodes and satisfied votes), gives D = x or D[x := false];
//     the occurrences of x below D that reach the rest of the graph only through such D are
//     replaced by false and x becomes an argument of each D, when that lowers the number of
//     x's occurrences; dually for the ancestors that x's falsity alone makes false, with
//     D = x and D[x := true];
//   coalescing again, since the rewrites leave nested gates of one kind;
//   module detection (Dutuit and Rauzy's linear-time walk): a gate whose descendants are
//     reached from nowhere but through it.
// Constants and single-argument gates are propagated as every rewrite makes its nodes
// (BooleanGraph's normal form). Invariants: the root returned has the root's function;
// nothing is changed in place, so every node keeps its function; every step is bounded by
// a fixed amount of work per node and edge of the graph (Boolean optimisation gives up
// once its share of work is spent), and nothing depends on anything but the graph.
#pragma once

#include "analysis/BooleanGraph.h"

#include <cstddef>
#include <vector>

class Preprocessor
{
public:
    using Id = BooleanGraph::Id;

    explicit Preprocessor(BooleanGraph &graph) : m_graph(graph) {}

    // The preprocessed root; modules() holds the modules below it afterwards.
    Id run(Id root);
    // The steps one by one.
    Id coalesce(Id root);
    Id optimise(Id root);
    void findModules(Id root);

    // By node id: whether the gate is a module of the last root given to findModules (the
    // root itself included).
    const std::vector<bool> &modules() const { return m_modules; }

    // The gates reachable from root, each once, arguments before the gates that use them.
    static std::vector<Id> gatesBelow(const BooleanGraph &graph, Id root);

private:
    BooleanGraph &m_graph;
    std::vector<bool> m_modules;
};
