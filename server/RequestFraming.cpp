#include "server/RequestFraming.h"

#include <QString>
#include <QStringList>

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
    : maxHeaderBytes(maxHeaderBytes), maxBodyBytes(maxBodyBytes)
{
}

RequestFraming::State RequestFraming::append(const QByteArray &bytes)
{
    if (currentState != State::Collecting)
        return currentState;
    buffer.append(bytes);

    if (headerEnd < 0) {
        const qsizetype found = buffer.indexOf(blankLine, searchFrom);
        if (found < 0) {
            if (buffer.size() > maxHeaderBytes)
                return currentState = State::HeaderTooLarge;
            searchFrom = qMax<qsizetype>(0, buffer.size() - (blankLine.size() - 1));
            return currentState;
        }
        if (found + blankLine.size() > maxHeaderBytes)
            return currentState = State::HeaderTooLarge;
        headerEnd = found;
        contentLength = parseContentLength(buffer.left(headerEnd), maxBodyBytes);
        if (contentLength.kind == ContentLength::Negative)
            return currentState = State::BadContentLength;
        if (contentLength.kind == ContentLength::TooLarge)
            return currentState = State::BodyTooLarge;
        requiredLength = headerEnd + blankLine.size() + contentLength.value;
        if (buffer.capacity() < requiredLength)
            buffer.reserve(requiredLength);
    }
    if (buffer.size() >= requiredLength)
        currentState = State::Complete;
    return currentState;
}

QByteArray RequestFraming::takeRequest()
{
    if (currentState != State::Complete)
        return {};
    // Bytes past the announced body belong to nothing: one request per connection.
    buffer.truncate(requiredLength);
    return std::exchange(buffer, QByteArray());
}

QByteArray RequestFraming::headerBlock() const
{
    return headerEnd < 0 ? buffer : buffer.left(headerEnd);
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
