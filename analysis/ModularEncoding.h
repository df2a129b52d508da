// ModularEncoding: a coherent gate's function encoded through its preprocessed graph: the
// gate's sub-tree read into a BooleanGraph (each original gate keeps the node of its own
// function), rewritten by the Preprocessor, its variables created in the structural order
// (VariableOrder), and each module's diagram built bottom-up with its inner modules as
// single variables, the result a ModularFunction. Every gate still in the rewritten graph
// has its diagram (over its module's variables); gates the rewriting left aside keep their
// node, whose function is given by its arguments.
// Events are numbered by the catalogue in the order a depth-first walk of the sub-tree
// (children in edge order) first meets them, each defined by the node met first, so that
// the run's event records stay those of the plain encoding. The walk fails on a cycle.
#pragma once

#include "analysis/BooleanGraph.h"
#include "analysis/FaultTreeNode.h"
#include "analysis/ModularFunction.h"
#include "kernel/Bdd.h"
#include "kernel/ReorderOptions.h"

#include <QHash>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

namespace qdd {
class Manager;
}
class ProbabilityEvaluator;

class ModularEncoding
{
public:
    using Id = BooleanGraph::Id;

    // Reads root's sub-tree (root must be a gate of a monotone tree).
    explicit ModularEncoding(FaultTreeNode *root);

    // The events below root: by event number the node that defines it.
    const std::vector<FaultTreeNode *> &events() const { return m_events; }
    // The gates below root and root itself, each once, children before parents.
    const std::vector<FaultTreeNode *> &gates() const { return m_gates; }

    // Rewrites the graph (Rewrite::Full) or only finds its modules (Rewrite::None, every
    // original gate then keeps a diagram of its own); the function stays.
    enum class Rewrite
    {
        Full,
        None,
    };
    void preprocess(Rewrite rewrite = Rewrite::Full);
    // Builds the diagrams in `manager`, with the events' variables from makeVariable, called
    // once for every event: those of the rewritten graph in the first structural order
    // (VariableOrder), module variables made in the manager at their place, then the events
    // the rewriting removed. The other structural orders are tried by moving those variables
    // (see build()'s comments), so the order the diagrams end in may be another. The module
    // variables' probabilities are set in `evaluator`. The kernel reorders as `reordering`
    // says once the structural orders gave up.
    void build(qdd::Manager &manager, const std::function<qdd::Bdd(std::uint32_t)> &makeVariable,
               ProbabilityEvaluator &evaluator, const qdd::ReorderOptions &reordering);

    const ModularFunction &function() const { return m_function; }
    // The root's function as one diagram: each module's variable replaced by its module's
    // function, inner modules first.
    qdd::Bdd flatten(qdd::Manager &manager) const;
    const BooleanGraph &graph() const { return m_graph; }
    Id root() const { return m_root; }
    // The root's node before preprocessing, the same function as root().
    Id originalRoot() const { return m_original; }
    // The node of an original gate below (or at) the root; nodeOf(event) is its variable.
    Id nodeOf(const FaultTreeNode *node) const;
    bool hasNode(const FaultTreeNode *node) const;
    // Whether the node is in the rewritten graph, and then its diagram, and what its parents
    // take as its value (its module's variable where it is a module).
    bool isLive(Id id) const { return id < m_live.size() && m_live[id]; }
    bool isModule(Id id) const { return isLive(id) && m_modules[id]; }
    // The variable of an event (by its number), made by build().
    const qdd::Bdd &variableOf(std::uint32_t event) const { return m_variables[event]; }
    const qdd::Bdd &diagramOf(Id id) const { return m_diagrams[id]; }
    const qdd::Bdd &inputOf(Id id) const;
    // The module whose diagram holds a live node (for a module, its own), and a module's
    // parent module, as indices of function().modules.
    int moduleOfNode(Id id) const { return m_moduleOfNode[id]; }

    // Gives back the diagrams of the live nodes (the modules' stay in function()).
    void releaseDiagrams();

    // When the kernel reorders while a graph of this many events and gates is encoded: first
    // once the live nodes are 2^23 (or 1024 times as many, if more), then as the kernel's
    // defaults say. A safety net for an order gone bad: on the industrial trees the
    // structural order builds in a fraction of the time one sifting of millions of nodes
    // takes.
    static qdd::ReorderOptions reorderOptions(std::size_t size);

private:
    void readTree(FaultTreeNode *root);
    // The gates' diagrams over the variables made, in the manager's order as it stands,
    // sifting as `reordering` says (none when null).
    void buildGates(qdd::Manager &manager, const std::vector<Id> &order,
                    const qdd::ReorderOptions *reordering);
    void setModuleProbabilities(ProbabilityEvaluator &evaluator) const;

    BooleanGraph m_graph;
    std::vector<FaultTreeNode *> m_events;
    std::vector<FaultTreeNode *> m_gates;
    QHash<QString, std::uint32_t> m_eventIds;
    std::vector<Id> m_eventNodes; // by event: its variable's node
    std::unordered_map<const FaultTreeNode *, Id> m_nodes; // original gate -> node
    Id m_original = BooleanGraph::kFalse;                   // the root's own node
    Id m_root = BooleanGraph::kFalse;                       // after preprocessing
    std::vector<bool> m_modules;
    std::vector<bool> m_live;
    std::vector<qdd::Bdd> m_variables; // by event
    std::vector<qdd::Bdd> m_diagrams;  // by node
    std::vector<qdd::Bdd> m_inputs;    // by node, for modules below the root
    std::vector<int> m_moduleOfNode;   // by node
    ModularFunction m_function;
};
