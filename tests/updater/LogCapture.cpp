// LogCapture: one active capture at a time, reached through a static pointer.
#include "LogCapture.h"

namespace {
LogCapture *active = nullptr;
}

LogCapture::LogCapture()
{
    active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active = nullptr;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : m_captured)
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    active->m_captured.append(text);
    if (type != QtDebugMsg && active->m_previous)
        active->m_previous(type, context, text);
}
