// Tells the log when the desktop has no tray host to show the service's icon in: once when
// the watch starts without one, and again when a host appears (the tray icon then embeds
// itself). Whether a host exists is asked through a function, every `intervalMs` while there
// is none and not at all once there is, so that a test drives it without a desktop.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class TrayHostWatch : public QObject
{
    Q_OBJECT

public:
    // Asking an X server costs a round trip: every two seconds is quick enough for a user who
    // starts a tray host by hand.
    static constexpr int DefaultIntervalMs = 2000;

    explicit TrayHostWatch(std::function<bool()> hostExists, int intervalMs = DefaultIntervalMs,
                           QObject *parent = nullptr);

signals:
    void hostAppeared();

private:
    std::function<bool()> m_hostExists;
    QTimer m_poll;
};
