#include "interop/XmlNames.h"

namespace {

struct Range
{
    char16_t first;
    char16_t last;
};

// Letters that may start a name (and stand anywhere in it).
constexpr Range kLetters[] = {
    {u'A', u'Z'},     {u'_', u'_'},     {u'a', u'z'},     {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x00FF}, {0x0100, 0x0131}, {0x0134, 0x013E}, {0x0141, 0x0148}, {0x014A, 0x017E},
    {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217}, {0x0250, 0x02A8},
    {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE},
    {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481}, {0x3007, 0x3007},
    {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
};

// Characters that may follow the first one: digits, '-', '.', and the extenders (the
// middle dot, the ideographic iteration mark, the kana length and iteration marks).
constexpr Range kFollowers[] = {
    {u'-', u'.'},     {u'0', u'9'},     {0x00B7, 0x00B7}, {0x3005, 0x3005},
    {0x3031, 0x3035}, {0x309D, 0x309E}, {0x30FC, 0x30FE},
};

template <std::size_t N> bool inRanges(const Range (&ranges)[N], char16_t c)
{
    for (const Range &range : ranges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Whether name[at] starts "_xHHHH_".
bool escapeAt(const QString &name, qsizetype at)
{
    if (at + 7 > name.size() || name[at] != u'_' || name[at + 1] != u'x' || name[at + 6] != u'_')
        return false;
    for (qsizetype i = at + 2; i < at + 6; ++i)
        if (!isHex(name[i]))
            return false;
    return true;
}

bool keeps(const QString &name, qsizetype at)
{
    const char16_t c = name[at].unicode();
    if (c == u'_')
        return !escapeAt(name, at);
    return inRanges(kLetters, c) || (at > 0 && inRanges(kFollowers, c));
}

} // namespace

namespace xml_names {

bool isPlain(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (!keeps(name, i))
            return false;
    return true;
}

QString encode(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("_x_");
    QString encoded;
    encoded.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (keeps(name, i))
            encoded += name[i];
        else
            encoded += QLatin1String("_x") +
                       QString::number(name[i].unicode(), 16).toUpper().rightJustified(4, u'0') +
                       QLatin1Char('_');
    }
    return encoded;
}

QString decode(const QString &encoded)
{
    if (encoded == QLatin1String("_x_"))
        return {};
    QString name;
    name.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (escapeAt(encoded, i)) {
            name += QChar(char16_t(encoded.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 6;
        } else {
            name += encoded[i];
        }
    }
    return name;
}

} // namespace xml_names
