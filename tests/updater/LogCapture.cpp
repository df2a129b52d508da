// LogCapture: one active capture at a time, reached through a static pointer.
#include "LogCapture.h"

namespace {
LogCapture *active = nullptr;
}

LogCapture::LogCapture()
{
    active = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : captured)
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    active->captured.append(text);
    if (type != QtDebugMsg && active->previous)
        active->previous(type, context, text);
}
