// The analysis engine's entry point. One analyzer owns one decision-diagram manager for its
// whole life and per-run tables that every analyze() call rebuilds. analyze() never throws:
// every failure inside becomes a result map holding only "error".
#pragma once

#include "analysis/EventRecord.h"
#include "analysis/FaultTreeNode.h"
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
};
