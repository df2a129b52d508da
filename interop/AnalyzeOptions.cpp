#include "interop/AnalyzeOptions.h"

#include <QByteArray>

#include <cmath>

const char kAnalyzeUsage[] =
    "usage: quorvane-analyze [--path-sets] [--format mef|json] [--top NAME]\n"
    "                        [--mission-time HOURS] [-l N | --limit-order N] [--cut-off P]\n"
    "                        [--no-cut-sets] [--ccf] [--output REPORT.xml [--report-only]\n"
    "                        [--prime-implicants] [--uncertainty [--num-trials N]\n"
    "                        [--num-quantiles N] [--num-bins N] [--seed N]]\n"
    "                        [--time-step HOURS [--sil]]] [--quiet | --progress] FILE...\n"
    "       quorvane-analyze --validate [--ccf] [--top NAME] [--mission-time HOURS] FILE...\n"
    "       quorvane-analyze --help | --version\n"
    "       (FILE - reads standard input; several FILEs make one Open-PSA model)\n";

const char kAnalyzeHelp[] =
    "Analyses a fault tree (an editor JSON document or an Open-PSA model) exactly with\n"
    "binary decision diagrams and writes the answer as indented JSON on standard output.\n"
    "\n"
    "  --path-sets            also the minimal path sets (coherent trees, at most 10000)\n"
    "  --format mef|json      read the input as an Open-PSA model or an editor document\n"
    "                         (by default read off the content)\n"
    "  --top NAME             the top gate of an Open-PSA model\n"
    "  --mission-time HOURS   the model's system mission time (default 8760)\n"
    "  -l, --limit-order N    only cut sets (implicants) of at most N events\n"
    "  --cut-off P            only cut sets (implicants) of probability P or more\n"
    "  --no-cut-sets          the probabilities and importance without the list of cut\n"
    "                         sets, which may not fit into memory\n"
    "  --ccf                  expand the model's common-cause groups into independent and\n"
    "                         common-cause events (without it each member keeps the\n"
    "                         group's total probability)\n"
    "  --validate             read and check the model, report every problem with its file\n"
    "                         and line, analyse nothing\n"
    "  --output REPORT.xml    also write an Open-PSA report ('-': on standard output, in\n"
    "                         place of the JSON)\n"
    "  --report-only          write the report alone, no JSON\n"
    "In the report (they need --output):\n"
    "  --prime-implicants     the true prime implicants of a non-coherent tree instead of\n"
    "                         the answer's implicants\n"
    "  --uncertainty          Monte Carlo over the model's deviates: mean, standard\n"
    "                         deviation, error factor, quantiles, histogram\n"
    "  --num-trials N         trials (default 1000)\n"
    "  --num-quantiles N      quantiles (default 20)\n"
    "  --num-bins N           bins of the histogram (default 20)\n"
    "  --seed N               seed of the random numbers (default 0); the same seed gives\n"
    "                         the same report on every machine\n"
    "  --time-step HOURS      the probability at every time step up to the mission time\n"
    "  --sil                  the safety integrity levels (PFD and PFH averages and the\n"
    "                         time in each band) over those steps\n"
    "  --quiet                no progress on standard error (shown by default when it is\n"
    "                         a terminal)\n"
    "  --progress             progress on standard error even when it is no terminal\n"
    "  --help, --version      this text, the version\n"
    "\n"
    "Options that take a value also take it after '=' (--top=NAME), -l also attached (-l6).\n"
    "Without -l, --cut-off and --no-cut-sets the answer is the complete, exact one.\n"
    "Exit status: 0 success, 1 analysis failure or report not written, 2 bad usage,\n"
    "unreadable input or a model that cannot be represented.\n";

namespace {

constexpr int kMaxCount = 100000000;
constexpr double kDefaultMissionTime = 8760;
constexpr double kMaxTimeSteps = 1000000;

// The option's canonical long name for -l, else the argument up to any "=".
QString optionName(const QString &argument)
{
    if (argument.startsWith(QLatin1String("-l")))
        return QStringLiteral("--limit-order");
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return equals < 0 ? argument : argument.left(equals);
}

} // namespace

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
        struct Flag
        {
            const char *name;
            bool AnalyzeOptions::*field;
        };
        static const Flag flags[] = {
            {"--help", &AnalyzeOptions::help},
            {"-h", &AnalyzeOptions::help},
            {"--version", &AnalyzeOptions::version},
            {"--path-sets", &AnalyzeOptions::pathSets},
            {"--no-cut-sets", &AnalyzeOptions::noCutSets},
            {"--report-only", &AnalyzeOptions::reportOnly},
            {"--ccf", &AnalyzeOptions::ccf},
            {"--validate", &AnalyzeOptions::validate},
            {"--prime-implicants", &AnalyzeOptions::primeImplicants},
            {"--uncertainty", &AnalyzeOptions::uncertainty},
            {"--sil", &AnalyzeOptions::sil},
        };
        bool flag = false;
        for (const Flag &f : flags)
            if (argument == QLatin1String(f.name)) {
                options.*f.field = true;
                flag = true;
            }
        if (flag)
            continue;
        if (argument == QLatin1String("--quiet") || argument == QLatin1String("--progress")) {
            options.progress = argument == QLatin1String("--quiet") ? AnalyzeOptions::Progress::Off
                                                                    : AnalyzeOptions::Progress::On;
            continue;
        }

        const QString name = optionName(argument);
        const QStringList valued{
            QStringLiteral("--format"),       QStringLiteral("--top"),
            QStringLiteral("--mission-time"), QStringLiteral("--output"),
            QStringLiteral("--limit-order"),  QStringLiteral("--cut-off"),
            QStringLiteral("--num-trials"),   QStringLiteral("--num-quantiles"),
            QStringLiteral("--num-bins"),     QStringLiteral("--seed"),
            QStringLiteral("--time-step")};
        if (!valued.contains(name))
            return QStringLiteral("unknown option %1").arg(argument);
        QString value;
        if (argument.startsWith(QLatin1String("-l")) && argument.size() > 2) {
            value = argument.mid(2);
        } else if (name.size() < argument.size()) {
            value = argument.mid(name.size() + 1);
            if (value.isEmpty())
                return QStringLiteral("%1 needs a value").arg(name);
        } else {
            if (i + 1 >= arguments.size())
                return QStringLiteral("%1 needs a value").arg(argument);
            value = arguments[++i];
        }

        if (name == QLatin1String("--format")) {
            if (value == QLatin1String("mef"))
                options.format = AnalyzeOptions::Format::Mef;
            else if (value == QLatin1String("json"))
                options.format = AnalyzeOptions::Format::Json;
            else
                return QStringLiteral("--format takes mef or json, not %1").arg(value);
        } else if (name == QLatin1String("--top")) {
            options.top = value;
        } else if (name == QLatin1String("--mission-time")) {
            bool ok = false;
            const double hours = value.toDouble(&ok);
            if (!ok || !std::isfinite(hours) || hours < 0)
                return QStringLiteral("--mission-time takes a number of hours >= 0, not %1")
                    .arg(value);
            options.missionTime = hours;
        } else if (name == QLatin1String("--limit-order")) {
            bool ok = false;
            const int order = value.toInt(&ok);
            if (!ok || order < 0)
                return QStringLiteral("--limit-order takes a whole number >= 0, not %1").arg(value);
            options.limitOrder = order;
        } else if (name == QLatin1String("--cut-off")) {
            bool ok = false;
            const double cutOff = value.toDouble(&ok);
            if (!ok || !(cutOff >= 0 && cutOff <= 1))
                return QStringLiteral("--cut-off takes a probability from 0 to 1, not %1")
                    .arg(value);
            options.cutOff = cutOff;
        } else if (name == QLatin1String("--num-trials") ||
                   name == QLatin1String("--num-quantiles") ||
                   name == QLatin1String("--num-bins")) {
            bool ok = false;
            const int count = value.toInt(&ok);
            if (!ok || count < 1 || count > kMaxCount)
                return QStringLiteral("%1 takes a whole number from 1 to %2, not %3")
                    .arg(name)
                    .arg(kMaxCount)
                    .arg(value);
            (name == QLatin1String("--num-trials")      ? options.trials
             : name == QLatin1String("--num-quantiles") ? options.quantiles
                                                        : options.bins) = count;
        } else if (name == QLatin1String("--seed")) {
            bool ok = false;
            const quint64 seed = value.toULongLong(&ok);
            if (!ok || value.startsWith(QLatin1Char('-')) || value.startsWith(QLatin1Char('+')))
                return QStringLiteral("--seed takes a whole number >= 0, not %1").arg(value);
            options.seed = seed;
        } else if (name == QLatin1String("--time-step")) {
            bool ok = false;
            const double hours = value.toDouble(&ok);
            if (!ok || !std::isfinite(hours) || hours <= 0)
                return QStringLiteral("--time-step takes a number of hours > 0, not %1").arg(value);
            options.timeStep = hours;
        } else {
            options.output = value;
        }
    }
    if (options.help || options.version)
        return {};
    if (options.files.isEmpty())
        return QStringLiteral("no input file");
    if (options.files.count(QStringLiteral("-")) > 1)
        return QStringLiteral("standard input can be read only once");
    if (options.reportOnly && options.output.isEmpty())
        return QStringLiteral("--report-only needs --output");
    if (options.validate && !options.output.isEmpty())
        return QStringLiteral("--validate analyses nothing and writes no report");
    if ((options.trials || options.quantiles || options.bins || options.seed) &&
        !options.uncertainty)
        return QStringLiteral("--num-trials, --num-quantiles, --num-bins and --seed apply to "
                              "--uncertainty");
    if (options.sil && !options.timeStep)
        return QStringLiteral("--sil needs --time-step");
    if (options.output.isEmpty() && !options.validate &&
        (options.primeImplicants || options.uncertainty || options.timeStep))
        return QStringLiteral("--prime-implicants, --uncertainty, --time-step and --sil write "
                              "into the report: give --output");
    if (options.timeStep &&
        options.missionTime.value_or(kDefaultMissionTime) / *options.timeStep > kMaxTimeSteps)
        return QStringLiteral("--time-step %1 makes more than %2 steps up to the mission time")
            .arg(*options.timeStep)
            .arg(qint64(kMaxTimeSteps));
    if (options.format == AnalyzeOptions::Format::Json) {
        if (options.files.size() > 1)
            return QStringLiteral("several files make one Open-PSA model, not JSON");
        if (!options.top.isEmpty() || options.missionTime)
            return QStringLiteral("--top and --mission-time apply to Open-PSA models");
        if (const QString only = openPsaOnly(options); !only.isEmpty())
            return only + QStringLiteral(" applies to Open-PSA models");
    }
    return {};
}

QString openPsaOnly(const AnalyzeOptions &options)
{
    if (options.ccf)
        return QStringLiteral("--ccf");
    if (options.validate)
        return QStringLiteral("--validate");
    if (options.uncertainty)
        return QStringLiteral("--uncertainty");
    if (options.timeStep)
        return QStringLiteral("--time-step");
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
