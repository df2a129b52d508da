#include "analysis/ProbabilityEvaluator.h"

#include "analysis/BddEncoder.h"

#include <QJsonValue>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <stdexcept>

ProbabilityEvaluator::ProbabilityEvaluator(BddEncoder &encoder) : m_encoder(encoder) {}

void ProbabilityEvaluator::reset()
{
    m_belowTop.reset();
    m_topValue = qdd::Bdd();
    m_top = nullptr;
    m_runProbabilities.clear();
    m_variableProbabilities.clear();
    m_variableKnown.clear();
    m_variableBase = 0;
}

double ProbabilityEvaluator::variableProbability(unsigned index)
{
    auto lookup = [&](double &p) {
        if (index < m_variableBase || index - m_variableBase >= m_variableKnown.size() ||
            !m_variableKnown[index - m_variableBase])
            return false;
        p = m_variableProbabilities[index - m_variableBase];
        return true;
    };
    double p = 0.0;
    if (lookup(p))
        return p;

    // Events were registered since the table was built: rebuild it from the variable table,
    // the first entry of an index deciding, as a scan in map order would.
    const auto &eventVariables = m_encoder.eventVariables();
    unsigned low = ~0u;
    unsigned high = 0;
    for (const auto &entry : eventVariables) {
        const unsigned i = entry.second.topVar();
        low = std::min(low, i);
        high = std::max(high, i);
    }
    m_variableProbabilities.clear();
    m_variableKnown.clear();
    if (!eventVariables.empty()) {
        m_variableBase = low;
        m_variableProbabilities.assign(std::size_t(high - low) + 1, 0.0);
        m_variableKnown.assign(std::size_t(high - low) + 1, false);
        for (const auto &entry : eventVariables) {
            const unsigned i = entry.second.topVar() - low;
            if (m_variableKnown[i])
                continue;
            m_variableKnown[i] = true;
            m_variableProbabilities[i] = m_encoder.recordOf(entry.first).probability;
        }
    }
    if (lookup(p))
        return p;
    throw std::logic_error(QStringLiteral("BDD variable %1 belongs to no event of this analysis.")
                               .arg(index)
                               .toStdString());
}

double ProbabilityEvaluator::evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0, [this](unsigned index, double p0, double p1) {
        const double p = variableProbability(index);
        return ((1.0 - p) * p0) + (p1 * p);
    });
}

double ProbabilityEvaluator::evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0,
                         [](unsigned, double p0, double p1) { return (p0 * 0.5) + (p1 * 0.5); });
}

double ProbabilityEvaluator::bddProbability(const qdd::Bdd &f)
{
    return evaluateProbability(f, m_runProbabilities);
}

void ProbabilityEvaluator::setTop(FaultTreeNode *top, const qdd::Bdd &value,
                                  GatesBelowTop::Plan plan)
{
    m_top = top;
    m_topValue = value;
    m_belowTop = std::make_unique<GatesBelowTop>(m_encoder, top, value, plan);
}

QVariantList ProbabilityEvaluator::eventProbabilities(const QMap<QString, FaultTreeNode *> &nodes)
{
    QSet<QString> listed;
    std::vector<QVariantMap> entries;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        FaultTreeNode *node = it.value();
        const QString eventSn = node->eventSn();
        if (listed.contains(eventSn))
            continue;
        listed.insert(eventSn);

        const QJsonValue description = node->data.value(QLatin1String("eventDescription"));
        const QJsonValue logicGate = node->data.value(QLatin1String("logicGate"));
        const bool overridden = logicGate.isString() && !logicGate.toString().isEmpty();

        double probability = 0.0;
        if (node->isEvent()) {
            const auto record = m_encoder.eventRecords().constFind(eventSn);
            if (record != m_encoder.eventRecords().cend())
                probability = record->probability;
        } else if (m_top && node == m_top) {
            probability = bddProbability(m_topValue);
        } else if (m_belowTop && m_belowTop->contains(node)) {
            probability = m_belowTop->probability(
                node, [this](const qdd::Bdd &f) { return bddProbability(f); });
        } else {
            probability = bddProbability(m_encoder.buildBdd(node));
        }

        QVariantMap entry;
        entry.insert(QStringLiteral("eventSn"), eventSn);
        entry.insert(QStringLiteral("eventDescription"),
                     description.isString() ? description.toString() : QString());
        entry.insert(QStringLiteral("eventType"), overridden ? logicGate.toString() : node->type);
        entry.insert(QStringLiteral("probability"), probability);
        entries.push_back(std::move(entry));
    }

    std::sort(entries.begin(), entries.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(QStringLiteral("eventSn")).toString() <
               b.value(QStringLiteral("eventSn")).toString();
    });
    QVariantList list;
    list.reserve(qsizetype(entries.size()));
    for (QVariantMap &entry : entries)
        list.append(std::move(entry));
    return list;
}
