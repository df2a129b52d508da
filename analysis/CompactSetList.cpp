#include "analysis/CompactSetList.h"

#include <QHash>

#include <mutex>

namespace {

void registerCompactSetList()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<CompactSetList>();
        QMetaType::registerConverter<CompactSetList, QVariantList>(&CompactSetList::toVariantList);
    });
}

} // namespace

CompactSetList::CompactSetList(std::shared_ptr<const SetStream> stream)
    : m_stream(std::move(stream))
{
}

const SetStream &CompactSetList::stream() const
{
    static const SetStream empty;
    return m_stream ? *m_stream : empty;
}

QVariantList CompactSetList::toVariantList() const
{
    const SetStream &s = stream();
    QVariantList list;
    list.reserve(size());
    SetStream::Reader reader(s);
    while (reader.next()) {
        QStringList literals;
        literals.reserve(qsizetype(reader.size()));
        for (std::size_t i = 0; i < reader.size(); ++i)
            literals.append(s.literals[reader.ids()[i]]);
        list.append(literals);
    }
    return list;
}

bool CompactSetList::operator==(const CompactSetList &other) const
{
    if (m_stream == other.m_stream)
        return true;
    if (size() != other.size())
        return false;
    const SetStream &a = stream();
    const SetStream &b = other.stream();
    SetStream::Reader x(a), y(b);
    while (x.next() && y.next()) {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (a.literals[x.ids()[i]] != b.literals[y.ids()[i]])
                return false;
    }
    return true;
}

QVariant CompactSetList::toVariant() const
{
    registerCompactSetList();
    return QVariant::fromValue(*this);
}

const CompactSetList *CompactSetList::of(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<CompactSetList>())
        return nullptr;
    return static_cast<const CompactSetList *>(value.constData());
}

std::shared_ptr<const SetStream> CompactSetList::streamOf(const QVariant &value)
{
    if (const CompactSetList *list = of(value))
        return list->m_stream ? list->m_stream : std::make_shared<const SetStream>();
    auto stream = std::make_shared<SetStream>();
    QHash<QString, quint32> idOf;
    std::vector<quint32> ids;
    for (const QVariant &item : value.toList()) {
        ids.clear();
        for (const QString &literal : item.toStringList()) {
            auto found = idOf.constFind(literal);
            if (found == idOf.cend()) {
                found = idOf.insert(literal, quint32(stream->literals.size()));
                stream->literals.push_back(literal);
                stream->events.push_back(SetStream::kByText);
            }
            ids.push_back(*found);
        }
        stream->append(ids.data(), ids.size());
    }
    stream->finish();
    return stream;
}
