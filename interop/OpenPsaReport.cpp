#include "interop/OpenPsaReport.h"

#include "interop/XmlNames.h"

#include <QIODevice>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Six significant digits, as reports of this kind print their values; infinities and NaN
// as XML Schema spells them.
QString number(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    return QString::number(value, 'g', 6);
}

class Writer
{
public:
    Writer(const OpenPsaReportData &data, QIODevice &device) : m_data(data), m_xml(&device)
    {
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
        // Each event's name is encoded once, however many products hold it.
        m_eventNames.reserve(data.events.size());
        for (const OpenPsaReportData::Event &event : data.events)
            m_eventNames.push_back(name(event.name));
    }

    bool write()
    {
        m_xml.writeStartDocument();
        m_xml.writeStartElement(QStringLiteral("report"));
        writeInformation();
        m_xml.writeStartElement(QStringLiteral("results"));
        writeProducts();
        if (!m_data.curve.empty())
            writeCurve();
        if (m_data.sil)
            writeSil(*m_data.sil);
        writeImportance();
        if (m_data.uncertainty)
            writeUncertainty(*m_data.uncertainty);
        m_xml.writeEndElement(); // results
        m_xml.writeEndElement(); // report
        m_xml.writeEndDocument();
        return !m_xml.hasError();
    }

private:
    static QString name(const QString &original) { return xml_names::encode(original); }
    const QString &eventName(const OpenPsaReportData::Event &event) const
    {
        return m_eventNames[std::size_t(&event - m_data.events.data())];
    }

    bool anyNameEncoded()
    {
        if (!xml_names::isPlain(m_data.top))
            return true;
        for (const OpenPsaReportData::Event &event : m_data.events) {
            if (!xml_names::isPlain(event.name))
                return true;
            if (event.ccf) {
                if (!xml_names::isPlain(event.ccf->group))
                    return true;
                for (const QString &member : event.ccf->members)
                    if (!xml_names::isPlain(member))
                        return true;
            }
        }
        return false;
    }

    struct Limits
    {
        std::optional<int> productOrder;
        std::optional<double> missionTime;
        std::optional<double> timeStep;
        std::optional<double> cutOff;
    };

    void writeMethod(const QString &method, const Limits &limits)
    {
        m_xml.writeStartElement(QStringLiteral("calculation-method"));
        m_xml.writeAttribute(QStringLiteral("name"), method);
        if (limits.productOrder || limits.missionTime || limits.timeStep || limits.cutOff) {
            m_xml.writeStartElement(QStringLiteral("limits"));
            if (limits.productOrder)
                m_xml.writeTextElement(QStringLiteral("product-order"),
                                       QString::number(*limits.productOrder));
            if (limits.missionTime)
                m_xml.writeTextElement(QStringLiteral("mission-time"), number(*limits.missionTime));
            if (limits.timeStep)
                m_xml.writeTextElement(QStringLiteral("time-step"), number(*limits.timeStep));
            if (limits.cutOff)
                m_xml.writeTextElement(QStringLiteral("cut-off"), number(*limits.cutOff));
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();
    }

    void writeInformation()
    {
        const QString bdd = QStringLiteral("Binary Decision Diagram");
        m_xml.writeStartElement(QStringLiteral("information"));
        m_xml.writeEmptyElement(QStringLiteral("software"));
        m_xml.writeAttribute(QStringLiteral("name"), m_data.software);
        m_xml.writeAttribute(QStringLiteral("version"), m_data.version);
        m_xml.writeTextElement(QStringLiteral("time"), m_data.time);

        m_xml.writeStartElement(QStringLiteral("calculated-quantity"));
        switch (m_data.productKind) {
        case OpenPsaReportData::ProductKind::MinimalCutSets:
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Minimal Cut Sets"));
            break;
        case OpenPsaReportData::ProductKind::Implicants:
            // Not all of them are prime: they are the paths of the diagram, made minimal.
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Implicants"));
            m_xml.writeAttribute(QStringLiteral("definition"),
                                 QStringLiteral("Inclusion-minimal implicants with negated "
                                                "events that together cover the top event; "
                                                "not all of them are prime"));
            break;
        case OpenPsaReportData::ProductKind::PrimeImplicants:
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Prime Implicants"));
            break;
        }
        writeMethod(bdd, {m_data.limitOrder, {}, {}, m_data.cutOff});
        m_xml.writeEndElement();
        if (m_data.ccfGroups > 0) {
            m_xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
            m_xml.writeAttribute(QStringLiteral("name"),
                                 QStringLiteral("Common Cause Failure Analysis"));
            m_xml.writeAttribute(QStringLiteral("definition"),
                                 QStringLiteral("Incorporation of common cause failure models"));
        }
        m_xml.writeStartElement(QStringLiteral("calculated-quantity"));
        m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Probability Analysis"));
        m_xml.writeAttribute(QStringLiteral("definition"),
                             QStringLiteral("Quantitative analysis of failure probability or "
                                            "unavailability"));
        m_xml.writeAttribute(QStringLiteral("approximation"), QStringLiteral("none"));
        writeMethod(bdd, {{}, m_data.missionTime, m_data.timeStep, {}});
        m_xml.writeEndElement();
        // The approximations over the listed products, beside the exact value.
        if (m_data.rareEvent) {
            m_xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
            m_xml.writeAttribute(QStringLiteral("name"),
                                 QStringLiteral("Rare-Event Approximation"));
            m_xml.writeAttribute(QStringLiteral("definition"),
                                 QStringLiteral("Sum of the probabilities of the listed "
                                                "products: ") +
                                     number(*m_data.rareEvent));
            m_xml.writeAttribute(QStringLiteral("approximation"), QStringLiteral("rare-event"));
        }
        if (m_data.minCutUpperBound) {
            m_xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Min-Cut Upper Bound"));
            m_xml.writeAttribute(QStringLiteral("definition"),
                                 QStringLiteral("1 minus the product of the complements of the "
                                                "listed products' probabilities: ") +
                                     number(*m_data.minCutUpperBound));
            m_xml.writeAttribute(QStringLiteral("approximation"), QStringLiteral("mcub"));
        }
        if (m_data.sil) {
            m_xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Safety Integrity Levels"));
        }
        m_xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
        m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Importance Analysis"));
        m_xml.writeAttribute(QStringLiteral("definition"),
                             QStringLiteral("Quantitative analysis of contributions and "
                                            "importance factors of events."));
        if (m_data.uncertainty) {
            m_xml.writeStartElement(QStringLiteral("calculated-quantity"));
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Uncertainty Analysis"));
            m_xml.writeAttribute(QStringLiteral("definition"),
                                 QStringLiteral("Calculation of uncertainties with the Monte "
                                                "Carlo method"));
            m_xml.writeStartElement(QStringLiteral("calculation-method"));
            m_xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Monte Carlo"));
            m_xml.writeStartElement(QStringLiteral("limits"));
            m_xml.writeTextElement(QStringLiteral("number-of-trials"),
                                   QString::number(m_data.uncertainty->trials));
            m_xml.writeTextElement(QStringLiteral("seed"),
                                   QString::number(m_data.uncertainty->seed));
            m_xml.writeEndElement();
            m_xml.writeEndElement();
            m_xml.writeEndElement();
        }

        m_xml.writeStartElement(QStringLiteral("model-features"));
        m_xml.writeTextElement(QStringLiteral("gates"), QString::number(m_data.gates));
        m_xml.writeTextElement(QStringLiteral("basic-events"), QString::number(m_data.basicEvents));
        if (m_data.houseEvents > 0)
            m_xml.writeTextElement(QStringLiteral("house-events"),
                                   QString::number(m_data.houseEvents));
        if (m_data.ccfGroups > 0)
            m_xml.writeTextElement(QStringLiteral("ccf-groups"), QString::number(m_data.ccfGroups));
        m_xml.writeTextElement(QStringLiteral("fault-trees"), QString::number(m_data.faultTrees));
        m_xml.writeEndElement();
        for (const QString &warning : m_data.warnings)
            m_xml.writeTextElement(QStringLiteral("warning"), warning);
        if (m_data.unlisted)
            m_xml.writeTextElement(QStringLiteral("warning"),
                                   QStringLiteral("The %1 products were counted but not listed: %2")
                                       .arg(QString::number(m_data.unlisted->count, 'f', 0),
                                            m_data.unlisted->reason));
        if (anyNameEncoded())
            m_xml.writeTextElement(
                QStringLiteral("warning"),
                QStringLiteral("Names that are not XML names are written with each character "
                               "that may not stand there as _xHHHH_, HHHH its UTF-16 code in "
                               "hexadecimal; an underscore that would read as such an escape "
                               "is written _x005F_."));
        m_xml.writeEndElement(); // information
    }

    void writeEventReference(const OpenPsaReportData::Event &event)
    {
        if (!event.ccf) {
            m_xml.writeEmptyElement(QStringLiteral("basic-event"));
            m_xml.writeAttribute(QStringLiteral("name"), eventName(event));
            return;
        }
        m_xml.writeStartElement(QStringLiteral("ccf-event"));
        writeCcfAttributes(*event.ccf);
        writeCcfMembers(*event.ccf);
        m_xml.writeEndElement();
    }

    void writeCcfAttributes(const OpenPsaReportData::CcfEvent &ccf)
    {
        m_xml.writeAttribute(QStringLiteral("ccf-group"), name(ccf.group));
        m_xml.writeAttribute(QStringLiteral("order"), QString::number(ccf.order));
        m_xml.writeAttribute(QStringLiteral("group-size"), QString::number(ccf.groupSize));
    }

    void writeCcfMembers(const OpenPsaReportData::CcfEvent &ccf)
    {
        for (const QString &member : ccf.members) {
            m_xml.writeEmptyElement(QStringLiteral("basic-event"));
            m_xml.writeAttribute(QStringLiteral("name"), name(member));
        }
    }

    // Calls visit(literals, count, probability) for every product, from the table or the list.
    template <class Visit> void forEachProduct(Visit visit) const
    {
        if (!m_data.productTable) {
            for (const OpenPsaReportData::Product &product : m_data.products)
                visit(product.literals.data(), product.literals.size(), product.probability);
            return;
        }
        const std::vector<OpenPsaReportData::Literal> &literalOf = m_data.productTable->literals;
        std::vector<OpenPsaReportData::Literal> literals;
        SetStream::Reader reader(*m_data.productTable->sets);
        while (reader.next()) {
            literals.clear();
            double probability = 1;
            for (std::size_t k = 0; k < reader.size(); ++k) {
                const OpenPsaReportData::Literal literal = literalOf[reader.ids()[k]];
                const double p = m_data.events[std::size_t(literal.event)].probability;
                probability *= literal.negated ? 1 - p : p;
                literals.push_back(literal);
            }
            visit(literals.data(), literals.size(), probability);
        }
    }

    void writeProducts()
    {
        std::map<int, std::uint64_t> orders;
        QSet<int> events;
        double sum = 0;
        std::uint64_t count = 0;
        forEachProduct(
            [&](const OpenPsaReportData::Literal *literals, std::size_t n, double probability) {
                ++orders[int(n)];
                for (std::size_t i = 0; i < n; ++i)
                    events.insert(literals[i].event);
                sum += probability;
                ++count;
            });
        // Counts the analysis made without listing (exact below 2^53), in plain digits.
        auto whole = [](double n) { return QString::number(n, 'f', 0); };
        QString products = QString::number(count);
        QStringList distribution;
        // An empty product (a top that always occurs) has order 0, which the distribution
        // by orders 1, 2, ... leaves out.
        orders.erase(0);
        if (!orders.empty())
            for (int order = 1; order <= orders.rbegin()->first; ++order)
                distribution << QString::number(orders.count(order) ? orders.at(order) : 0);
        if (m_data.unlisted) {
            products = whole(m_data.unlisted->count);
            distribution.clear();
            const std::vector<double> &sizes = m_data.unlisted->distribution;
            std::size_t used = sizes.size();
            while (used > 0 && sizes[used - 1] == 0)
                --used;
            for (std::size_t order = 0; order < used; ++order)
                distribution << whole(sizes[order]);
            for (int event = 0; event < int(m_data.events.size()); ++event)
                events.insert(event);
        }
        m_xml.writeStartElement(QStringLiteral("sum-of-products"));
        m_xml.writeAttribute(QStringLiteral("name"), name(m_data.top));
        m_xml.writeAttribute(QStringLiteral("basic-events"), QString::number(events.size()));
        m_xml.writeAttribute(QStringLiteral("products"), products);
        m_xml.writeAttribute(QStringLiteral("probability"), number(m_data.topProbability));
        if (!distribution.isEmpty())
            m_xml.writeAttribute(QStringLiteral("distribution"),
                                 distribution.join(QLatin1Char(' ')));
        forEachProduct(
            [&](const OpenPsaReportData::Literal *literals, std::size_t n, double probability) {
                m_xml.writeStartElement(QStringLiteral("product"));
                // The schema wants a positive order; the empty product is written as order 1.
                m_xml.writeAttribute(QStringLiteral("order"),
                                     QString::number(std::max<std::size_t>(1, n)));
                m_xml.writeAttribute(QStringLiteral("probability"), number(probability));
                m_xml.writeAttribute(QStringLiteral("contribution"),
                                     number(sum > 0 ? probability / sum : 0));
                for (std::size_t i = 0; i < n; ++i) {
                    if (literals[i].negated)
                        m_xml.writeStartElement(QStringLiteral("not"));
                    writeEventReference(m_data.events[std::size_t(literals[i].event)]);
                    if (literals[i].negated)
                        m_xml.writeEndElement();
                }
                m_xml.writeEndElement();
            });
        m_xml.writeEndElement(); // sum-of-products
    }

    void writeBins(const QString &element, const std::vector<OpenPsaReportData::Bin> &bins)
    {
        m_xml.writeStartElement(element == QLatin1String("quantile") ? QStringLiteral("quantiles")
                                                                     : QStringLiteral("histogram"));
        m_xml.writeAttribute(QStringLiteral("number"), QString::number(bins.size()));
        for (std::size_t i = 0; i < bins.size(); ++i) {
            m_xml.writeEmptyElement(element);
            m_xml.writeAttribute(QStringLiteral("number"), QString::number(i + 1));
            m_xml.writeAttribute(QStringLiteral("value"), number(bins[i].value));
            m_xml.writeAttribute(QStringLiteral("lower-bound"), number(bins[i].lower));
            m_xml.writeAttribute(QStringLiteral("upper-bound"), number(bins[i].upper));
        }
        m_xml.writeEndElement();
    }

    void writeCurve()
    {
        m_xml.writeStartElement(QStringLiteral("curve"));
        m_xml.writeAttribute(QStringLiteral("name"), name(m_data.top));
        m_xml.writeAttribute(QStringLiteral("description"),
                             QStringLiteral("Probability values over time"));
        m_xml.writeAttribute(QStringLiteral("X-title"), QStringLiteral("Mission time"));
        m_xml.writeAttribute(QStringLiteral("Y-title"), QStringLiteral("Probability"));
        m_xml.writeAttribute(QStringLiteral("X-unit"), QStringLiteral("hours"));
        for (const OpenPsaReportData::Point &point : m_data.curve) {
            m_xml.writeEmptyElement(QStringLiteral("point"));
            m_xml.writeAttribute(QStringLiteral("X"), number(point.time));
            m_xml.writeAttribute(QStringLiteral("Y"), number(point.probability));
        }
        m_xml.writeEndElement();
    }

    void writeSil(const OpenPsaReportData::Sil &sil)
    {
        m_xml.writeStartElement(QStringLiteral("safety-integrity-levels"));
        m_xml.writeAttribute(QStringLiteral("name"), name(m_data.top));
        m_xml.writeAttribute(QStringLiteral("PFD-avg"), number(sil.pfdAverage));
        m_xml.writeAttribute(QStringLiteral("PFH-avg"), number(sil.pfhAverage));
        writeBins(QStringLiteral("bin"), sil.pfdBands);
        writeBins(QStringLiteral("bin"), sil.pfhBands);
        m_xml.writeEndElement();
    }

    void writeImportance()
    {
        // Only the events that some product holds matter to the top event, and none to a top
        // that cannot occur.
        std::vector<const OpenPsaReportData::Event *> rows;
        for (const OpenPsaReportData::Event &event : m_data.events)
            if (event.occurrence > 0 && m_data.topProbability > 0)
                rows.push_back(&event);
        m_xml.writeStartElement(QStringLiteral("importance"));
        m_xml.writeAttribute(QStringLiteral("name"), name(m_data.top));
        m_xml.writeAttribute(QStringLiteral("basic-events"), QString::number(rows.size()));
        const double top = m_data.topProbability;
        for (const OpenPsaReportData::Event *event : rows) {
            const double p = event->probability;
            const double mif = event->whenTrue - event->whenFalse;
            if (event->ccf) {
                m_xml.writeStartElement(QStringLiteral("ccf-event"));
                writeCcfAttributes(*event->ccf);
            } else {
                m_xml.writeStartElement(QStringLiteral("basic-event"));
                m_xml.writeAttribute(QStringLiteral("name"), eventName(*event));
            }
            m_xml.writeAttribute(QStringLiteral("occurrence"), QString::number(event->occurrence));
            m_xml.writeAttribute(QStringLiteral("probability"), number(p));
            m_xml.writeAttribute(QStringLiteral("MIF"), number(mif));
            m_xml.writeAttribute(QStringLiteral("CIF"), number(p * mif / top));
            m_xml.writeAttribute(QStringLiteral("DIF"), number(p * event->whenTrue / top));
            m_xml.writeAttribute(QStringLiteral("RAW"), number(event->whenTrue / top));
            // With P(top | not e) = 0 no reduction of e's probability is enough: the
            // reduction worth is infinite.
            m_xml.writeAttribute(QStringLiteral("RRW"),
                                 number(event->whenFalse > 0 ? top / event->whenFalse : qInf()));
            if (event->ccf)
                writeCcfMembers(*event->ccf);
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement(); // importance
    }

    void writeUncertainty(const OpenPsaReportData::Uncertainty &u)
    {
        m_xml.writeStartElement(QStringLiteral("measure"));
        m_xml.writeAttribute(QStringLiteral("name"), name(m_data.top));
        m_xml.writeEmptyElement(QStringLiteral("mean"));
        m_xml.writeAttribute(QStringLiteral("value"), number(u.mean));
        m_xml.writeEmptyElement(QStringLiteral("standard-deviation"));
        m_xml.writeAttribute(QStringLiteral("value"), number(u.standardDeviation));
        m_xml.writeEmptyElement(QStringLiteral("confidence-range"));
        m_xml.writeAttribute(QStringLiteral("percentage"), QStringLiteral("95"));
        m_xml.writeAttribute(QStringLiteral("lower-bound"), number(u.confidenceLower));
        m_xml.writeAttribute(QStringLiteral("upper-bound"), number(u.confidenceUpper));
        m_xml.writeEmptyElement(QStringLiteral("error-factor"));
        m_xml.writeAttribute(QStringLiteral("percentage"), QStringLiteral("95"));
        m_xml.writeAttribute(QStringLiteral("value"), number(u.errorFactor));
        writeBins(QStringLiteral("quantile"), u.quantiles);
        writeBins(QStringLiteral("bin"), u.histogram);
        m_xml.writeEndElement();
    }

    const OpenPsaReportData &m_data;
    QXmlStreamWriter m_xml;
    std::vector<QString> m_eventNames; // encoded, by event
};

} // namespace

bool OpenPsaReport::write(const OpenPsaReportData &data, QIODevice &device)
{
    return Writer(data, device).write();
}
