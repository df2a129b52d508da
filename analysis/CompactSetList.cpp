#include "analysis/CompactSetList.h"

#include <QHash>

#include <algorithm>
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

CompactSetList::CompactSetList(std::shared_ptr<const SetTable> table) : m_table(std::move(table))
{
}

const SetTable &CompactSetList::table() const
{
    static const SetTable empty;
    return m_table ? *m_table : empty;
}

QStringList CompactSetList::set(qsizetype i) const
{
    const SetTable &t = table();
    QStringList literals;
    literals.reserve(qsizetype(t.offsets[std::size_t(i) + 1] - t.offsets[std::size_t(i)]));
    for (quint32 k = t.offsets[std::size_t(i)]; k < t.offsets[std::size_t(i) + 1]; ++k)
        literals.append(t.literals[t.ids[k]]);
    return literals;
}

QVariantList CompactSetList::toVariantList() const
{
    QVariantList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(set(i));
    return list;
}

bool CompactSetList::operator==(const CompactSetList &other) const
{
    if (m_table == other.m_table)
        return true;
    if (size() != other.size())
        return false;
    const SetTable &a = table();
    const SetTable &b = other.table();
    for (std::size_t s = 0; s < a.setCount(); ++s) {
        if (a.offsets[s + 1] - a.offsets[s] != b.offsets[s + 1] - b.offsets[s])
            return false;
        for (quint32 k = a.offsets[s], l = b.offsets[s]; k < a.offsets[s + 1]; ++k, ++l)
            if (a.literals[a.ids[k]] != b.literals[b.ids[l]])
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

std::shared_ptr<const SetTable> CompactSetList::tableOf(const QVariant &value)
{
    if (const CompactSetList *list = of(value))
        return list->m_table ? list->m_table : std::make_shared<const SetTable>();
    auto table = std::make_shared<SetTable>();
    QHash<QString, quint32> idOf;
    table->offsets.push_back(0);
    for (const QVariant &item : value.toList()) {
        for (const QString &literal : item.toStringList()) {
            auto found = idOf.constFind(literal);
            if (found == idOf.cend()) {
                found = idOf.insert(literal, quint32(table->literals.size()));
                table->literals.push_back(literal);
                table->events.push_back(SetTable::kByText);
            }
            table->ids.push_back(*found);
        }
        table->offsets.push_back(quint32(table->ids.size()));
    }
    return table;
}
