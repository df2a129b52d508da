// Start-up step 12: the self-update subsystem's objects, created after the tray menu is
// visible and before the server's signals are wired, destroyed before the menu (the entry
// function declares this right after it). The update handler shows its balloons on the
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
    SelfUpdateWiring wiring;
};
