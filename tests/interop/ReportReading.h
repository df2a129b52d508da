// Reads back the parts of an Open-PSA report that the tests compare: the top event's
// probability as printed, its products as sets of literals ("¬e" for a negated event) and
// the importance factors of each basic event as printed. A common-cause event stands for
// the members it fails, as "[A B]".
#pragma once

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <optional>

struct ReportContent
{
    QString top;
    QString probability;
    int declaredProducts = -1;
    QString distribution;
    QSet<QStringList> products;
    QHash<QString, QXmlStreamAttributes> importance;
    QString error;
};

inline ReportContent readReport(const QByteArray &text)
{
    ReportContent report;
    QXmlStreamReader xml(text);
    QStringList product;
    bool inProducts = false, inImportance = false, negated = false;
    std::optional<QStringList> ccfMembers;
    QXmlStreamAttributes ccfAttributes;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto name = xml.name();
        if (xml.isStartElement()) {
            if (name == QLatin1String("sum-of-products")) {
                inProducts = true;
                report.top = xml.attributes().value("name").toString();
                report.probability = xml.attributes().value("probability").toString();
                report.declaredProducts = xml.attributes().value("products").toInt();
                report.distribution = xml.attributes().value("distribution").toString();
            } else if (name == QLatin1String("importance")) {
                inImportance = true;
            } else if (name == QLatin1String("product")) {
                product.clear();
            } else if (name == QLatin1String("not")) {
                negated = true;
            } else if (name == QLatin1String("ccf-event")) {
                ccfMembers = QStringList();
                ccfAttributes = xml.attributes();
            } else if (name == QLatin1String("basic-event") && ccfMembers) {
                ccfMembers->append(xml.attributes().value("name").toString());
            } else if (name == QLatin1String("basic-event") && inProducts) {
                product << (negated ? QStringLiteral("\u00AC") : QString()) +
                               xml.attributes().value("name").toString();
            } else if (name == QLatin1String("basic-event") && inImportance) {
                report.importance.insert(xml.attributes().value("name").toString(),
                                         xml.attributes());
            }
        } else if (xml.isEndElement()) {
            if (name == QLatin1String("sum-of-products"))
                inProducts = false;
            else if (name == QLatin1String("importance"))
                inImportance = false;
            else if (name == QLatin1String("not"))
                negated = false;
            else if (name == QLatin1String("ccf-event")) {
                const QString event = "[" + ccfMembers->join(' ') + "]";
                if (inProducts)
                    product << (negated ? QStringLiteral("\u00AC") : QString()) + event;
                else if (inImportance)
                    report.importance.insert(event, ccfAttributes);
                ccfMembers.reset();
            } else if (name == QLatin1String("product")) {
                std::sort(product.begin(), product.end());
                report.products.insert(product);
            }
        }
    }
    if (xml.hasError())
        report.error = xml.errorString();
    return report;
}

inline ReportContent readReportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReportContent{{}, {}, -1, {}, {}, {}, QStringLiteral("cannot read ") + path};
    return readReport(file.readAll());
}

// Whether `value` rounds to `printed`, a number printed with six significant digits: within
// half a unit of its last digit (and a little more for the printing's own rounding).
inline bool matchesPrinted(double value, const QString &printed)
{
    bool ok = false;
    const double reference = printed.toDouble(&ok);
    if (!ok)
        return false;
    if (reference == 0 || std::isinf(reference))
        return value == reference;
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(reference))) - 5);
    return std::fabs(value - reference) <= 0.5 * unit * (1 + 1e-9);
}
