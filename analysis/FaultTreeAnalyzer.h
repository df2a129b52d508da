// The analysis engine's entry point: a thin façade that owns one decision-diagram manager for
// its whole life and one run's units, and drives a run through them: the document
// (FaultTreeDocument), its encoding (BddEncoder, and ModularEncoding for coherent trees), the
// set families (SetFamilies), the probabilities (ProbabilityEvaluator, GateProbabilities) and
// the importance measures (ImportanceMeasures). One thread; nothing depends on a clock.
// analyze() never throws: every failure inside becomes a result map holding only "error".
// Every analyze() call first resets the run's tables; after it they keep that run's contents
// until the next call, all but its diagrams and the compact cut sets, which grow with the answer. The
// manager goes last, after every handle into it.
#pragma once

#include "analysis/AnalysisOptions.h"
#include "analysis/BddEncoder.h"
#include "analysis/EventRecord.h"
#include "analysis/FaultTreeDocument.h"
#include "analysis/FaultTreeNode.h"
#include "analysis/GateProbabilities.h"
#include "analysis/ImportanceMeasures.h"
#include "analysis/ModularEncoding.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/ProbabilityMemo.h"
#include "analysis/SetFamilies.h"
#include "analysis/CompactSetList.h"
#include "kernel/Bdd.h"

#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qdd {
class Manager;
}

class FaultTreeAnalyzer : public QObject
{
    Q_OBJECT

public:
    explicit FaultTreeAnalyzer(QObject *parent = nullptr);
    // Test hook: an analyzer whose manager has this budget in bytes instead of the default.
    FaultTreeAnalyzer(std::size_t memoryBudgetBytes, QObject *parent);
    ~FaultTreeAnalyzer() override;

    static constexpr int kPathSetLimit = SetFamilies::kPathSetLimit;

    // Test hook: false encodes coherent trees as the others are, without preprocessing, in
    // the first-meeting variable order and without reordering.
    bool chooseVariableOrder = true;
    // Test hooks: the live nodes at which the kernel first reorders while a coherent top is
    // built (0: the encoding's own policy), and the most new nodes one combination step of a
    // gate's probability may make (0: GateProbabilities' own bound).
    std::size_t reorderThreshold = 0;
    std::size_t gateStepNodes = 0;
    // The scratch encodings the last run's gate probabilities needed.
    std::size_t scratchEncodings() const { return m_scratchEncodings; }
    // For the command line's report: true keeps each run's top diagram (keptTop()) until
    // the next run, so that it can be quantified again; the service leaves it false.
    bool keepTop = false;

public slots:
    QVariantMap analyze(const QString &jsonContent, bool includePathSets = false);

public:
    // The analysis as the options ask for it; default options give exactly the map above.
    // Any of the cut-set options adds "cutSetSummary" (a QVariantMap: "status" "OK",
    // "NOT_REQUESTED" or "TOO_LARGE", "products", "distribution", the "limitOrder" and
    // "cutOff" applied, over a listed family "rareEvent" and "minCutUpperBound", and the
    // "reason" of a family too large to list) and "productOccurrences" (eventSn to the
    // number of products that hold the event, for the report; not part of the answer).
    QVariantMap analyze(const QString &jsonContent, const AnalysisOptions &options);

    // Run steps, public so that tests can drive them one by one.
    void resetRunState();
    void loadGraph(const QJsonDocument &document);
    FaultTreeNode *findTopEvent();
    qdd::Bdd buildBdd(FaultTreeNode *node);
    qdd::Bdd buildVoteBdd(const std::vector<qdd::Bdd> &inputs, int k);
    bool isMonotonic(const QJsonDocument &document);
    QString variableName(unsigned index);

    QVariantList computeCutSets(const qdd::Bdd &top, bool primeImplicants);
    QVariantList computePathSets(const qdd::Bdd &top, bool &overflow);

    double bddProbability(const qdd::Bdd &f);
    double evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo);
    QVariantList computeEventProbabilities();
    QVariantList computeStructuralImportance(const qdd::Bdd &top);
    QVariantList computeProbabilityImportance(const qdd::Bdd &top);
    QVariantList computeCriticalityImportance(const qdd::Bdd &top);
    QVariantList computeFussellVeselyImportance(const qdd::Bdd &top, const QVariantList &cutSets);

    // The run's state, for tests and benchmarks.
    qdd::Manager &manager() { return *m_manager; }
    const std::map<std::string, qdd::Bdd> &eventVariables() const
    {
        return m_encoder.eventVariables();
    }
    const QMap<QString, EventRecord> &eventRecords() const { return m_encoder.eventRecords(); }
    const QMap<QString, FaultTreeNode *> &nodes() const { return m_document.nodes(); }
    // The top event analyze() found, none before it got that far.
    FaultTreeNode *topNode() const { return m_topNode; }
    // The last successful run's top diagram when keepTop is set; a null handle otherwise.
    const qdd::Bdd &keptTop() const { return m_keptTop; }
    // The last computeCutSets result in compact form, same sets and order as the returned
    // list; empty once analyze() returns (the result map may still share it).
    const SetStream &cutSetStream() const { return m_cutSets.stream(); }

private:
    QVariantMap runAnalysis(const QString &jsonContent, const AnalysisOptions &options);
    // The cut-set steps of a run with options: the family, its summary and the
    // Fussell-Vesely list, which is over the listed products or else over the family.
    void summarizedCutSets(const qdd::Bdd &top, bool monotonic, const AnalysisOptions &options,
                           QVariantMap &result, QVariantList &fussellVesely);
    // The top event's diagram: through its preprocessed graph for a coherent tree, plainly
    // in the first-meeting order otherwise.
    qdd::Bdd encodeTop(bool monotonic);
    // Drops the probability and importance caches, which only spare work.
    void resetQuantities();

    std::unique_ptr<qdd::Manager> m_manager;
    FaultTreeDocument m_document;
    BddEncoder m_encoder;
    SetFamilies m_families;
    ProbabilityEvaluator m_evaluator;
    ImportanceMeasures m_importance;
    GateProbabilities m_gates;
    std::size_t m_scratchEncodings = 0;
    std::unique_ptr<ModularEncoding> m_topEncoding; // coherent runs only
    CompactSetList m_cutSets; // of the run, for its Fussell-Vesely values
    FaultTreeNode *m_topNode = nullptr;
    qdd::Bdd m_keptTop;
};
