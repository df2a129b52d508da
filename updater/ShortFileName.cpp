// ShortFileName: counts UTF-8 bytes per code point, so a surrogate pair is kept or cut whole.
#include "updater/ShortFileName.h"

namespace {

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of text that takes at most bytes bytes of UTF-8.
QString cutToBytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t unit = text.at(i).unicode();
        qsizetype units = 1;
        qsizetype size = 3;
        if (unit < 0x80)
            size = 1;
        else if (unit < 0x800)
            size = 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                 text.at(i + 1).isLowSurrogate()) {
            units = 2;
            size = 4;
        }
        if (used + size > bytes)
            break;
        used += size;
        i += units;
    }
    return text.left(i);
}

} // namespace

QString shortFileName(const QString &name)
{
    if (utf8Length(name) <= maxFileNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (utf8Length(extension) > maxExtensionBytes)
        extension.clear();
    const QString stem = name.left(name.size() - extension.size());
    return cutToBytes(stem, maxFileNameBytes - utf8Length(extension)) + extension;
}
