#include "interop/OpenPsaReport.h"

#include "interop/XmlNames.h"
#include "interop/XmlTextWriter.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    Writer(const OpenPsaReportData &data, QIODevice &device) : m_data(data), m_xml(device)
    {
        // Each event's name is encoded once, however many products hold it.
        m_eventNames.reserve(data.events.size());
        for (const OpenPsaReportData::Event &event : data.events)
            m_eventNames.push_back(XmlTextWriter::escaped(name(event.name)));
    }

    bool write()
    {
        m_xml.startElement("report");
        writeInformation();
        m_xml.startElement("results");
        writeProducts();
        if (!m_data.curve.empty())
            writeCurve();
        if (m_data.sil)
            writeSil(*m_data.sil);
        writeImportance();
        if (m_data.uncertainty)
            writeUncertainty(*m_data.uncertainty);
        m_xml.endElement(); // results
        m_xml.endElement(); // report
        return m_xml.finish();
    }

private:
    static QString name(const QString &original) { return xml_names::encode(original); }
    const QByteArray &eventName(const OpenPsaReportData::Event &event) const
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
        m_xml.startElement("calculation-method");
        m_xml.attribute("name", method);
        if (limits.productOrder || limits.missionTime || limits.timeStep || limits.cutOff) {
            m_xml.startElement("limits");
            if (limits.productOrder)
                m_xml.textElement("product-order", QString::number(*limits.productOrder));
            if (limits.missionTime)
                m_xml.textElement("mission-time", number(*limits.missionTime));
            if (limits.timeStep)
                m_xml.textElement("time-step", number(*limits.timeStep));
            if (limits.cutOff)
                m_xml.textElement("cut-off", number(*limits.cutOff));
            m_xml.endElement();
        }
        m_xml.endElement();
    }

    void writeInformation()
    {
        const QString bdd = QStringLiteral("Binary Decision Diagram");
        m_xml.startElement("information");
        m_xml.emptyElement("software");
        m_xml.attribute("name", m_data.software);
        m_xml.attribute("version", m_data.version);
        m_xml.textElement("time", m_data.time);

        m_xml.startElement("calculated-quantity");
        switch (m_data.productKind) {
        case OpenPsaReportData::ProductKind::MinimalCutSets:
            m_xml.attribute("name", QStringLiteral("Minimal Cut Sets"));
            break;
        case OpenPsaReportData::ProductKind::Implicants:
            // Not all of them are prime: they are the paths of the diagram, made minimal.
            m_xml.attribute("name", QStringLiteral("Implicants"));
            m_xml.attribute("definition",
                            QStringLiteral("Inclusion-minimal implicants with negated "
                                           "events that together cover the top event; "
                                           "not all of them are prime"));
            break;
        case OpenPsaReportData::ProductKind::PrimeImplicants:
            m_xml.attribute("name", QStringLiteral("Prime Implicants"));
            break;
        }
        writeMethod(bdd, {m_data.limitOrder, {}, {}, m_data.cutOff});
        m_xml.endElement();
        if (m_data.ccfGroups > 0) {
            m_xml.emptyElement("calculated-quantity");
            m_xml.attribute("name", QStringLiteral("Common Cause Failure Analysis"));
            m_xml.attribute("definition",
                            QStringLiteral("Incorporation of common cause failure models"));
        }
        m_xml.startElement("calculated-quantity");
        m_xml.attribute("name", QStringLiteral("Probability Analysis"));
        m_xml.attribute("definition",
                        QStringLiteral("Quantitative analysis of failure probability or "
                                       "unavailability"));
        m_xml.attribute("approximation", QStringLiteral("none"));
        writeMethod(bdd, {{}, m_data.missionTime, m_data.timeStep, {}});
        m_xml.endElement();
        // The approximations over the listed products, beside the exact value.
        if (m_data.rareEvent) {
            m_xml.emptyElement("calculated-quantity");
            m_xml.attribute("name", QStringLiteral("Rare-Event Approximation"));
            m_xml.attribute("definition", QStringLiteral("Sum of the probabilities of the listed "
                                                         "products: ") +
                                              number(*m_data.rareEvent));
            m_xml.attribute("approximation", QStringLiteral("rare-event"));
        }
        if (m_data.minCutUpperBound) {
            m_xml.emptyElement("calculated-quantity");
            m_xml.attribute("name", QStringLiteral("Min-Cut Upper Bound"));
            m_xml.attribute("definition",
                            QStringLiteral("1 minus the product of the complements of the "
                                           "listed products' probabilities: ") +
                                number(*m_data.minCutUpperBound));
            m_xml.attribute("approximation", QStringLiteral("mcub"));
        }
        if (m_data.sil) {
            m_xml.emptyElement("calculated-quantity");
            m_xml.attribute("name", QStringLiteral("Safety Integrity Levels"));
        }
        m_xml.emptyElement("calculated-quantity");
        m_xml.attribute("name", QStringLiteral("Importance Analysis"));
        m_xml.attribute("definition", QStringLiteral("Quantitative analysis of contributions and "
                                                     "importance factors of events."));
        if (m_data.uncertainty) {
            m_xml.startElement("calculated-quantity");
            m_xml.attribute("name", QStringLiteral("Uncertainty Analysis"));
            m_xml.attribute("definition",
                            QStringLiteral("Calculation of uncertainties with the Monte "
                                           "Carlo method"));
            m_xml.startElement("calculation-method");
            m_xml.attribute("name", QStringLiteral("Monte Carlo"));
            m_xml.startElement("limits");
            m_xml.textElement("number-of-trials", QString::number(m_data.uncertainty->trials));
            m_xml.textElement("seed", QString::number(m_data.uncertainty->seed));
            m_xml.endElement();
            m_xml.endElement();
            m_xml.endElement();
        }

        m_xml.startElement("model-features");
        m_xml.textElement("gates", QString::number(m_data.gates));
        m_xml.textElement("basic-events", QString::number(m_data.basicEvents));
        if (m_data.houseEvents > 0)
            m_xml.textElement("house-events", QString::number(m_data.houseEvents));
        if (m_data.ccfGroups > 0)
            m_xml.textElement("ccf-groups", QString::number(m_data.ccfGroups));
        m_xml.textElement("fault-trees", QString::number(m_data.faultTrees));
        m_xml.endElement();
        for (const QString &warning : m_data.warnings)
            m_xml.textElement("warning", warning);
        if (m_data.unlisted)
            m_xml.textElement(
                "warning",
                QStringLiteral("The %1 products were counted but not listed: %2")
                    .arg(QString::number(m_data.unlisted->count, 'f', 0), m_data.unlisted->reason));
        if (anyNameEncoded())
            m_xml.textElement(
                "warning",
                QStringLiteral("Names that are not XML names are written with each character "
                               "that may not stand there as _xHHHH_, HHHH its UTF-16 code in "
                               "hexadecimal; an underscore that would read as such an escape "
                               "is written _x005F_."));
        m_xml.endElement(); // information
    }

    void writeEventReference(const OpenPsaReportData::Event &event)
    {
        if (!event.ccf) {
            m_xml.emptyElement("basic-event");
            m_xml.plainAttribute("name", eventName(event));
            return;
        }
        m_xml.startElement("ccf-event");
        writeCcfAttributes(*event.ccf);
        writeCcfMembers(*event.ccf);
        m_xml.endElement();
    }

    void writeCcfAttributes(const OpenPsaReportData::CcfEvent &ccf)
    {
        m_xml.attribute("ccf-group", name(ccf.group));
        m_xml.attribute("order", QString::number(ccf.order));
        m_xml.attribute("group-size", QString::number(ccf.groupSize));
    }

    void writeCcfMembers(const OpenPsaReportData::CcfEvent &ccf)
    {
        for (const QString &member : ccf.members) {
            m_xml.emptyElement("basic-event");
            m_xml.attribute("name", name(member));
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
        std::vector<bool> held(m_data.events.size(), false); // by some product
        double sum = 0;
        std::uint64_t count = 0;
        forEachProduct(
            [&](const OpenPsaReportData::Literal *literals, std::size_t n, double probability) {
                ++orders[int(n)];
                for (std::size_t i = 0; i < n; ++i)
                    held[std::size_t(literals[i].event)] = true;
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
            held.assign(held.size(), true);
        }
        m_xml.startElement("sum-of-products");
        m_xml.attribute("name", name(m_data.top));
        m_xml.attribute("basic-events",
                        QString::number(std::count(held.begin(), held.end(), true)));
        m_xml.attribute("products", products);
        m_xml.numberAttribute("probability", m_data.topProbability);
        if (!distribution.isEmpty())
            m_xml.attribute("distribution", distribution.join(QLatin1Char(' ')));
        forEachProduct(
            [&](const OpenPsaReportData::Literal *literals, std::size_t n, double probability) {
                m_xml.startElement("product");
                // The schema wants a positive order; the empty product is written as order 1.
                m_xml.plainAttribute("order", QByteArray::number(std::max<std::size_t>(1, n)));
                m_xml.numberAttribute("probability", probability);
                m_xml.numberAttribute("contribution", sum > 0 ? probability / sum : 0);
                for (std::size_t i = 0; i < n; ++i) {
                    if (literals[i].negated)
                        m_xml.startElement("not");
                    writeEventReference(m_data.events[std::size_t(literals[i].event)]);
                    if (literals[i].negated)
                        m_xml.endElement();
                }
                m_xml.endElement();
            });
        m_xml.endElement(); // sum-of-products
    }

    void writeBins(const char *element, const std::vector<OpenPsaReportData::Bin> &bins)
    {
        m_xml.startElement(std::strcmp(element, "quantile") == 0 ? "quantiles" : "histogram");
        m_xml.attribute("number", QString::number(bins.size()));
        for (std::size_t i = 0; i < bins.size(); ++i) {
            m_xml.emptyElement(element);
            m_xml.attribute("number", QString::number(i + 1));
            m_xml.numberAttribute("value", bins[i].value);
            m_xml.numberAttribute("lower-bound", bins[i].lower);
            m_xml.numberAttribute("upper-bound", bins[i].upper);
        }
        m_xml.endElement();
    }

    void writeCurve()
    {
        m_xml.startElement("curve");
        m_xml.attribute("name", name(m_data.top));
        m_xml.attribute("description", QStringLiteral("Probability values over time"));
        m_xml.attribute("X-title", QStringLiteral("Mission time"));
        m_xml.attribute("Y-title", QStringLiteral("Probability"));
        m_xml.attribute("X-unit", QStringLiteral("hours"));
        for (const OpenPsaReportData::Point &point : m_data.curve) {
            m_xml.emptyElement("point");
            m_xml.numberAttribute("X", point.time);
            m_xml.numberAttribute("Y", point.probability);
        }
        m_xml.endElement();
    }

    void writeSil(const OpenPsaReportData::Sil &sil)
    {
        m_xml.startElement("safety-integrity-levels");
        m_xml.attribute("name", name(m_data.top));
        m_xml.numberAttribute("PFD-avg", sil.pfdAverage);
        m_xml.numberAttribute("PFH-avg", sil.pfhAverage);
        writeBins("bin", sil.pfdBands);
        writeBins("bin", sil.pfhBands);
        m_xml.endElement();
    }

    void writeImportance()
    {
        // Only the events that some product holds matter to the top event, and none to a top
        // that cannot occur.
        std::vector<const OpenPsaReportData::Event *> rows;
        for (const OpenPsaReportData::Event &event : m_data.events)
            if (event.occurrence > 0 && m_data.topProbability > 0)
                rows.push_back(&event);
        m_xml.startElement("importance");
        m_xml.attribute("name", name(m_data.top));
        m_xml.attribute("basic-events", QString::number(rows.size()));
        const double top = m_data.topProbability;
        for (const OpenPsaReportData::Event *event : rows) {
            const double p = event->probability;
            const double mif = event->whenTrue - event->whenFalse;
            if (event->ccf) {
                m_xml.startElement("ccf-event");
                writeCcfAttributes(*event->ccf);
            } else {
                m_xml.startElement("basic-event");
                m_xml.plainAttribute("name", eventName(*event));
            }
            m_xml.attribute("occurrence", QString::number(event->occurrence));
            m_xml.numberAttribute("probability", p);
            m_xml.numberAttribute("MIF", mif);
            m_xml.numberAttribute("CIF", p * mif / top);
            m_xml.numberAttribute("DIF", p * event->whenTrue / top);
            m_xml.numberAttribute("RAW", event->whenTrue / top);
            // With P(top | not e) = 0 no reduction of e's probability is enough: the
            // reduction worth is infinite.
            m_xml.numberAttribute("RRW", event->whenFalse > 0 ? top / event->whenFalse : qInf());
            if (event->ccf)
                writeCcfMembers(*event->ccf);
            m_xml.endElement();
        }
        m_xml.endElement(); // importance
    }

    void writeUncertainty(const OpenPsaReportData::Uncertainty &u)
    {
        m_xml.startElement("measure");
        m_xml.attribute("name", name(m_data.top));
        m_xml.emptyElement("mean");
        m_xml.numberAttribute("value", u.mean);
        m_xml.emptyElement("standard-deviation");
        m_xml.numberAttribute("value", u.standardDeviation);
        m_xml.emptyElement("confidence-range");
        m_xml.attribute("percentage", QStringLiteral("95"));
        m_xml.numberAttribute("lower-bound", u.confidenceLower);
        m_xml.numberAttribute("upper-bound", u.confidenceUpper);
        m_xml.emptyElement("error-factor");
        m_xml.attribute("percentage", QStringLiteral("95"));
        m_xml.numberAttribute("value", u.errorFactor);
        writeBins("quantile", u.quantiles);
        writeBins("bin", u.histogram);
        m_xml.endElement();
    }

    const OpenPsaReportData &m_data;
    XmlTextWriter m_xml;
    std::vector<QByteArray> m_eventNames; // encoded and escaped, by event
};

} // namespace

bool OpenPsaReport::write(const OpenPsaReportData &data, QIODevice &device)
{
    return Writer(data, device).write();
}
