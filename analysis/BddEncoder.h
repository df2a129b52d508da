// The BDD encoding of one run: the variable table (eventSn to BDD variable), the event
// table (eventSn to EventRecord), the translation of gates and the names of variables.
// Invariants within a run: both tables have the same keys and a record is written once, when
// its variable is created; the run's variables are numbered contiguously from
// firstVariable() in order of first meeting; every gate is translated once, since a node's
// function never changes within a run. The walk is iterative, so deep trees cost no stack,
// and a gate met again while still open is reported as a cycle.
#pragma once

#include "analysis/EventRecord.h"
#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QMap>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qdd {
class Manager;
}

class BddEncoder
{
public:
    // The run's variables come after every variable the manager holds now.
    explicit BddEncoder(qdd::Manager &manager);

    // Empties both tables and the gate memo; the next run's variables come after every
    // variable the manager holds now.
    void reset();
    // Drops the translations of gates (a later buildBdd translates again); the tables stay.
    void releaseTranslations() { m_nodeBdds.clear(); }
    bool isTranslated(const FaultTreeNode *gate) const { return m_nodeBdds.count(gate) != 0; }

    // The function that is true when the node's event occurs; registers every event met.
    qdd::Bdd buildBdd(FaultTreeNode *node);
    // At least k of the inputs hold; a repeated input counts once per occurrence.
    qdd::Bdd buildVoteBdd(const std::vector<qdd::Bdd> &inputs, int k);
    // The variable of the record's eventSn, created with the record if the run has none;
    // nodeId names the node that defined it.
    qdd::Bdd addEvent(const EventRecord &record, const QString &nodeId = {});
    // Registers the events in this order ahead of any translation, so that their variables
    // take it; each node's record is the one a translation meeting it would write.
    void registerEvents(const std::vector<FaultTreeNode *> &events);
    // The variable of an event node, registering it (with its record) if the run has none.
    qdd::Bdd registerEvent(const FaultTreeNode *node);
    // The probability of the event of the run's variable `index`; fails when it has none.
    double probabilityOf(unsigned index) const;

    // The eventSn of the run's variable `index`, "var_<index>" for any other variable.
    QString variableName(unsigned index) const;
    // The id of the node that defined the run's variable `index`, empty for any other.
    QString variableNode(unsigned index) const;
    unsigned firstVariable() const { return m_firstVariable; }
    qdd::Manager &manager() const { return m_manager; }

    // eventSn to variable, keyed by losslessUtf8(eventSn): UTF-8 byte order, lone
    // surrogates kept.
    const std::map<std::string, qdd::Bdd> &eventVariables() const { return m_eventVariables; }
    const QMap<QString, EventRecord> &eventRecords() const { return m_eventRecords; }
    // The record of a variable-table key; fails with "Internal error." when there is none.
    const EventRecord &recordOf(const std::string &key) const;

private:
    // Depth-first over the gates below root, children before parents, registering every
    // event met and failing on a cycle; skip(gate) spares a gate its visit, finish(gate) runs
    // once its children are done.
    template <class Skip, class Finish>
    void walkGates(FaultTreeNode *root, Skip skip, Finish finish);
    qdd::Bdd combineInputs(const FaultTreeNode *node, const std::vector<qdd::Bdd> &inputs);

    qdd::Manager &m_manager;
    std::map<std::string, qdd::Bdd> m_eventVariables;
    QMap<QString, EventRecord> m_eventRecords;
    std::unordered_map<const FaultTreeNode *, qdd::Bdd> m_nodeBdds; // translated gates
    unsigned m_firstVariable = 0;
    std::vector<std::optional<QString>> m_variableEvents; // eventSn of m_firstVariable + i
    std::vector<QString> m_variableNodes;                 // node id of m_firstVariable + i
};
