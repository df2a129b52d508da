#include "analysis/LosslessUtf8.h"

#include <QChar>

namespace {

// Index of the first lone surrogate at or after `from`, or text.size().
qsizetype nextLoneSurrogate(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (!QChar::isSurrogate(u))
            continue;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        return i;
    }
    return text.size();
}

void appendThreeBytes(std::string &out, char16_t u)
{
    out.push_back(char(0xe0 | (u >> 12)));
    out.push_back(char(0x80 | ((u >> 6) & 0x3f)));
    out.push_back(char(0x80 | (u & 0x3f)));
}

} // namespace

std::string losslessUtf8(QStringView text)
{
    std::string out;
    qsizetype done = 0;
    while (done < text.size()) {
        const qsizetype lone = nextLoneSurrogate(text, done);
        const QByteArray valid = text.mid(done, lone - done).toUtf8();
        out.append(valid.constData(), std::size_t(valid.size()));
        if (lone == text.size())
            break;
        appendThreeBytes(out, text[lone].unicode());
        done = lone + 1;
    }
    return out;
}

QString fromLosslessUtf8(std::string_view bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size()));
    auto byte = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(bytes[i])); };
    auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xc0) == 0x80; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned b = byte(i);
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            i += 1;
        } else if ((b & 0xe0) == 0xc0 && continuation(i + 1)) {
            out.append(QChar(char16_t(((b & 0x1f) << 6) | (byte(i + 1) & 0x3f))));
            i += 2;
        } else if ((b & 0xf0) == 0xe0 && continuation(i + 1) && continuation(i + 2)) {
            out.append(QChar(
                char16_t(((b & 0x0f) << 12) | ((byte(i + 1) & 0x3f) << 6) | (byte(i + 2) & 0x3f))));
            i += 3;
        } else if ((b & 0xf8) == 0xf0 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            const char32_t c = ((b & 0x07) << 18) | ((byte(i + 1) & 0x3f) << 12) |
                               ((byte(i + 2) & 0x3f) << 6) | (byte(i + 3) & 0x3f);
            out.append(QChar::highSurrogate(c));
            out.append(QChar::lowSurrogate(c));
            i += 4;
        } else {
            // Not a form losslessUtf8 writes.
            out.append(QChar::ReplacementCharacter);
            i += 1;
        }
    }
    return out;
}

QByteArray jsonTextUtf8(QStringView text)
{
    // Qt's parser reads each string through a UTF-8 decoder that drops a leading U+FEFF, so
    // one that opens a string value is escaped as well; at the very start of the text it is
    // the document's byte order mark, which the parser skips.
    auto nextEscaped = [&text](qsizetype from) {
        for (qsizetype i = from; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            if (u == 0xfeff && i > 0)
                return i;
            if (!QChar::isSurrogate(u))
                continue;
            if (!QChar::isHighSurrogate(u) || i + 1 == text.size() || !text[i + 1].isLowSurrogate())
                return i;
            ++i;
        }
        return text.size();
    };
    qsizetype next = nextEscaped(0);
    if (next == text.size())
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() + 16);
    qsizetype done = 0;
    while (true) {
        out.append(text.mid(done, next - done).toUtf8());
        if (next == text.size())
            return out;
        // After an odd run of backslashes the character is escaped, and the parser reads an
        // unknown escape as the character itself: the written backslash starts its escape.
        qsizetype backslashes = 0;
        while (next - backslashes > 0 && text[next - backslashes - 1] == QLatin1Char('\\'))
            ++backslashes;
        out.append(backslashes % 2 == 1 ? "u" : "\\u");
        out.append(QByteArray::number(text[next].unicode(), 16));
        done = next + 1;
        next = nextEscaped(done);
    }
}
