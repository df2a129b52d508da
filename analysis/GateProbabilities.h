// GateProbabilities: the run's "eventProbabilities" list: one entry per distinct eventSn of
// the document's nodes, the first node in id order deciding: an event with its record's
// probability (0 without one), a gate with the probability of its function.
// The top's value is that of the run's top diagram. Below a top that was encoded through its
// preprocessed graph (ModularEncoding), a gate whose node the rewritten graph kept takes its
// module diagram's value (over the module's variables, each at its module's probability).
// The other gates' nodes still denote their functions, as combinations of other nodes:
// they are evaluated parents first, each by combining its arguments' diagrams where those
// live in modules that do not nest into each other and no combined diagram grows past a
// bound (four times the root's diagram, at least 16384 nodes); a gate for which that fails
// is encoded anew through its own sub-tree's preprocessed graph in a scratch manager,
// charged to the run's budget, where its gates are evaluated the same way. Gates outside the top's tree,
// and every gate of a plainly encoded top, get their own plain translation (which may
// register events).
// Invariants: every value is the exact probability of the gate's function up to rounding;
// each gate is evaluated once per run; nothing depends on anything but the tree, so the
// same document gives the same values; every scratch diagram is gone when list() returns.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QMap>
#include <QString>
#include <QVariantList>

#include <unordered_map>

class BddEncoder;
class ModularEncoding;
class ProbabilityEvaluator;

namespace qdd {
class Manager;
}

class GateProbabilities
{
public:
    // Both must outlive this object.
    GateProbabilities(BddEncoder &encoder, ProbabilityEvaluator &evaluator);

    // The run's top, its diagram, and its preprocessed encoding if it had one (which must
    // live as long as this object holds it).
    void setTop(FaultTreeNode *top, const qdd::Bdd &diagram, const ModularEncoding *encoding);
    void reset();

    // The most nodes a combined diagram may have; 0: the bound described above.
    void setStepNodes(std::size_t nodes) { m_stepNodes = nodes; }

    double probability(FaultTreeNode *gate);
    // Sorted by eventSn.
    QVariantList list(const QMap<QString, FaultTreeNode *> &nodes);

    // Scratch encodings made so far in this run, for tests and benchmarks.
    std::size_t scratchEncodings() const { return m_scratchEncodings; }

private:
    struct Scope;
    // Values every gate of the scope's encoding that has none yet.
    void evaluateEncoding(Scope &scope);
    // Encodes gate's sub-tree anew in a scratch manager and values its gates.
    void encodeScratch(FaultTreeNode *gate, qdd::Manager &within, int depth);
    // Gate's plain translation in the scope's manager, over the scope's variables.
    static qdd::Bdd translate(Scope &scope, FaultTreeNode *gate);

    BddEncoder &m_encoder;
    ProbabilityEvaluator &m_evaluator;
    FaultTreeNode *m_top = nullptr;
    qdd::Bdd m_topDiagram;
    const ModularEncoding *m_encoding = nullptr;
    bool m_encodingDone = false;
    std::unordered_map<const FaultTreeNode *, double> m_values;
    std::size_t m_scratchEncodings = 0;
    std::size_t m_stepNodes = 0;
};
