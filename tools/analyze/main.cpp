// quorvane-analyze [options] FILE...: runs one analysis of a fault tree, given as the
// editor's JSON document or as an Open-PSA model (one or several files, FILE "-" reads
// standard input), and writes the answer's "data" object as indented JSON on standard
// output, streamed, so the answer is never held twice; --output also writes an Open-PSA
// report (into standard output instead of the answer for "-"). The report's target is
// checked before the analysis starts, so a long run does not end in a report that cannot be
// written. Exit codes: 0 success, 1 analysis failure or an output that cannot be written
// (the message on standard error), 2 bad usage, unreadable input or a model the analysis
// cannot represent.
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "interop/AnalyzeOptions.h"
#include "interop/EditorDocumentSummary.h"
#include "interop/MefError.h"
#include "interop/MefTranslator.h"
#include "interop/OpenPsaReport.h"
#include "interop/OutputTarget.h"
#include "interop/ReportBuilder.h"
#include "quorvane/BuildSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <unistd.h>

namespace {

// The engine's progress lines are for the service's log; here standard error carries only
// warnings (such as an unsupported gate) and the failure message.
void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    if (type == QtFatalMsg)
        std::abort();
}

int usage(const QString &reason = {})
{
    std::fputs(kAnalyzeUsage, stderr);
    if (!reason.isEmpty())
        std::fprintf(stderr, "quorvane-analyze: %s\n", qUtf8Printable(reason));
    return 2;
}

// Progress on standard error: the phase, the diagram's nodes, the products counted and the
// time since the start. On a terminal one line is rewritten in place, at most ten times a
// second; elsewhere each phase gets a line, and a long phase one a second. A phase's last
// report is shown before the next phase's first, so that the count it ended with (the
// family's size, the products listed) is always seen.
class ProgressLine
{
public:
    ProgressLine() : m_terminal(isatty(STDERR_FILENO)) { m_clock.start(); }

    void show(const AnalysisProgress &p)
    {
        const qint64 now = m_clock.elapsed();
        const bool newPhase = p.phase != m_phase || !m_shown;
        if (newPhase && m_pending)
            print(*m_pending, m_pendingTime);
        m_pending.reset();
        if (!newPhase && now - m_last < (m_terminal ? 100 : 1000)) {
            m_pending = p;
            m_pendingTime = now;
            return;
        }
        print(p, now);
    }

    void finish()
    {
        if (m_pending)
            print(*m_pending, m_pendingTime);
        m_pending.reset();
        if (m_terminal && m_shown)
            std::fputs("\n", stderr);
        m_shown = false;
    }

private:
    static QString phaseName(AnalysisProgress::Phase phase)
    {
        switch (phase) {
        case AnalysisProgress::Phase::Reading:
            return QStringLiteral("reading");
        case AnalysisProgress::Phase::Encoding:
            return QStringLiteral("encoding");
        case AnalysisProgress::Phase::Family:
            return QStringLiteral("cut sets");
        case AnalysisProgress::Phase::Listing:
            return QStringLiteral("listing");
        case AnalysisProgress::Phase::Quantities:
            return QStringLiteral("quantities");
        case AnalysisProgress::Phase::PathSets:
            return QStringLiteral("path sets");
        case AnalysisProgress::Phase::Done:
            return QStringLiteral("done");
        }
        return {};
    }

    void print(const AnalysisProgress &p, qint64 at)
    {
        m_last = at;
        m_phase = p.phase;
        m_shown = true;
        QString line = QStringLiteral("%1 s  %2  %3 nodes")
                           .arg(double(at) / 1000.0, 7, 'f', 1)
                           .arg(phaseName(p.phase), -10)
                           .arg(p.diagramNodes);
        if (p.products != 0)
            line += QStringLiteral("  %1 products").arg(p.products);
        if (m_terminal)
            std::fprintf(stderr, "\r%-72s", qUtf8Printable(line));
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        std::fflush(stderr);
    }

    QElapsedTimer m_clock;
    const bool m_terminal;
    std::optional<AnalysisProgress> m_pending; // the last report not shown yet
    qint64 m_pendingTime = 0;
    AnalysisProgress::Phase m_phase = AnalysisProgress::Phase::Reading;
    qint64 m_last = 0;
    bool m_shown = false;
};

bool readInput(const QString &name, QByteArray &content, QString &error)
{
    QFile input;
    const bool opened = name == QLatin1String("-")
                            ? input.open(stdin, QIODevice::ReadOnly)
                            : (input.setFileName(name), input.open(QIODevice::ReadOnly));
    if (!opened) {
        error = input.errorString();
        return false;
    }
    content = input.readAll();
    return true;
}

// Every line of the message gets the program's name, as every problem of a model does.
int failWith(const QString &message, int code)
{
    for (const QString &line : message.split(QLatin1Char('\n')))
        std::fprintf(stderr, "quorvane-analyze: %s\n", qUtf8Printable(line));
    return code;
}

MefOptions mefOptionsOf(const AnalyzeOptions &options)
{
    MefOptions mefOptions;
    mefOptions.top = options.top;
    mefOptions.missionTime = options.missionTime.value_or(mefOptions.missionTime);
    mefOptions.ccf = options.ccf;
    return mefOptions;
}

// --validate: every problem of the model on standard error, or a summary of what it holds.
int validate(const QList<MefInput> &inputs, const AnalyzeOptions &options)
{
    const MefValidation validation = MefTranslator::validate(inputs, mefOptionsOf(options));
    if (!validation.problems.isEmpty())
        return failWith(validation.problems.join(QLatin1Char('\n')), 2);
    std::printf("The model is valid. Fault trees: %d, gates: %d, basic events: %d, house "
                "events: %d, parameters: %d, common-cause groups: %d.\n",
                validation.faultTrees, validation.gates, validation.basicEvents,
                validation.houseEvents, validation.parameters, validation.ccfGroups);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);
    // A reader that goes away (a pipe closed early) is a write error with its own message,
    // not a silent end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    AnalyzeOptions options;
    if (const QString reason = parseAnalyzeArguments(app.arguments().mid(1), options);
        !reason.isEmpty())
        return usage(reason);
    if (options.help) {
        std::fputs(kAnalyzeUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kAnalyzeHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quorvane-analyze %s\n", QUORVANE_VERSION);
        return 0;
    }

    QList<MefInput> inputs;
    for (const QString &name : options.files) {
        MefInput input{name == QLatin1String("-") ? QStringLiteral("<stdin>") : name, {}};
        QString error;
        const bool read = readInput(name, input.content, error);
        // Several files are only ever parts of one model: a part that cannot be read or is
        // no model makes the command line wrong, unless the format was named.
        if (options.files.size() > 1 && options.format == AnalyzeOptions::Format::Detect &&
            (!read || detectFormat(input.content) != AnalyzeOptions::Format::Mef))
            return usage(
                QStringLiteral("%1 is no Open-PSA model; several files make one").arg(name));
        if (!read) {
            std::fprintf(stderr, "quorvane-analyze: cannot read %s: %s\n", qUtf8Printable(name),
                         qUtf8Printable(error));
            return 2;
        }
        inputs.append(input);
    }
    const bool mef = options.format == AnalyzeOptions::Format::Mef ||
                     (options.format == AnalyzeOptions::Format::Detect &&
                      detectFormat(inputs.front().content) == AnalyzeOptions::Format::Mef);
    if (!mef && (!options.top.isEmpty() || options.missionTime))
        return usage(QStringLiteral("--top and --mission-time apply to Open-PSA models"));
    if (const QString only = openPsaOnly(options); !mef && !only.isEmpty())
        return usage(only + QStringLiteral(" applies to Open-PSA models"));
    if (options.validate)
        return validate(inputs, options);

    OutputTarget report;
    if (!options.output.isEmpty() && !report.open(options.output))
        return failWith(report.errorString(), 1);

    ReportSettings context;
    context.primeImplicants = options.primeImplicants;
    context.timeStep = options.timeStep;
    context.sil = options.sil;
    if (options.uncertainty) {
        ReportSettings::Uncertainty uncertainty;
        uncertainty.trials = options.trials.value_or(uncertainty.trials);
        uncertainty.quantiles = options.quantiles.value_or(uncertainty.quantiles);
        uncertainty.bins = options.bins.value_or(uncertainty.bins);
        uncertainty.seed = options.seed.value_or(uncertainty.seed);
        context.uncertainty = uncertainty;
    }
    std::shared_ptr<MefQuantities> quantities;
    FaultTreeAnalyzer analyzer;
    analyzer.keepTop = !options.output.isEmpty();
    QVariantMap result;
    {
        QString document;
        if (mef) {
            const MefOptions mefOptions = mefOptionsOf(options);
            MefTranslation translation;
            try {
                translation = MefTranslator::translate(inputs, mefOptions);
            } catch (const MefError &error) {
                return failWith(error.message(), 2);
            }
            document = QString::fromUtf8(translation.document);
            context.top = translation.top;
            context.missionTime = mefOptions.missionTime;
            context.gates = translation.gates;
            context.basicEvents = translation.basicEvents;
            context.houseEvents = translation.houseEvents;
            context.ccfGroups = translation.ccfGroups;
            context.faultTrees = translation.faultTrees;
            context.ccfEvents = translation.ccfEvents;
            quantities = translation.quantities;
        } else {
            document = QString::fromUtf8(inputs.front().content);
            if (!options.output.isEmpty()) {
                const EditorDocumentSummary summary =
                    EditorDocumentSummary::of(inputs.front().content);
                context.top = summary.top;
                context.gates = summary.gates;
                context.basicEvents = summary.basicEvents;
            }
        }
        inputs.clear();
        AnalysisOptions analysis;
        analysis.includePathSets = options.pathSets;
        analysis.truncation.limitOrder = options.limitOrder;
        analysis.truncation.cutOff = options.cutOff;
        if (options.noCutSets)
            analysis.includeCutSets = false;
        ProgressLine progress;
        if (options.progress == AnalyzeOptions::Progress::On ||
            (options.progress == AnalyzeOptions::Progress::Auto && isatty(STDERR_FILENO)))
            analysis.progress = [&progress](const AnalysisProgress &p) { progress.show(p); };
        result = analyzer.analyze(document, analysis);
        progress.finish();
    }
    const auto error = result.constFind(QStringLiteral("error"));
    if (error != result.cend()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error->toString()));
        return 1;
    }

    if (!options.output.isEmpty()) {
        OpenPsaReportData data;
        try {
            data = ReportBuilder::build(analyzer, result, context, quantities.get());
        } catch (const std::exception &e) {
            return failWith(QString::fromUtf8(e.what()), 1);
        }
        data.software = QStringLiteral("Quorvane Desktop");
        data.version = QStringLiteral(QUORVANE_VERSION);
        // A write error leaves the device refusing the rest; commit() reports the first one.
        if (!report.commit(OpenPsaReport::write(data, report.device())))
            return failWith(report.errorString(), 1);
        if (report.isStandardOutput())
            std::_Exit(0);
    }

    if (options.reportOnly)
        std::_Exit(0);
    OutputTarget output;
    if (!output.open(QStringLiteral("-")) ||
        !output.commit(AnalysisPayload::writeAnalysisDocument(result, output.device())))
        return failWith(output.errorString(), 1);
    // A large result takes a while to free, and the process ends anyway.
    std::_Exit(0);
}
