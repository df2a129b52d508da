// VariableOrder: orders in which a preprocessed coherent graph's variables (and the
// variables standing for its modules) may be created, read off the graph's structure alone:
// depth first from the root, every variable where the walk first meets it, and a module's
// variable just before the variables inside the module, so that each module's variables
// form one block. The walks differ in the order they take a gate's arguments in; none wins
// on every tree (the encoding tries them, ModularEncoding). The kernel may reorder
// afterwards; this is where it starts.
// Also the test for the trees this order and the preprocessing are for.
#pragma once

#include "analysis/BooleanGraph.h"
#include "analysis/FaultTreeNode.h"

#include <vector>

namespace variable_order {

// True when every gate reachable from top has a monotone kind and no gate lies on a cycle.
bool isMonotoneTree(const FaultTreeNode *top);

enum class Walk
{
    SmallestFirst,     // a gate's variables (argument order), then its gate arguments, fewer
                       // distinct variables below first (argument order among equals)
    VariablesFirst,    // a gate's variables, then its gate arguments, each in argument order
    LargestGatesFirst, // gate arguments first, more distinct variables below first, then variables
    Reversed,          // every argument in reverse argument order
    SharedFirst,       // every argument, more distinct shared variables below first (a
                       // variable: one if it is shared), argument order among equals
};
// The walks the encoding tries, in this order (on the industrial trees measured each of them
// is the best on some, the others on none).
inline constexpr Walk kWalks[] = {Walk::SmallestFirst, Walk::SharedFirst, Walk::Reversed,
                                  Walk::VariablesFirst, Walk::LargestGatesFirst};

// The number of distinct variables (sharedOnly: of those with several parents among `gates`)
// below each of `gates` (arguments first, as Preprocessor::gatesBelow gives them), by node
// id: exact where bit sets of them take at most 16 MiB, else counted along every path (an
// over-count where sub-trees are shared).
std::vector<double> variableWeights(const BooleanGraph &graph,
                                    const std::vector<BooleanGraph::Id> &gates,
                                    bool sharedOnly = false);

// The variables and the module gates (other than the root) below root, in creation order.
// modules: by node id, as Preprocessor::modules().
std::vector<BooleanGraph::Id> structuralOrder(const BooleanGraph &graph, BooleanGraph::Id root,
                                              const std::vector<bool> &modules,
                                              Walk walk = Walk::VariablesFirst);

} // namespace variable_order
