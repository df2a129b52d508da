// Helpers of the model tests: small Open-PSA documents written inline, their translation,
// and one analysis of the translated document with the engine's own analyzer.
#pragma once

#include "analysis/FaultTreeAnalyzer.h"
#include "interop/MefError.h"
#include "interop/MefTranslator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

// A whole document around the given body of one fault tree named "ft".
inline QByteArray faultTree(const QByteArray &body, const QByteArray &modelData = {})
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<opsa-mef>\n<define-fault-tree name=\"ft\">\n" +
                      body + "\n</define-fault-tree>\n";
    if (!modelData.isEmpty())
        text += "<model-data>\n" + modelData + "\n</model-data>\n";
    return text + "</opsa-mef>\n";
}

// The message of the MefError that translating the documents raises; empty if none.
inline QString translationError(const QList<MefInput> &inputs, const MefOptions &options = {})
{
    try {
        MefTranslator::translate(inputs, options);
    } catch (const MefError &error) {
        return error.message();
    }
    return {};
}

inline QVariantMap analyzeDocument(const QByteArray &document)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(QString::fromUtf8(document));
    qInstallMessageHandler(previous);
    return result;
}

// The probability the analysis gives the event or gate `eventSn`; NaN if it lists none.
inline double listedProbability(const QVariantMap &result, const QString &eventSn)
{
    for (const QVariant &entry : result.value(QStringLiteral("eventProbabilities")).toList()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("eventSn")).toString() == eventSn)
            return map.value(QStringLiteral("probability")).toDouble();
    }
    return qQNaN();
}

// The "unavailability" of the basic event `id` in a translated document; NaN if absent.
inline double documentProbability(const QByteArray &document, const QString &id)
{
    const QJsonArray nodes = QJsonDocument::fromJson(document).object().value("nodes").toArray();
    for (const QJsonValue &node : nodes)
        if (node.toObject().value("id").toString() == id)
            return node.toObject()
                .value("data")
                .toObject()
                .value("unavailability")
                .toDouble(qQNaN());
    return qQNaN();
}
