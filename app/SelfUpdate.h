// The self-update subsystem's objects, where the build has self-update (QUORVANE_SELF_UPDATE:
// the vendor's Windows build; a distribution's package updates through its package manager
// and leaves it off). The entry function creates them after the tray menu is visible and
// before it wires the server's signals, and declares them right after the menu, so they are
// destroyed before it. The update handler shows its balloons on the tray icon, which it does
// not own.
#pragma once

#include <memory>

class QSystemTrayIcon;
class SelfUpdateWiring;

class SelfUpdate
{
public:
    explicit SelfUpdate(QSystemTrayIcon *trayIcon);
    ~SelfUpdate();

    SelfUpdate(const SelfUpdate &) = delete;
    SelfUpdate &operator=(const SelfUpdate &) = delete;

    // Whether this build checks for updates at all.
    static bool enabled();

private:
    std::unique_ptr<SelfUpdateWiring> m_wiring;
};
