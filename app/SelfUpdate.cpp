#include "app/SelfUpdate.h"
#include "quorvane/BuildSettings.h"
#include "updater/SelfUpdateWiring.h"

#include <QDebug>
#include <QSystemTrayIcon>

bool SelfUpdate::enabled()
{
    return QUORVANE_SELF_UPDATE != 0;
}

// The update objects, their manifest check and the re-check timer are set up here.
SelfUpdate::SelfUpdate(QSystemTrayIcon *trayIcon)
{
    if (!enabled()) {
        qDebug() << "此版本不自动更新，更新由系统的软件包管理负责";
        return;
    }
    m_wiring = std::make_unique<SelfUpdateWiring>(trayIcon);
}

SelfUpdate::~SelfUpdate() = default;
