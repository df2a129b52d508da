#include "analysis/AnalysisPayload.h"

#include "analysis/JsonStreamWriter.h"

#include <QIODevice>
#include <QJsonArray>

#include <iterator>
#include <optional>
#include <utility>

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
    OptionalString,
    OptionalMap
};
struct Member
{
    const char *key;
    Kind kind;
};

// The members in the order a QJsonObject keeps them (ascending key order).
constexpr Member kMembers[] = {
    {"criticalityImportance", Kind::List},   {"cutSetSummary", Kind::OptionalMap},
    {"eventProbabilities", Kind::List},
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
    const QString summary = QStringLiteral("cutSetSummary");
    if (result.contains(summary))
        data.insert(summary, QJsonObject::fromVariantMap(result.value(summary).toMap()));
    return data;
}

struct AnalysisPayload::Stream::State
{
    enum class Phase
    {
        Open,
        Member,
        ListItems,
        Done
    };

    // Pulled: each flush appends to `target`.
    State(QVariantMap result, int indent, Release release)
        : map(std::move(result)), indent(indent), release(release),
          writer(
              [this](const char *data, qsizetype size) {
                  target->append(data, size);
                  return true;
              },
              kPieceSize)
    {
    }
    // Pushed: the writer hands its chunks straight to `sink`.
    State(QVariantMap result, int indent, const Sink &sink)
        : map(std::move(result)), indent(indent), release(Release::Keep), writer(sink)
    {
    }

    // One member's head and scalar value, one list element, or one closing bracket.
    void step();
    void startMember();

    static constexpr qsizetype kPieceSize = 64 * 1024;

    QVariantMap map;
    const int indent;
    const Release release;
    QByteArray *target = nullptr;
    JsonStreamWriter writer;
    Phase phase = Phase::Open;
    std::size_t member = 0; // index into kMembers of the next member to write
    bool first = true;
    QVariantList list; // the top-level list being written
    // Or the compact set list being written, with its literals' JSON lines.
    CompactSetList compact;
    std::optional<SetStream::Reader> reader;
    JsonStreamWriter::SetLines lines;
    bool compactList = false;
    qsizetype item = 0;
    bool releaseItems = false;
};

void AnalysisPayload::Stream::State::startMember()
{
    while (member < std::size(kMembers)) {
        const Member &m = kMembers[member];
        const QString key = QString::fromLatin1(m.key);
        const auto entry = map.find(key);
        const bool present = entry != map.end();
        if (!present && m.kind != Kind::List && m.kind != Kind::Bool) {
            ++member;
            continue;
        }
        if (!first)
            writer.writeRaw(",\n");
        first = false;
        writer.writeIndent(indent + 1);
        writer.writeString(key);
        writer.writeRaw(": ");
        switch (m.kind) {
        case Kind::List:
        case Kind::OptionalList:
            if (const CompactSetList *c = present ? CompactSetList::of(*entry) : nullptr) {
                compact = *c;
                compactList = true;
                lines = JsonStreamWriter::setLines(compact.stream(), indent + 2);
                reader.emplace(compact.stream());
                // The stream's copy keeps the list until it is written.
                if (release == Release::Written)
                    map.erase(entry);
                writer.writeRaw("[\n");
                item = 0;
                phase = Phase::ListItems;
                return;
            }
            list = present ? entry->toList() : QVariantList();
            if (present && release == Release::Written) {
                // Without the map's reference the list is ours alone unless a caller kept one.
                map.erase(entry);
                releaseItems = list.isDetached();
            }
            writer.writeRaw("[\n");
            item = 0;
            phase = Phase::ListItems;
            return;
        case Kind::Bool:
            if (present && entry->toBool())
                writer.writeRaw("true");
            else
                writer.writeRaw("false");
            break;
        case Kind::OptionalString:
            writer.writeString(entry->toString());
            break;
        case Kind::OptionalMap:
            writer.writeVariant(QVariant(entry->toMap()), indent + 1);
            break;
        }
        ++member;
        return;
    }
    writer.writeRaw("\n");
    writer.writeIndent(indent);
    writer.writeRaw("}");
    phase = Phase::Done;
}

void AnalysisPayload::Stream::State::step()
{
    switch (phase) {
    case Phase::Open:
        writer.writeRaw("{\n");
        phase = Phase::Member;
        return;
    case Phase::Member:
        startMember();
        return;
    case Phase::ListItems:
        if (compactList && item < compact.size() && reader->next()) {
            writer.writeIndent(indent + 2);
            writer.writeSet(reader->ids(), reader->size(), lines);
            writer.writeRaw(item + 1 < compact.size() ? ",\n" : "\n",
                            item + 1 < compact.size() ? 2 : 1);
            ++item;
            return;
        }
        if (!compactList && item < list.size()) {
            writer.writeIndent(indent + 2);
            writer.writeVariant(list.at(item), indent + 2);
            if (item + 1 < list.size())
                writer.writeRaw(",\n");
            else
                writer.writeRaw("\n");
            if (releaseItems)
                list[item] = QVariant();
            ++item;
            return;
        }
        writer.writeIndent(indent + 1);
        writer.writeRaw("]");
        list = QVariantList();
        reader.reset();
        compact = CompactSetList();
        lines = JsonStreamWriter::SetLines();
        compactList = false;
        releaseItems = false;
        ++member;
        phase = Phase::Member;
        return;
    case Phase::Done:
        return;
    }
}

AnalysisPayload::Stream::Stream(QVariantMap result, int indent, Release release)
    : m_state(std::make_unique<State>(std::move(result), indent, release))
{
}

AnalysisPayload::Stream::~Stream() = default;

bool AnalysisPayload::Stream::atEnd() const
{
    return m_state->phase == State::Phase::Done;
}

bool AnalysisPayload::Stream::next(QByteArray &out, qsizetype size)
{
    State &s = *m_state;
    if (s.phase == State::Phase::Done)
        return false;
    s.target = &out;
    const qsizetype start = out.size();
    while (s.phase != State::Phase::Done && out.size() - start + s.writer.pending() < size)
        s.step();
    s.writer.flush();
    s.target = nullptr;
    return true;
}

bool AnalysisPayload::writeAnalysisData(const QVariantMap &result, const Sink &sink, int indent)
{
    Stream::State state(result, indent, sink);
    while (state.phase != Stream::State::Phase::Done && state.writer.ok())
        state.step();
    return state.writer.flush();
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
