#include "analysis/AnalysisPayload.h"

#include "analysis/JsonStreamWriter.h"

#include <QIODevice>
#include <QJsonArray>

namespace {

const QString kListKeys[] = {
    QStringLiteral("minimalCutSets"),          QStringLiteral("structuralImportance"),
    QStringLiteral("probabilityImportance"),   QStringLiteral("criticalityImportance"),
    QStringLiteral("fussellVeselyImportance"), QStringLiteral("eventProbabilities"),
};

// One member of the object: which result entry it comes from and how it is converted.
enum class Kind
{
    List,
    OptionalList,
    Bool,
    OptionalString
};
struct Member
{
    const char *key;
    Kind kind;
};

// The members in the order a QJsonObject keeps them (ascending key order).
constexpr Member kMembers[] = {
    {"criticalityImportance", Kind::List},   {"eventProbabilities", Kind::List},
    {"fussellVeselyImportance", Kind::List}, {"minimalCutSets", Kind::List},
    {"minimalPathSets", Kind::OptionalList}, {"monotonic", Kind::Bool},
    {"pathSetStatus", Kind::OptionalString}, {"probabilityImportance", Kind::List},
    {"structuralImportance", Kind::List},
};

} // namespace

QJsonObject AnalysisPayload::analysisData(const QVariantMap &result)
{
    QJsonObject data;
    for (const QString &key : kListKeys)
        data.insert(key, QJsonArray::fromVariantList(result.value(key).toList()));
    data.insert(QStringLiteral("monotonic"), result.value(QStringLiteral("monotonic")).toBool());
    const QString pathSets = QStringLiteral("minimalPathSets");
    if (result.contains(pathSets))
        data.insert(pathSets, QJsonArray::fromVariantList(result.value(pathSets).toList()));
    const QString status = QStringLiteral("pathSetStatus");
    if (result.contains(status))
        data.insert(status, result.value(status).toString());
    return data;
}

bool AnalysisPayload::writeAnalysisData(const QVariantMap &result, const Sink &sink, int indent)
{
    JsonStreamWriter writer(sink);
    writer.writeRaw("{\n");
    bool first = true;
    for (const Member &member : kMembers) {
        const QString key = QString::fromLatin1(member.key);
        const auto entry = result.constFind(key);
        const bool present = entry != result.cend();
        if (!present && (member.kind == Kind::OptionalList || member.kind == Kind::OptionalString))
            continue;
        if (!first)
            writer.writeRaw(",\n");
        first = false;
        writer.writeIndent(indent + 1);
        writer.writeString(key);
        writer.writeRaw(": ");
        switch (member.kind) {
        case Kind::List:
        case Kind::OptionalList:
            writer.writeVariant(present ? QVariant(entry->toList()) : QVariant(QVariantList()),
                                indent + 1);
            break;
        case Kind::Bool:
            if (present && entry->toBool())
                writer.writeRaw("true");
            else
                writer.writeRaw("false");
            break;
        case Kind::OptionalString:
            writer.writeString(entry->toString());
            break;
        }
    }
    writer.writeRaw("\n");
    writer.writeIndent(indent);
    writer.writeRaw("}");
    return writer.flush();
}

bool AnalysisPayload::writeAnalysisDocument(const QVariantMap &result, const Sink &sink)
{
    return writeAnalysisData(result, sink, 0) && sink("\n", 1);
}

bool AnalysisPayload::writeAnalysisDocument(const QVariantMap &result, QIODevice &device)
{
    return writeAnalysisDocument(result, [&device](const char *data, qsizetype size) {
        return device.write(data, size) == size;
    });
}
