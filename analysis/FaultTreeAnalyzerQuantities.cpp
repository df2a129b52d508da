// Event probabilities and the four importance measures.
// Every value is the plain Shannon expansion's, bit for bit: the caches only spare work.
// A node's probability depends on the node alone (event records are written once per run),
// so one memo serves every diagram of a run; each event's Boolean difference is built once
// and gives both its structural and its Birnbaum value; P(top) comes from the run memo.
#include "analysis/FaultTreeAnalyzer.h"

#include "kernel/Manager.h"

#include <QHash>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

bool isBasicType(const QString &type)
{
    return type == QLatin1String("basic-event") || type == QLatin1String("conditional-event") ||
           type == QLatin1String("house-event") || type == QLatin1String("undeveloped-event");
}

struct ImportanceItem
{
    double importance;
    const EventRecord *record;
};

// Descending by importance, ties in production order. A NaN goes after every number so
// that the order stays a strict weak ordering.
QVariantList importanceList(std::vector<ImportanceItem> items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const ImportanceItem &a, const ImportanceItem &b) {
                         if (std::isnan(b.importance))
                             return !std::isnan(a.importance);
                         return a.importance > b.importance;
                     });
    QVariantList list;
    list.reserve(qsizetype(items.size()));
    for (const ImportanceItem &item : items) {
        QVariantMap entry;
        entry.insert(QStringLiteral("eventSn"), item.record->eventSn);
        entry.insert(QStringLiteral("eventDescription"), item.record->eventDescription);
        entry.insert(QStringLiteral("importance"), item.importance);
        list.append(entry);
    }
    return list;
}

} // namespace

void FaultTreeAnalyzer::resetQuantities()
{
    runProbabilities.clear();
    differenceEvaluator.reset();
    differences.clear();
    variableProbabilities.clear();
    variableKnown.clear();
    variableBase = 0;
}

const EventRecord &FaultTreeAnalyzer::recordOf(const std::string &key)
{
    const auto found = eventRecords.constFind(QString::fromStdString(key));
    if (found == eventRecords.cend())
        throw std::logic_error("Internal error.");
    return *found;
}

double FaultTreeAnalyzer::variableProbability(unsigned index)
{
    auto lookup = [&](double &p) {
        if (index < variableBase || index - variableBase >= variableKnown.size() ||
            !variableKnown[index - variableBase])
            return false;
        p = variableProbabilities[index - variableBase];
        return true;
    };
    double p = 0.0;
    if (lookup(p))
        return p;

    // Events were registered since the table was built: rebuild it from the variable table,
    // the first entry of an index deciding, as a scan in map order would.
    unsigned low = ~0u;
    unsigned high = 0;
    for (const auto &entry : eventVariables) {
        const unsigned i = entry.second.topVar();
        low = std::min(low, i);
        high = std::max(high, i);
    }
    variableProbabilities.clear();
    variableKnown.clear();
    if (!eventVariables.empty()) {
        variableBase = low;
        variableProbabilities.assign(std::size_t(high - low) + 1, 0.0);
        variableKnown.assign(std::size_t(high - low) + 1, false);
        for (const auto &entry : eventVariables) {
            const unsigned i = entry.second.topVar() - low;
            if (variableKnown[i])
                continue;
            variableKnown[i] = true;
            variableProbabilities[i] = recordOf(entry.first).probability;
        }
    }
    if (lookup(p))
        return p;
    throw std::logic_error(QStringLiteral("BDD variable %1 belongs to no event of this analysis.")
                               .arg(index)
                               .toStdString());
}

double FaultTreeAnalyzer::evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0, [this](unsigned index, double p0, double p1) {
        const double p = variableProbability(index);
        return ((1.0 - p) * p0) + (p1 * p);
    });
}

double FaultTreeAnalyzer::evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0,
                         [](unsigned, double p0, double p1) { return (p0 * 0.5) + (p1 * 0.5); });
}

double FaultTreeAnalyzer::bddProbability(const qdd::Bdd &f)
{
    return evaluateProbability(f, runProbabilities);
}

QVariantList FaultTreeAnalyzer::computeEventProbabilities()
{
    QSet<QString> listed;
    std::vector<QVariantMap> entries;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        FaultTreeNode *node = it.value();
        const QJsonValue sn = node->data.value(QLatin1String("eventSn"));
        const QString eventSn = sn.isString() ? sn.toString() : node->id;
        if (listed.contains(eventSn))
            continue;
        listed.insert(eventSn);

        const QJsonValue description = node->data.value(QLatin1String("eventDescription"));
        const QJsonValue logicGate = node->data.value(QLatin1String("logicGate"));
        const bool overridden = logicGate.isString() && !logicGate.toString().isEmpty();

        double probability = 0.0;
        if (isBasicType(node->type)) {
            const auto record = eventRecords.constFind(eventSn);
            if (record != eventRecords.cend())
                probability = record->probability;
        } else {
            probability = bddProbability(buildBdd(node));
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

const FaultTreeAnalyzer::DifferenceValues &
FaultTreeAnalyzer::differenceValues(const qdd::Bdd &top, const qdd::Bdd &variable)
{
    if (!differenceEvaluator || differenceEvaluator->top() != top) {
        differences.clear();
        differenceEvaluator.reset();
        differenceEvaluator.emplace(top,
                                    [this](unsigned index) { return variableProbability(index); });
    }
    const unsigned index = variable.topVar();
    const auto known = differences.find(index);
    if (known != differences.end())
        return known->second;
    const DifferenceEvaluator::Values values = differenceEvaluator->difference(index);
    return differences.emplace(index, DifferenceValues{values.half, values.full}).first->second;
}

QVariantList FaultTreeAnalyzer::computeStructuralImportance(const qdd::Bdd &top)
{
    std::vector<ImportanceItem> items;
    items.reserve(eventVariables.size());
    for (const auto &[key, variable] : eventVariables)
        items.push_back({differenceValues(top, variable).half, &recordOf(key)});
    return importanceList(std::move(items));
}

QVariantList FaultTreeAnalyzer::computeProbabilityImportance(const qdd::Bdd &top)
{
    if (bddProbability(top) == 0.0)
        return {};
    std::vector<ImportanceItem> items;
    items.reserve(eventVariables.size());
    for (const auto &[key, variable] : eventVariables)
        items.push_back({differenceValues(top, variable).full, &recordOf(key)});
    return importanceList(std::move(items));
}

QVariantList FaultTreeAnalyzer::computeCriticalityImportance(const qdd::Bdd &top)
{
    const double total = bddProbability(top);
    if (total == 0.0)
        return {};
    std::vector<ImportanceItem> items;
    items.reserve(eventVariables.size());
    for (const auto &[key, variable] : eventVariables) {
        const EventRecord &record = recordOf(key);
        const double birnbaum = differenceValues(top, variable).full;
        items.push_back({(birnbaum * record.probability) / total, &record});
    }
    return importanceList(std::move(items));
}

bool FaultTreeAnalyzer::cutSetTableMatches(const QVariantList &cutSets) const
{
    const std::size_t count = cutSetTable.setCount();
    if (count != std::size_t(cutSets.size()))
        return false;
    // The table is built with the list it flattens; comparing the two ends guards against
    // a list that merely has the same length.
    auto same = [&](std::size_t s) {
        const QStringList set = cutSets.at(qsizetype(s)).toStringList();
        const quint32 begin = cutSetTable.offsets[s];
        const quint32 end = cutSetTable.offsets[s + 1];
        if (std::size_t(set.size()) != std::size_t(end - begin))
            return false;
        for (quint32 k = begin; k < end; ++k)
            if (set.at(qsizetype(k - begin)) != cutSetTable.literals[cutSetTable.ids[k]])
                return false;
        return true;
    };
    return count == 0 || (same(0) && same(count - 1));
}

QVariantList FaultTreeAnalyzer::computeFussellVeselyImportance(const qdd::Bdd &top,
                                                               const QVariantList &cutSets)
{
    const double total = bddProbability(top);
    if (total == 0.0) {
        resetQuantities();
        return {};
    }

    // One slot per event: its probability, its running sum and whether a set contained it.
    QHash<QString, qsizetype> slotOf;
    std::vector<double> probability;
    slotOf.reserve(eventRecords.size());
    probability.reserve(std::size_t(eventRecords.size()));
    for (auto it = eventRecords.cbegin(); it != eventRecords.cend(); ++it) {
        slotOf.insert(it.key(), qsizetype(probability.size()));
        probability.push_back(it->probability);
    }
    std::vector<double> sum(probability.size(), 0.0);
    std::vector<char> contained(probability.size(), 0);

    // Rare-event sums, literals in each set's order and sets in list order.
    auto addSet = [&](const qsizetype *cells, std::size_t n) {
        double product = 1.0;
        for (std::size_t k = 0; k < n; ++k)
            if (cells[k] >= 0)
                product *= probability[std::size_t(cells[k])];
        for (std::size_t k = 0; k < n; ++k) {
            if (cells[k] < 0)
                continue;
            sum[std::size_t(cells[k])] += product;
            contained[std::size_t(cells[k])] = 1;
        }
    };
    std::vector<qsizetype> setSlots;
    if (cutSetTableMatches(cutSets)) {
        std::vector<qsizetype> literalSlot(cutSetTable.literals.size());
        for (std::size_t i = 0; i < literalSlot.size(); ++i)
            literalSlot[i] = slotOf.value(cutSetTable.literals[i], -1);
        for (std::size_t s = 0; s < cutSetTable.setCount(); ++s) {
            setSlots.clear();
            for (quint32 k = cutSetTable.offsets[s]; k < cutSetTable.offsets[s + 1]; ++k)
                setSlots.push_back(literalSlot[cutSetTable.ids[k]]);
            addSet(setSlots.data(), setSlots.size());
        }
    } else {
        for (const QVariant &item : cutSets) {
            const QStringList set = item.toStringList();
            setSlots.clear();
            for (const QString &literal : set)
                setSlots.push_back(slotOf.value(literal, -1));
            addSet(setSlots.data(), setSlots.size());
        }
    }

    std::vector<ImportanceItem> items;
    items.reserve(eventVariables.size());
    for (const auto &entry : eventVariables) {
        const EventRecord &record = recordOf(entry.first);
        const std::size_t slot = std::size_t(slotOf.value(record.eventSn));
        items.push_back({contained[slot] ? sum[slot] / total : 0.0, &record});
    }
    // The last quantitative list of a run: an idle analyzer keeps no memo.
    resetQuantities();
    return importanceList(std::move(items));
}
