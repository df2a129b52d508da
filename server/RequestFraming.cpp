#include "server/RequestFraming.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {
const QByteArray blankLine = QByteArrayLiteral("\r\n\r\n");

bool isDigitString(const QString &text)
{
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}
} // namespace

RequestFraming::RequestFraming(qsizetype maxHeaderBytes, qint64 maxBodyBytes)
    : m_maxHeaderBytes(maxHeaderBytes), m_maxBodyBytes(maxBodyBytes)
{
}

RequestFraming::State RequestFraming::append(const QByteArray &bytes)
{
    if (m_state != State::Collecting)
        return m_state;
    if (const qsizetype grown = growthFor(bytes.size()); grown > 0)
        m_buffer.reserve(grown);
    m_buffer.append(bytes);

    if (m_headerEnd < 0) {
        const qsizetype found = m_buffer.indexOf(blankLine, m_searchFrom);
        if (found < 0) {
            if (m_buffer.size() > m_maxHeaderBytes)
                return m_state = State::HeaderTooLarge;
            m_searchFrom = qMax<qsizetype>(0, m_buffer.size() - (blankLine.size() - 1));
            return m_state;
        }
        if (found + blankLine.size() > m_maxHeaderBytes)
            return m_state = State::HeaderTooLarge;
        m_headerEnd = found;
        m_contentLength = parseContentLength(m_buffer.left(m_headerEnd), m_maxBodyBytes);
        if (m_contentLength.kind == ContentLength::Negative)
            return m_state = State::BadContentLength;
        if (m_contentLength.kind == ContentLength::TooLarge)
            return m_state = State::BodyTooLarge;
        m_requiredLength = m_headerEnd + blankLine.size() + m_contentLength.value;
    }
    if (m_buffer.size() >= m_requiredLength)
        m_state = State::Complete;
    return m_state;
}

qsizetype RequestFraming::growthFor(qsizetype incoming) const
{
    if (m_state != State::Collecting)
        return 0;
    const qsizetype needed = m_buffer.size() + incoming;
    if (needed <= m_buffer.capacity())
        return 0;
    // Doubling keeps the copying linear in the request; the announced length, once known, is
    // only a ceiling, never reserved ahead of the bytes.
    qsizetype grown = std::max(needed, 2 * m_buffer.capacity());
    if (m_headerEnd >= 0)
        grown = std::min(grown, std::max<qsizetype>(needed, m_requiredLength));
    return grown;
}

QByteArray RequestFraming::takeRequest()
{
    if (m_state != State::Complete)
        return {};
    // Bytes past the announced body belong to nothing: one request per connection.
    m_buffer.truncate(m_requiredLength);
    return std::exchange(m_buffer, QByteArray());
}

QByteArray RequestFraming::headerBlock() const
{
    return m_headerEnd < 0 ? m_buffer : m_buffer.left(m_headerEnd);
}

RequestFraming::ContentLength RequestFraming::parseContentLength(const QByteArray &headerBlock,
                                                                 qint64 maxBodyBytes)
{
    static const QString name = QStringLiteral("Content-Length:");
    const QStringList lines = QString::fromUtf8(headerBlock).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (!line.startsWith(name, Qt::CaseInsensitive))
            continue;
        const QString text = line.mid(name.size()).trimmed();
        ContentLength result;
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        if (ok) {
            result.value = value;
            if (value < 0)
                result.kind = ContentLength::Negative;
            else if (value > maxBodyBytes)
                result.kind = ContentLength::TooLarge;
        } else if (isDigitString(text)) {
            result.kind = text.startsWith(u'-') ? ContentLength::Negative : ContentLength::TooLarge;
        }
        return result;
    }
    return {};
}
