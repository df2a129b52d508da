// The analysis engine's entry point. One analyzer owns one decision-diagram manager for its
// whole life and per-run tables that every analyze() call rebuilds. analyze() never throws:
// every failure inside becomes a result map holding only "error".
// Invariants within a run: eventVariables and eventRecords have the same keys; the run's
// variables are numbered contiguously from runFirstVariable in order of first meeting; the
// node memo only holds nodes of the current node table.
#pragma once

#include "analysis/DifferenceEvaluator.h"
#include "analysis/EventRecord.h"
#include "analysis/FaultTreeNode.h"
#include "analysis/ProbabilityMemo.h"
#include "analysis/SetTable.h"
#include "kernel/Bdd.h"

#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qdd {
class Manager;
}

class FaultTreeAnalyzer : public QObject
{
    Q_OBJECT

public:
    explicit FaultTreeAnalyzer(QObject *parent = nullptr);
    ~FaultTreeAnalyzer() override;

public slots:
    QVariantMap analyze(const QString &jsonContent, bool includePathSets = false);

public:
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
    QVariantList computeEventProbabilities();
    QVariantList computeStructuralImportance(const qdd::Bdd &top);
    QVariantList computeProbabilityImportance(const qdd::Bdd &top);
    QVariantList computeCriticalityImportance(const qdd::Bdd &top);
    QVariantList computeFussellVeselyImportance(const qdd::Bdd &top, const QVariantList &cutSets);

    // Members in the documented order.
    std::unique_ptr<qdd::Manager> manager;
    std::map<std::string, qdd::Bdd> eventVariables; // byte order of the UTF-8 eventSn
    QMap<QString, EventRecord> eventRecords;
    QMap<QString, FaultTreeNode *> nodes;
    FaultTreeNode *topNode = nullptr;

    // The last computeCutSets result in flat form, same sets and order as the returned list.
    SetTable cutSetTable;

    static constexpr int kPathSetLimit = 10000;

private:
    qdd::Bdd registerEvent(FaultTreeNode *node);
    qdd::Bdd combineGate(const FaultTreeNode *node, const std::vector<qdd::Bdd> &inputs);
    std::size_t memoryLeft() const;
    void resetQuantities();

    // Translation of each gate node met in this run; a node's function never changes
    // within a run, so shared sub-trees are translated once.
    std::unordered_map<const FaultTreeNode *, qdd::Bdd> nodeBdds;
    unsigned runFirstVariable = 0;
    std::vector<std::optional<QString>> runVariableEvents; // eventSn of runFirstVariable + i

    // ---- Probabilities and importance measures (FaultTreeAnalyzerQuantities.cpp) ----
    // The caches below only spare work and change no value; resetQuantities() drops them.
public:
    double evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo);
    double evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo);

private:
    struct DifferenceValues
    {
        double half; // structural importance
        double full; // Birnbaum importance
    };
    const EventRecord &recordOf(const std::string &key);
    double variableProbability(unsigned index);
    const DifferenceValues &differenceValues(const qdd::Bdd &top, const qdd::Bdd &variable);
    bool cutSetTableMatches(const QVariantList &cutSets) const;

    ProbabilityMemo runProbabilities; // every diagram of the run evaluated by bddProbability
    std::optional<DifferenceEvaluator> differenceEvaluator;     // for the last top asked about
    std::unordered_map<unsigned, DifferenceValues> differences; // by variable index
    std::vector<double> variableProbabilities;                  // by variable index - variableBase
    std::vector<bool> variableKnown;
    unsigned variableBase = 0;
};
