#include "analysis/BddEncoder.h"

#include "analysis/LosslessUtf8.h"
#include "analysis/GateCombiner.h"

#include "kernel/Manager.h"

#include <QDebug>
#include <QJsonValue>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

BddEncoder::BddEncoder(qdd::Manager &manager)
    : m_manager(manager), m_firstVariable(manager.varCount())
{
}

void BddEncoder::reset()
{
    m_nodeBdds.clear();
    m_eventVariables.clear();
    m_eventRecords.clear();
    m_variableEvents.clear();
    m_variableNodes.clear();
    m_firstVariable = m_manager.varCount();
}

qdd::Bdd BddEncoder::addEvent(const EventRecord &record, const QString &nodeId)
{
    const std::string key = losslessUtf8(record.eventSn);
    auto found = m_eventVariables.find(key);
    if (found != m_eventVariables.end())
        return found->second;

    const unsigned index = m_manager.varCount();
    qdd::Bdd variable = m_manager.bddVar();
    m_eventVariables.emplace(key, variable);
    m_eventRecords.insert(record.eventSn, record);
    m_variableEvents.resize(index - m_firstVariable + 1);
    m_variableEvents[index - m_firstVariable] = record.eventSn;
    m_variableNodes.resize(index - m_firstVariable + 1);
    m_variableNodes[index - m_firstVariable] = nodeId;
    return variable;
}

qdd::Bdd BddEncoder::registerEvent(const FaultTreeNode *node)
{
    const QString eventSn = node->eventSn();
    auto found = m_eventVariables.find(losslessUtf8(eventSn));
    if (found != m_eventVariables.end())
        return found->second;

    EventRecord record;
    record.eventSn = eventSn;
    const QJsonValue description = node->data.value(QLatin1String("eventDescription"));
    record.eventDescription = description.isString() ? description.toString() : eventSn;
    record.nodeType = node->type;
    const QJsonValue unavailability = node->data.value(QLatin1String("unavailability"));
    record.probability = unavailability.isDouble() ? unavailability.toDouble() : 0.0;
    return addEvent(record, node->id);
}

void BddEncoder::registerEvents(const std::vector<FaultTreeNode *> &events)
{
    for (const FaultTreeNode *event : events)
        registerEvent(event);
}

template <class Skip, class Finish>
void BddEncoder::walkGates(FaultTreeNode *root, Skip skip, Finish finish)
{
    // Depth-first with an explicit stack; `open` holds the gates on the stack.
    struct Frame
    {
        FaultTreeNode *node;
        qsizetype nextChild;
    };
    std::vector<Frame> stack{{root, 0}};
    std::unordered_set<const FaultTreeNode *> open{root};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.nextChild < frame.node->children.size()) {
            FaultTreeNode *child = frame.node->children.at(frame.nextChild++);
            if (child->isEvent()) {
                registerEvent(child);
            } else if (open.count(child)) {
                throw std::runtime_error(
                    QStringLiteral("Fault tree contains a cycle through node \"%1\".")
                        .arg(child->id)
                        .toStdString());
            } else if (!skip(child)) {
                stack.push_back({child, 0});
                open.insert(child);
            }
            continue;
        }
        FaultTreeNode *gate = frame.node;
        finish(gate);
        open.erase(gate);
        stack.pop_back();
    }
}

qdd::Bdd BddEncoder::buildBdd(FaultTreeNode *node)
{
    if (node->isEvent())
        return registerEvent(node);
    auto known = m_nodeBdds.find(node);
    if (known != m_nodeBdds.end())
        return known->second;

    std::vector<qdd::Bdd> inputs;
    walkGates(
        node, [&](const FaultTreeNode *gate) { return m_nodeBdds.count(gate) != 0; },
        [&](FaultTreeNode *gate) {
            inputs.clear();
            inputs.reserve(std::size_t(gate->children.size()));
            for (FaultTreeNode *child : std::as_const(gate->children))
                inputs.push_back(child->isEvent()
                                     ? m_eventVariables.at(losslessUtf8(child->eventSn()))
                                     : m_nodeBdds.at(child));
            qdd::Bdd value = combineInputs(gate, inputs);
            inputs.clear();
            m_nodeBdds.emplace(gate, std::move(value));
        });
    return m_nodeBdds.at(node);
}

qdd::Bdd BddEncoder::combineInputs(const FaultTreeNode *node, const std::vector<qdd::Bdd> &inputs)
{
    if (node->kind() == GateKind::Unsupported)
        qWarning() << "Unsupported gate type:" << node->gateKind();
    return gate_combiner::combine(m_manager, node->kind(), node->voteThreshold(), inputs);
}

qdd::Bdd BddEncoder::buildVoteBdd(const std::vector<qdd::Bdd> &inputs, int k)
{
    return gate_combiner::vote(m_manager, inputs, k);
}

QString BddEncoder::variableName(unsigned index) const
{
    if (index >= m_firstVariable && index - m_firstVariable < m_variableEvents.size()) {
        const std::optional<QString> &eventSn = m_variableEvents[index - m_firstVariable];
        if (eventSn)
            return *eventSn;
    }
    return QStringLiteral("var_%1").arg(index);
}

QString BddEncoder::variableNode(unsigned index) const
{
    if (index >= m_firstVariable && index - m_firstVariable < m_variableNodes.size())
        return m_variableNodes[index - m_firstVariable];
    return {};
}

double BddEncoder::probabilityOf(unsigned index) const
{
    if (index >= m_firstVariable && index - m_firstVariable < m_variableEvents.size()) {
        const std::optional<QString> &eventSn = m_variableEvents[index - m_firstVariable];
        if (eventSn)
            return m_eventRecords.value(*eventSn).probability;
    }
    throw std::logic_error(QStringLiteral("BDD variable %1 belongs to no event of this analysis.")
                               .arg(index)
                               .toStdString());
}

const EventRecord &BddEncoder::recordOf(const std::string &key) const
{
    const auto found = m_eventRecords.constFind(fromLosslessUtf8(key));
    if (found == m_eventRecords.cend())
        throw std::logic_error("Internal error.");
    return *found;
}
