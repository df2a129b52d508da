// ToolRun: runs a program as a user runs it from the command line tests (quorvane-analyze,
// or a peer tool run side by side): arguments, standard input, the exit code and both
// output channels. A run that crashes, cannot start or outlasts its bounded wait reports
// exit code -1, so no test mistakes it for a clean exit.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runProgram(const QString &program, const QStringList &arguments,
                          const QByteArray &input = {}, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    const bool clean = finished && process.exitStatus() == QProcess::NormalExit;
    return {clean ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

#ifdef QUORVANE_ANALYZE_PATH
// quorvane-analyze of this build.
inline ToolRun runTool(const QStringList &arguments, const QByteArray &input = {})
{
    return runProgram(QStringLiteral(QUORVANE_ANALYZE_PATH), arguments, input);
}
#endif
