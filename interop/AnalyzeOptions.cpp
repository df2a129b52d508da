#include "interop/AnalyzeOptions.h"

#include <QByteArray>

#include <cmath>

const char kAnalyzeUsage[] =
    "usage: quorvane-analyze [--path-sets] [--format mef|json] [--top NAME]\n"
    "                        [--mission-time HOURS] [--output REPORT.xml] FILE...\n"
    "       (FILE - reads standard input; several FILEs make one Open-PSA model)\n";

QString parseAnalyzeArguments(const QStringList &arguments, AnalyzeOptions &options)
{
    options = AnalyzeOptions();
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            options.files << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--path-sets")) {
            options.pathSets = true;
            continue;
        }
        const QStringList valued{QStringLiteral("--format"), QStringLiteral("--top"),
                                 QStringLiteral("--mission-time"), QStringLiteral("--output")};
        if (!valued.contains(argument))
            return QStringLiteral("unknown option %1").arg(argument);
        if (i + 1 >= arguments.size())
            return QStringLiteral("%1 needs a value").arg(argument);
        const QString value = arguments[++i];
        if (argument == QLatin1String("--format")) {
            if (value == QLatin1String("mef"))
                options.format = AnalyzeOptions::Format::Mef;
            else if (value == QLatin1String("json"))
                options.format = AnalyzeOptions::Format::Json;
            else
                return QStringLiteral("--format takes mef or json, not %1").arg(value);
        } else if (argument == QLatin1String("--top")) {
            options.top = value;
        } else if (argument == QLatin1String("--mission-time")) {
            bool ok = false;
            const double hours = value.toDouble(&ok);
            if (!ok || !std::isfinite(hours) || hours < 0)
                return QStringLiteral("--mission-time takes a number of hours >= 0, not %1")
                    .arg(value);
            options.missionTime = hours;
        } else {
            options.output = value;
        }
    }
    if (options.files.isEmpty())
        return QStringLiteral("no input file");
    if (options.files.count(QStringLiteral("-")) > 1)
        return QStringLiteral("standard input can be read only once");
    if (options.format == AnalyzeOptions::Format::Json) {
        if (options.files.size() > 1)
            return QStringLiteral("several files make one Open-PSA model, not JSON");
        if (!options.top.isEmpty() || options.missionTime)
            return QStringLiteral("--top and --mission-time apply to Open-PSA models");
    }
    return {};
}

AnalyzeOptions::Format detectFormat(const QByteArray &content)
{
    qsizetype i = content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < content.size() &&
           (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r'))
        ++i;
    return i < content.size() && content[i] == '<' ? AnalyzeOptions::Format::Mef
                                                   : AnalyzeOptions::Format::Json;
}
