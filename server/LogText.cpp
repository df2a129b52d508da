#include "server/LogText.h"

QString LogText::bounded(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype keep = maxChars;
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…（已截断，共 %1 字符）").arg(text.size());
}
