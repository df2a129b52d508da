// The result map's list of cut sets or implicants in compact form: a shared, immutable
// front-coded stream of literal ids (SetStream), a few bytes a set instead of about two
// hundred as strings. A QVariant holding one converts to the engine's set list (a
// QVariantList of QStringLists, built on demand) and compares equal to another holding the
// same sets, so readers of the list keep working; the writers read the stream as they go and
// never build the list. QJsonValue::fromVariant does not know the type: convert with
// toList() first, as the answer's reference form does.
// Invariant: the stream never changes once wrapped; copies share it.
#pragma once

#include "analysis/SetStream.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

class CompactSetList
{
public:
    CompactSetList() = default;
    explicit CompactSetList(std::shared_ptr<const SetStream> stream);

    qsizetype size() const { return m_stream ? qsizetype(m_stream->setCount()) : 0; }
    bool isEmpty() const { return size() == 0; }
    const SetStream &stream() const;
    QVariantList toVariantList() const;

    bool operator==(const CompactSetList &other) const;
    bool operator!=(const CompactSetList &other) const { return !(*this == other); }

    // The variant holding the list; registers the type and its conversion first.
    QVariant toVariant() const;
    // The compact list a variant holds, or null when it holds something else.
    static const CompactSetList *of(const QVariant &value);
    // The stream of a variant that holds a compact list or a set list (QStringLists, or
    // anything that converts to them), shared when it is compact; literals are told apart
    // by their text in a set list, so each of its literals carries SetStream::kByText.
    static std::shared_ptr<const SetStream> streamOf(const QVariant &value);

private:
    std::shared_ptr<const SetStream> m_stream;
};

Q_DECLARE_METATYPE(CompactSetList)
