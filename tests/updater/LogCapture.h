// LogCapture: records every Qt log line while it exists. Debug lines are only recorded;
// warnings and worse also reach the previous handler, so QTest::ignoreMessage keeps working
// and unexpected warnings stay visible.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const { return m_captured; }
    QStringList linesStartingWith(const QString &prefix) const;
    int count(const QString &line) const { return int(m_captured.count(line)); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QStringList m_captured;
    QtMessageHandler m_previous;
};
