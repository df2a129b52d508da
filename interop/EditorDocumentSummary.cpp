#include "interop/EditorDocumentSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>

EditorDocumentSummary EditorDocumentSummary::of(const QByteArray &document)
{
    QJsonObject graph = QJsonDocument::fromJson(document).object();
    if (graph.value(QLatin1String("data")).isString())
        graph = QJsonDocument::fromJson(graph.value(QLatin1String("data")).toString().toUtf8())
                    .object();

    QMap<QString, QJsonObject> nodes; // by id, a later node replacing an earlier one
    for (const QJsonValue &value : graph.value(QLatin1String("nodes")).toArray()) {
        const QJsonObject node = value.toObject();
        const QString id = node.value(QLatin1String("id")).toString();
        if (!id.isEmpty())
            nodes.insert(id, node);
    }
    QSet<QString> children;
    for (const QJsonValue &value : graph.value(QLatin1String("edges")).toArray()) {
        const QJsonObject edge = value.toObject();
        const QString source = edge.value(QLatin1String("source")).toString();
        const QString target = edge.value(QLatin1String("target")).toString();
        if (nodes.contains(source) && nodes.contains(target))
            children.insert(target);
    }

    static const QStringList eventTypes{
        QStringLiteral("basic-event"), QStringLiteral("conditional-event"),
        QStringLiteral("house-event"), QStringLiteral("undeveloped-event")};
    EditorDocumentSummary summary;
    int candidates = 0;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const QString type = it->value(QLatin1String("type")).toString();
        const QJsonObject data = it->value(QLatin1String("data")).toObject();
        if (eventTypes.contains(type))
            ++summary.basicEvents;
        else
            ++summary.gates;
        if (children.contains(it.key()))
            continue;
        if (type.endsWith(QLatin1String("-gate")) ||
            data.value(QLatin1String("logicGate")).toString().endsWith(QLatin1String("-gate"))) {
            ++candidates;
            const QJsonValue eventSn = data.value(QLatin1String("eventSn"));
            summary.top = eventSn.isString() ? eventSn.toString() : it.key();
        }
    }
    if (candidates != 1)
        summary.top.clear();
    return summary;
}
