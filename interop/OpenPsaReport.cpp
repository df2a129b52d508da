#include "interop/OpenPsaReport.h"

#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QStringList>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

const QString kNot = QStringLiteral("\u00AC");

// Six significant digits, as reports of this kind print their values; an infinite ratio
// is written as XML Schema spells it.
QString number(double value)
{
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    return QString::number(value, 'g', 6);
}

QHash<QString, double> byEvent(const QVariantMap &result, const QString &list, const QString &field)
{
    QHash<QString, double> table;
    for (const QVariant &entry : result.value(list).toList()) {
        const QVariantMap map = entry.toMap();
        table.insert(map.value(QStringLiteral("eventSn")).toString(), map.value(field).toDouble());
    }
    return table;
}

// Every quantity is calculated on the diagram; a mission time bounds the probabilities.
void writeMethod(QXmlStreamWriter &xml, const std::optional<double> &missionTime)
{
    xml.writeStartElement(QStringLiteral("calculation-method"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Binary Decision Diagram"));
    if (missionTime) {
        xml.writeStartElement(QStringLiteral("limits"));
        xml.writeTextElement(QStringLiteral("mission-time"), number(*missionTime));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

} // namespace

bool OpenPsaReport::write(const QVariantMap &result, const ReportContext &context,
                          QIODevice &device)
{
    const bool coherent = result.value(QStringLiteral("monotonic")).toBool();
    const QHash<QString, double> probabilities =
        byEvent(result, QStringLiteral("eventProbabilities"), QStringLiteral("probability"));
    const double top = probabilities.value(context.top);

    struct Literal
    {
        QString event;
        bool negated;
    };
    struct Product
    {
        std::vector<Literal> literals;
        double probability;
    };
    std::vector<Product> products;
    std::map<int, int> orders;
    QSet<QString> eventsInProducts;
    QHash<QString, int> occurrences;
    double productSum = 0;
    for (const QVariant &set : result.value(QStringLiteral("minimalCutSets")).toList()) {
        Product product{{}, 1.0};
        for (const QString &literal : set.toStringList()) {
            const bool negated = literal.startsWith(kNot);
            const QString event = negated ? literal.mid(kNot.size()) : literal;
            const double p = probabilities.value(event);
            product.probability *= negated ? 1 - p : p;
            eventsInProducts.insert(event);
            ++occurrences[event];
            product.literals.push_back({event, negated});
        }
        productSum += product.probability;
        ++orders[int(product.literals.size())];
        products.push_back(std::move(product));
    }

    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("report"));

    xml.writeStartElement(QStringLiteral("information"));
    xml.writeEmptyElement(QStringLiteral("software"));
    xml.writeAttribute(QStringLiteral("name"), context.software);
    xml.writeAttribute(QStringLiteral("version"), context.version);
    xml.writeTextElement(QStringLiteral("time"),
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    xml.writeStartElement(QStringLiteral("calculated-quantity"));
    xml.writeAttribute(QStringLiteral("name"), coherent ? QStringLiteral("Minimal Cut Sets")
                                                        : QStringLiteral("Implicants"));
    writeMethod(xml, std::nullopt);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("calculated-quantity"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Probability Analysis"));
    xml.writeAttribute(QStringLiteral("definition"),
                       QStringLiteral("Quantitative analysis of failure probability or "
                                      "unavailability"));
    xml.writeAttribute(QStringLiteral("approximation"), QStringLiteral("none"));
    writeMethod(xml, context.missionTime);
    xml.writeEndElement();
    xml.writeEmptyElement(QStringLiteral("calculated-quantity"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Importance Analysis"));
    xml.writeAttribute(QStringLiteral("definition"),
                       QStringLiteral("Quantitative analysis of contributions and importance "
                                      "factors of events."));
    xml.writeStartElement(QStringLiteral("model-features"));
    xml.writeTextElement(QStringLiteral("gates"), QString::number(context.gates));
    xml.writeTextElement(QStringLiteral("basic-events"), QString::number(context.basicEvents));
    xml.writeTextElement(QStringLiteral("fault-trees"), QString::number(context.faultTrees));
    xml.writeEndElement();
    xml.writeEndElement(); // information

    xml.writeStartElement(QStringLiteral("results"));
    xml.writeStartElement(QStringLiteral("sum-of-products"));
    xml.writeAttribute(QStringLiteral("name"), context.top);
    xml.writeAttribute(QStringLiteral("basic-events"), QString::number(eventsInProducts.size()));
    xml.writeAttribute(QStringLiteral("products"), QString::number(products.size()));
    xml.writeAttribute(QStringLiteral("probability"), number(top));
    if (!orders.empty()) {
        QStringList distribution;
        for (int order = 1; order <= orders.rbegin()->first; ++order)
            distribution << QString::number(orders.count(order) ? orders.at(order) : 0);
        xml.writeAttribute(QStringLiteral("distribution"), distribution.join(QLatin1Char(' ')));
    }
    for (const Product &product : products) {
        xml.writeStartElement(QStringLiteral("product"));
        xml.writeAttribute(QStringLiteral("order"), QString::number(product.literals.size()));
        xml.writeAttribute(QStringLiteral("probability"), number(product.probability));
        xml.writeAttribute(QStringLiteral("contribution"),
                           number(productSum > 0 ? product.probability / productSum : 0));
        for (const Literal &literal : product.literals) {
            if (literal.negated)
                xml.writeStartElement(QStringLiteral("not"));
            xml.writeEmptyElement(QStringLiteral("basic-event"));
            xml.writeAttribute(QStringLiteral("name"), literal.event);
            if (literal.negated)
                xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement(); // sum-of-products

    // The analyzer leaves the importance lists empty when P(top) is 0.
    const QHash<QString, double> birnbaum =
        byEvent(result, QStringLiteral("probabilityImportance"), QStringLiteral("importance"));
    const QHash<QString, double> criticality =
        byEvent(result, QStringLiteral("criticalityImportance"), QStringLiteral("importance"));
    // Events that no product holds do not matter to the top event and are left out.
    QStringList events;
    for (auto it = birnbaum.cbegin(); it != birnbaum.cend(); ++it)
        if (occurrences.contains(it.key()))
            events << it.key();
    std::sort(events.begin(), events.end());
    xml.writeStartElement(QStringLiteral("importance"));
    xml.writeAttribute(QStringLiteral("name"), context.top);
    xml.writeAttribute(QStringLiteral("basic-events"), QString::number(events.size()));
    for (const QString &event : events) {
        const double p = probabilities.value(event);
        const double mif = birnbaum.value(event);
        xml.writeEmptyElement(QStringLiteral("basic-event"));
        xml.writeAttribute(QStringLiteral("name"), event);
        xml.writeAttribute(QStringLiteral("occurrence"), QString::number(occurrences.value(event)));
        xml.writeAttribute(QStringLiteral("probability"), number(p));
        xml.writeAttribute(QStringLiteral("MIF"), number(mif));
        xml.writeAttribute(QStringLiteral("CIF"), number(criticality.value(event)));
        if (coherent) {
            const double failed = top + (1 - p) * mif; // P(top | e)
            const double working = failed - mif;       // P(top | not e)
            xml.writeAttribute(QStringLiteral("DIF"), number(p * failed / top));
            xml.writeAttribute(QStringLiteral("RAW"), number(failed / top));
            // With P(top | not e) = 0 no reduction of e's probability is enough: the
            // reduction worth is infinite.
            xml.writeAttribute(QStringLiteral("RRW"), number(working > 0 ? top / working : qInf()));
        }
    }
    xml.writeEndElement(); // importance
    xml.writeEndElement(); // results
    xml.writeEndElement(); // report
    xml.writeEndDocument();
    return !xml.hasError();
}
