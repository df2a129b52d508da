// DeviceNames: the part before the first dot, without trailing blanks, is what Windows compares.
#include "updater/DeviceNames.h"

#include <QRegularExpression>

bool isDeviceName(const QString &name)
{
    static const QRegularExpression device(
        QStringLiteral(
            "^(con|prn|aux|nul|conin\\$|conout\\$|(com|lpt)[0-9\\x{b9}\\x{b2}\\x{b3}])$"),
        QRegularExpression::CaseInsensitiveOption);
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    return device.match(stem).hasMatch();
}
