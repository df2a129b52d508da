#include "interop/ReportBuilder.h"

#include "analysis/CompactSetList.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/PrimeImplicants.h"
#include "analysis/TopQuantification.h"
#include "interop/EventProbabilitySource.h"
#include "interop/RandomDeviates.h"
#include "interop/SampleStatistics.h"
#include "interop/SilFigures.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

const QString kNot = QStringLiteral("\u00AC");

// The products as string lists of literals, in the answer's order: literals sorted, sets by
// their joined text.
QList<QStringList> primeImplicantsOf(FaultTreeAnalyzer &analyzer)
{
    QList<QStringList> sets;
    prime_implicants::of(analyzer.keptTop()).forEachSet([&](const unsigned *vars, std::size_t n) {
        QStringList set;
        for (std::size_t i = 0; i < n; ++i) {
            const QString name = analyzer.variableName(
                prime_implicants::variableOf(*analyzer.keptTop().manager(), vars[i]));
            set << (prime_implicants::isNegative(vars[i]) ? kNot + name : name);
        }
        set.sort();
        sets << set;
    });
    std::sort(sets.begin(), sets.end(), [](const QStringList &a, const QStringList &b) {
        return a.join(QLatin1Char(',')) < b.join(QLatin1Char(','));
    });
    return sets;
}

class Builder
{
public:
    Builder(FaultTreeAnalyzer &analyzer, const QVariantMap &answer, const ReportSettings &settings,
            EventProbabilitySource *source)
        : m_analyzer(analyzer), m_answer(answer), m_settings(settings), m_source(source)
    {
    }

    OpenPsaReportData build()
    {
        OpenPsaReportData data;
        data.time = ReportBuilder::reportTime();
        data.missionTime = m_settings.missionTime;
        data.gates = m_settings.gates;
        data.basicEvents = m_settings.basicEvents;
        data.houseEvents = m_settings.houseEvents;
        data.ccfGroups = m_settings.ccfGroups;
        data.faultTrees = m_settings.faultTrees;
        data.top = m_settings.top;

        for (const QVariant &entry :
             m_answer.value(QStringLiteral("eventProbabilities")).toList()) {
            const QVariantMap map = entry.toMap();
            const QString name = map.value(QStringLiteral("eventSn")).toString();
            const double probability = map.value(QStringLiteral("probability")).toDouble();
            // An editor document may give an event any number; a report holds probabilities
            // only, and its importance factors would mean nothing.
            if (!(probability >= 0 && probability <= 1) &&
                !map.value(QStringLiteral("eventType")).toString().endsWith(QLatin1String("-gate")))
                throw std::runtime_error(QStringLiteral("event \"%1\" has probability %2, "
                                                        "outside [0, 1]: no report is written")
                                             .arg(name)
                                             .arg(probability, 0, 'g', 17)
                                             .toStdString());
            m_probabilities.insert(name, probability);
        }
        data.topProbability = m_probabilities.value(m_settings.top);

        const bool coherent = m_answer.value(QStringLiteral("monotonic")).toBool();
        const bool primes = m_settings.primeImplicants && !coherent;
        data.productKind = coherent ? OpenPsaReportData::ProductKind::MinimalCutSets
                           : primes ? OpenPsaReportData::ProductKind::PrimeImplicants
                                    : OpenPsaReportData::ProductKind::Implicants;
        const QVariant listed = m_answer.value(QStringLiteral("minimalCutSets"));
        const QVariantMap summary = m_answer.value(QStringLiteral("cutSetSummary")).toMap();
        const QString status = summary.value(QStringLiteral("status")).toString();
        if (primes) {
            addProducts(data, primeImplicantsOf(m_analyzer), coherent);
        } else if (!summary.isEmpty() && status != QLatin1String("OK")) {
            addUnlisted(data, summary);
        } else if (CompactSetList::of(listed)) {
            addProductTable(data, CompactSetList::streamOf(listed), coherent);
        } else {
            QList<QStringList> sets;
            for (const QVariant &set : listed.toList())
                sets << set.toStringList();
            addProducts(data, sets, coherent);
        }
        if (!primes)
            addTruncation(data, summary);
        addConditionals(data);
        if (m_settings.timeStep)
            addCurve(data);
        if (m_settings.sil)
            data.sil = sil_figures::of(data.curve);
        if (m_settings.uncertainty)
            addUncertainty(data, *m_settings.uncertainty);
        return data;
    }

private:
    int eventIndex(OpenPsaReportData &data, const QString &name)
    {
        const auto known = m_eventIndex.constFind(name);
        if (known != m_eventIndex.cend())
            return *known;
        OpenPsaReportData::Event event;
        event.name = name;
        event.probability = m_probabilities.contains(name)
                                ? m_probabilities.value(name)
                                : m_analyzer.eventRecords().value(name).probability;
        const auto ccf = m_settings.ccfEvents.constFind(name);
        if (ccf != m_settings.ccfEvents.cend())
            event.ccf = *ccf;
        data.events.push_back(event);
        m_eventIndex.insert(name, int(data.events.size()) - 1);
        return int(data.events.size()) - 1;
    }

    void addProducts(OpenPsaReportData &data, const QList<QStringList> &sets, bool coherent)
    {
        const QMap<QString, EventRecord> &records = m_analyzer.eventRecords();
        // The table lists the events in name order.
        QStringList names;
        for (const QStringList &set : sets)
            for (const QString &literal : set)
                names << literal;
        for (QString &name : names)
            if (isNegation(name, coherent, records))
                name = name.mid(kNot.size());
        names.sort();
        names.removeDuplicates();
        for (const QString &name : names)
            eventIndex(data, name);

        for (const QStringList &set : sets) {
            OpenPsaReportData::Product product;
            product.probability = 1;
            for (const QString &literal : set) {
                const bool negated = isNegation(literal, coherent, records);
                const int event = eventIndex(data, negated ? literal.mid(kNot.size()) : literal);
                const double p = data.events[std::size_t(event)].probability;
                product.probability *= negated ? 1 - p : p;
                product.literals.push_back({event, negated});
            }
            QSet<int> counted;
            for (const OpenPsaReportData::Literal &literal : product.literals)
                if (!counted.contains(literal.event)) {
                    counted.insert(literal.event);
                    ++data.events[std::size_t(literal.event)].occurrence;
                }
            data.products.push_back(std::move(product));
        }
    }

    // The answer's own list, read from its set stream: the same events, occurrences and
    // products as addProducts gives for the list, without copying it.
    void addProductTable(OpenPsaReportData &data, const std::shared_ptr<const SetStream> &table,
                         bool coherent)
    {
        const QMap<QString, EventRecord> &records = m_analyzer.eventRecords();
        std::vector<std::uint64_t> occurrence(table->literals.size(), 0);
        SetStream::Reader reader(*table);
        while (reader.next())
            for (std::size_t k = 0; k < reader.size(); ++k)
                ++occurrence[reader.ids()[k]];
        std::vector<OpenPsaReportData::Literal> literals(table->literals.size(), {-1, false});
        QStringList names;
        for (std::size_t id = 0; id < literals.size(); ++id) {
            const QString &text = table->literals[id];
            if (occurrence[id] != 0)
                names << (isNegation(text, coherent, records) ? text.mid(kNot.size()) : text);
        }
        names.sort();
        names.removeDuplicates();
        for (const QString &name : names)
            eventIndex(data, name);
        for (std::size_t id = 0; id < literals.size(); ++id) {
            if (occurrence[id] == 0)
                continue;
            const QString &text = table->literals[id];
            const bool negated = isNegation(text, coherent, records);
            const int event = eventIndex(data, negated ? text.mid(kNot.size()) : text);
            int &count = data.events[std::size_t(event)].occurrence;
            count = int(std::min<std::uint64_t>(std::uint64_t(count) + occurrence[id], INT_MAX));
            literals[id] = {event, negated};
        }
        data.productTable = OpenPsaReportData::ProductTable{table, std::move(literals)};
    }

    // Products counted and not listed: the events they hold, with the answer's counts.
    void addUnlisted(OpenPsaReportData &data, const QVariantMap &summary)
    {
        const QVariantMap occurrences =
            m_answer.value(QStringLiteral("productOccurrences")).toMap();
        for (auto it = occurrences.cbegin(); it != occurrences.cend(); ++it) {
            const int event = eventIndex(data, it.key());
            data.events[std::size_t(event)].occurrence =
                int(std::min<qint64>(it.value().toLongLong(), INT_MAX));
        }
        OpenPsaReportData::Unlisted unlisted;
        unlisted.count = summary.value(QStringLiteral("products")).toDouble();
        for (const QVariant &n : summary.value(QStringLiteral("distribution")).toList())
            unlisted.distribution.push_back(n.toDouble());
        unlisted.reason =
            summary.value(QStringLiteral("status")).toString() == QLatin1String("NOT_REQUESTED")
                ? QStringLiteral("not requested.")
                : summary.value(QStringLiteral("reason")).toString();
        data.unlisted = std::move(unlisted);
    }

    void addTruncation(OpenPsaReportData &data, const QVariantMap &summary)
    {
        auto optional = [&](const char *key) {
            const QVariant value = summary.value(QLatin1String(key));
            return value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
        };
        if (summary.contains(QStringLiteral("limitOrder")))
            data.limitOrder = summary.value(QStringLiteral("limitOrder")).toInt();
        data.cutOff = optional("cutOff");
        data.rareEvent = optional("rareEvent");
        data.minCutUpperBound = optional("minCutUpperBound");
    }

    // "¬" + name is a negated literal where name is an event and "¬" + name is not (the
    // analysis refuses names that would make it both).
    static bool isNegation(const QString &literal, bool coherent,
                           const QMap<QString, EventRecord> &records)
    {
        return !coherent && literal.startsWith(kNot) && !records.contains(literal) &&
               records.contains(literal.mid(kNot.size()));
    }

    void addConditionals(OpenPsaReportData &data)
    {
        for (OpenPsaReportData::Event &event : data.events)
            event.whenTrue = event.whenFalse = data.topProbability;
        if (m_analyzer.keptTop().isNull())
            return;
        m_quantification.emplace(m_analyzer.keptTop());
        const std::vector<unsigned> &variables = m_quantification->variables();
        for (unsigned variable : variables) {
            const QString name = m_analyzer.variableName(variable);
            m_slotNames << name;
            m_base.push_back(m_analyzer.eventRecords().value(name).probability);
        }
        const std::vector<TopQuantification::Conditional> conditionals =
            m_quantification->conditionals(m_base);
        for (std::size_t slot = 0; slot < variables.size(); ++slot) {
            const auto index = m_eventIndex.constFind(m_slotNames[qsizetype(slot)]);
            if (index == m_eventIndex.cend())
                continue;
            OpenPsaReportData::Event &event = data.events[std::size_t(*index)];
            event.whenTrue = conditionals[slot].whenTrue;
            event.whenFalse = conditionals[slot].whenFalse;
        }
        if (m_source)
            for (const QString &name : std::as_const(m_slotNames))
                m_sourceIndex.push_back(m_source->indexOf(name));
    }

    // The slots' probabilities from the source's values; those it does not know keep theirs.
    void fromSource(const std::vector<double> &values, std::vector<double> &probabilities) const
    {
        probabilities = m_base;
        for (std::size_t slot = 0; slot < m_sourceIndex.size(); ++slot)
            if (m_sourceIndex[slot] >= 0)
                probabilities[slot] = values[std::size_t(m_sourceIndex[slot])];
    }

    void addCurve(OpenPsaReportData &data)
    {
        const double mission = m_settings.missionTime.value_or(0);
        const double step = *m_settings.timeStep;
        data.timeStep = step;
        std::vector<double> times;
        for (qint64 k = 0; double(k) * step < mission; ++k)
            times.push_back(double(k) * step);
        times.push_back(mission);
        std::vector<double> values, probabilities;
        for (double time : times) {
            double probability = data.topProbability;
            if (m_source && m_quantification) {
                m_source->evaluate(time, nullptr, values);
                fromSource(values, probabilities);
                for (std::size_t slot = 0; slot < probabilities.size(); ++slot)
                    if (!(probabilities[slot] >= 0 && probabilities[slot] <= 1))
                        throw std::runtime_error(
                            QStringLiteral("basic event \"%1\" has probability %2 at %3 hours, "
                                           "outside [0, 1]")
                                .arg(m_slotNames[qsizetype(slot)])
                                .arg(probabilities[slot], 0, 'g', 17)
                                .arg(time)
                                .toStdString());
                probability = m_quantification->probability(probabilities);
            }
            data.curve.push_back({time, probability});
        }
    }

    void addUncertainty(OpenPsaReportData &data, const ReportSettings::Uncertainty &settings)
    {
        RandomDeviates deviates(settings.seed);
        const double mission = m_settings.missionTime.value_or(0);
        std::vector<double> samples, values, probabilities;
        samples.reserve(std::size_t(settings.trials));
        int clamped = 0;
        for (int trial = 0; trial < settings.trials; ++trial) {
            double probability = data.topProbability;
            if (m_source && m_quantification) {
                m_source->evaluate(mission, &deviates, values);
                fromSource(values, probabilities);
                bool outside = false;
                for (double &p : probabilities)
                    if (!(p >= 0 && p <= 1)) {
                        outside = true;
                        p = p > 0 ? 1.0 : 0.0; // NaN too is no probability
                    }
                clamped += outside ? 1 : 0;
                probability = m_quantification->probability(probabilities);
            }
            samples.push_back(probability);
        }
        data.uncertainty =
            sample_statistics::summarize(std::move(samples), settings.quantiles, settings.bins);
        data.uncertainty->seed = settings.seed;
        if (clamped > 0)
            data.warnings << QStringLiteral("%1 of the %2 trials drew probabilities outside "
                                            "[0, 1], which were taken as the nearer bound.")
                                 .arg(clamped)
                                 .arg(settings.trials);
    }

    FaultTreeAnalyzer &m_analyzer;
    const QVariantMap &m_answer;
    const ReportSettings &m_settings;
    EventProbabilitySource *m_source;
    QHash<QString, double> m_probabilities;
    QHash<QString, int> m_eventIndex;
    std::optional<TopQuantification> m_quantification;
    QStringList m_slotNames;        // event of each variable of the diagram
    std::vector<double> m_base;     // its probability in the answer
    std::vector<int> m_sourceIndex; // its index in the source's values
};

} // namespace

OpenPsaReportData ReportBuilder::build(FaultTreeAnalyzer &analyzer, const QVariantMap &answer,
                                       const ReportSettings &settings,
                                       EventProbabilitySource *source)
{
    return Builder(analyzer, answer, settings, source).build();
}

QString ReportBuilder::reportTime()
{
    bool ok = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    const QDateTime time =
        ok ? QDateTime::fromSecsSinceEpoch(epoch, Qt::UTC) : QDateTime::currentDateTimeUtc();
    return time.toString(Qt::ISODate);
}
