#include "app/SelfUpdate.h"

#include <QSystemTrayIcon>

// The update objects, their manifest check and the hourly re-check are set up here.
SelfUpdate::SelfUpdate(QSystemTrayIcon *trayIcon) : m_wiring(trayIcon) {}

SelfUpdate::~SelfUpdate() = default;
