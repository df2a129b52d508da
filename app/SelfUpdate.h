// The self-update subsystem's objects. The entry function creates them after the tray menu
// is visible and before it wires the server's signals, and declares them right after the
// menu, so they are destroyed before it. The update handler shows its balloons on the
// tray icon, which it does not own.
#pragma once

#include "updater/SelfUpdateWiring.h"

class QSystemTrayIcon;

class SelfUpdate
{
public:
    explicit SelfUpdate(QSystemTrayIcon *trayIcon);
    ~SelfUpdate();

    SelfUpdate(const SelfUpdate &) = delete;
    SelfUpdate &operator=(const SelfUpdate &) = delete;

private:
    SelfUpdateWiring m_wiring;
};
