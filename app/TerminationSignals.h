// Ends the event loop on SIGTERM, SIGINT and SIGHUP, so that a service manager, a terminal or
// a test stops the application through its normal shut-down (server stopped, lock file
// removed). The handler only writes a byte to a pipe; the event loop reads it and quits.
// Does nothing on platforms without these signals.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    QSocketNotifier *m_notifier = nullptr;
};
