// quorvane-analyze [--path-sets] FILE: runs one analysis of a fault tree document (FILE "-"
// reads standard input) and writes the answer's "data" object as indented JSON on standard
// output, streamed, so the answer is never held twice. Exit codes: 0 success, 1 analysis
// failure (its message on standard error), 2 bad usage or unreadable input.
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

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

int usage()
{
    std::fputs("usage: quorvane-analyze [--path-sets] FILE   (FILE - reads standard input)\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);

    QStringList args = app.arguments().mid(1);
    bool pathSets = false;
    if (!args.isEmpty() && args.first() == QLatin1String("--path-sets")) {
        pathSets = true;
        args.removeFirst();
    }
    if (args.size() != 1 ||
        (args.first().startsWith(QLatin1Char('-')) && args.first() != QLatin1String("-")))
        return usage();

    QVariantMap result;
    {
        QFile input;
        const bool opened =
            args.first() == QLatin1String("-")
                ? input.open(stdin, QIODevice::ReadOnly)
                : (input.setFileName(args.first()), input.open(QIODevice::ReadOnly));
        if (!opened) {
            std::fprintf(stderr, "quorvane-analyze: cannot read %s: %s\n",
                         qUtf8Printable(args.first()), qUtf8Printable(input.errorString()));
            return 2;
        }
        const QString document = QString::fromUtf8(input.readAll());
        FaultTreeAnalyzer analyzer;
        result = analyzer.analyze(document, pathSets);
    }
    const auto error = result.constFind(QStringLiteral("error"));
    if (error != result.cend()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error->toString()));
        return 1;
    }

    QFile output;
    if (!output.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !AnalysisPayload::writeAnalysisDocument(result, output) || !output.flush()) {
        std::fputs("quorvane-analyze: cannot write the result\n", stderr);
        return 1;
    }
    // A large result takes a while to free, and the process ends anyway.
    std::_Exit(0);
}
