#include "analysis/ImportanceMeasures.h"

#include "analysis/BddEncoder.h"
#include "analysis/LinearImportance.h"
#include "analysis/ProbabilityEvaluator.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A probability that rounding took past an end of [0, 1], brought back.
double withinUnit(double value)
{
    return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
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

ImportanceMeasures::ImportanceMeasures(const BddEncoder &encoder, ProbabilityEvaluator &evaluator)
    : m_encoder(encoder), m_evaluator(evaluator)
{
}

void ImportanceMeasures::reset()
{
    m_differenceEvaluator.reset();
    m_differences.clear();
    m_monotone = false;
    m_linearTop = qdd::Bdd();
}

void ImportanceMeasures::snapNearTies(double DifferenceEvaluator::Values::*field)
{
    // Events that play the same part (an or-gate over events of one probability) have equal
    // differences, which the per-event evaluation computes by the same operations and so
    // gives equal doubles; the linear sums reach them by different paths and may differ in
    // the last bits. Values within the linear pass's rounding of each other are one value,
    // the group's smallest, so that such events stay tied and keep their list order. A
    // group is formed only while its whole span stays within that rounding, which is far
    // below 1e-13 on the lists of up to 32 events whose ties have a defined order.
    constexpr double kRelativeRounding = 1e-13;
    std::vector<double *> values;
    values.reserve(m_differences.size());
    for (auto &entry : m_differences)
        values.push_back(&(entry.second.*field));
    std::sort(values.begin(), values.end(), [](const double *a, const double *b) {
        if (std::isnan(*b))
            return !std::isnan(*a);
        return *a < *b;
    });
    for (std::size_t start = 0; start < values.size();) {
        const double first = *values[start];
        std::size_t end = start + 1;
        while (end < values.size() && !std::isnan(*values[end]) &&
               *values[end] - first <= kRelativeRounding * std::fabs(first))
            ++end;
        for (std::size_t i = start + 1; i < end; ++i)
            *values[i] = first;
        start = end;
    }
}

const DifferenceEvaluator::Values &ImportanceMeasures::differenceValues(const qdd::Bdd &top,
                                                                        const qdd::Bdd &variable)
{
    if (m_monotone && m_linearTop != top) {
        // For a monotone top the difference's probability is P(top|x) - P(top|!x): every
        // event's value at once, equal to the difference's up to rounding.
        const auto linear = linear_importance::importanceOfAll(
            top, [this](unsigned index) { return m_evaluator.variableProbability(index); });
        if (linear) {
            m_differenceEvaluator.reset();
            m_differences.clear();
            for (const auto &[index, values] : *linear)
                m_differences.emplace(
                    index, DifferenceEvaluator::Values{values.structural, values.birnbaum});
            snapNearTies(&DifferenceEvaluator::Values::half);
            snapNearTies(&DifferenceEvaluator::Values::full);
            m_linearTop = top;
        }
    }
    if (!m_linearTop.isNull() && m_linearTop == top) {
        // A variable no node is labelled with decides nothing.
        return m_differences.try_emplace(variable.topVar(), DifferenceEvaluator::Values{0.0, 0.0})
            .first->second;
    }
    if (!m_differenceEvaluator || m_differenceEvaluator->top() != top) {
        m_linearTop = qdd::Bdd();
        m_differences.clear();
        m_differenceEvaluator.reset();
        m_differenceEvaluator.emplace(
            top, [this](unsigned index) { return m_evaluator.variableProbability(index); });
    }
    const unsigned index = variable.topVar();
    const auto known = m_differences.find(index);
    if (known != m_differences.end())
        return known->second;
    return m_differences.emplace(index, m_differenceEvaluator->difference(index)).first->second;
}

bool ImportanceMeasures::probabilitiesInRange() const
{
    for (const EventRecord &record : m_encoder.eventRecords())
        if (!(record.probability >= 0.0 && record.probability <= 1.0))
            return false;
    return true;
}

QVariantList ImportanceMeasures::structural(const qdd::Bdd &top)
{
    std::vector<ImportanceItem> items;
    items.reserve(m_encoder.eventVariables().size());
    for (const auto &[key, variable] : m_encoder.eventVariables())
        items.push_back({withinUnit(differenceValues(top, variable).half), &m_encoder.recordOf(key)});
    return importanceList(std::move(items));
}

QVariantList ImportanceMeasures::probability(const qdd::Bdd &top)
{
    if (m_evaluator.bddProbability(top) == 0.0)
        return {};
    // The difference's probability is a probability when the events' are.
    const bool inRange = probabilitiesInRange();
    std::vector<ImportanceItem> items;
    items.reserve(m_encoder.eventVariables().size());
    for (const auto &[key, variable] : m_encoder.eventVariables()) {
        const double birnbaum = differenceValues(top, variable).full;
        items.push_back({inRange ? withinUnit(birnbaum) : birnbaum, &m_encoder.recordOf(key)});
    }
    return importanceList(std::move(items));
}

QVariantList ImportanceMeasures::criticality(const qdd::Bdd &top)
{
    const double total = m_evaluator.bddProbability(top);
    if (total == 0.0)
        return {};
    // For a coherent top, x and its being critical imply the top: the share of P(top) is a
    // probability when the events' are (not so for other tops, where it can pass 1).
    const bool conditional = m_monotone && probabilitiesInRange();
    std::vector<ImportanceItem> items;
    items.reserve(m_encoder.eventVariables().size());
    for (const auto &[key, variable] : m_encoder.eventVariables()) {
        const EventRecord &record = m_encoder.recordOf(key);
        const double birnbaum = differenceValues(top, variable).full;
        const double value = (birnbaum * record.probability) / total;
        items.push_back({conditional ? withinUnit(value) : value, &record});
    }
    return importanceList(std::move(items));
}

QVariantList ImportanceMeasures::fussellVesely(const qdd::Bdd &top, const SetStream &sets)
{
    const double total = m_evaluator.bddProbability(top);
    if (total == 0.0)
        return {};

    // One slot per event: its probability, its running sum and whether a set contained it.
    const QMap<QString, EventRecord> &records = m_encoder.eventRecords();
    QHash<QString, qsizetype> slotOf;
    std::vector<double> probability;
    slotOf.reserve(records.size());
    probability.reserve(std::size_t(records.size()));
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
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
    // By the literal's event, never its text: an event may be named like a negation. Only
    // a stream made from texts is read by text.
    std::vector<qsizetype> literalSlot(sets.literals.size(), -1);
    const unsigned first = m_encoder.firstVariable();
    for (std::size_t i = 0; i < literalSlot.size(); ++i) {
        if (sets.events[i] == SetStream::kByText)
            literalSlot[i] = slotOf.value(sets.literals[i], -1);
        else if (sets.events[i] >= 0)
            literalSlot[i] =
                slotOf.value(m_encoder.variableName(first + unsigned(sets.events[i])), -1);
    }
    std::vector<qsizetype> setSlots;
    SetStream::Reader reader(sets);
    while (reader.next()) {
        setSlots.clear();
        for (std::size_t k = 0; k < reader.size(); ++k)
            setSlots.push_back(literalSlot[reader.ids()[k]]);
        addSet(setSlots.data(), setSlots.size());
    }

    std::vector<ImportanceItem> items;
    items.reserve(m_encoder.eventVariables().size());
    for (const auto &entry : m_encoder.eventVariables()) {
        const EventRecord &record = m_encoder.recordOf(entry.first);
        const std::size_t slot = std::size_t(slotOf.value(record.eventSn));
        items.push_back({contained[slot] ? sum[slot] / total : 0.0, &record});
    }
    return importanceList(std::move(items));
}

QVariantList ImportanceMeasures::fussellVesely(
    const qdd::Bdd &top, const std::function<std::optional<double>(unsigned)> &sumOf)
{
    const double total = m_evaluator.bddProbability(top);
    if (total == 0.0)
        return {};
    const unsigned first = m_encoder.firstVariable();
    std::vector<ImportanceItem> items;
    items.reserve(m_encoder.eventVariables().size());
    for (const auto &[key, variable] : m_encoder.eventVariables()) {
        const std::optional<double> sum = sumOf(variable.topVar() - first);
        items.push_back({sum ? *sum / total : 0.0, &m_encoder.recordOf(key)});
    }
    return importanceList(std::move(items));
}
