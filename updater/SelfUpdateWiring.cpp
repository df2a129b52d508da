// SelfUpdateWiring: the start-up steps of the self-update subsystem, in their fixed order.
#include "SelfUpdateWiring.h"

#include "SilentUpdater.h"
#include "UpdateRegistry.h"
#include "quorvane/BuildSettings.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
constexpr int recheckIntervalMs = 3600000;
}

QString SelfUpdateWiring::updateManifestUrl()
{
    return QStringLiteral(QUORVANE_WEBAPP_ORIGIN "/updates.json");
}

SelfUpdateWiring::SelfUpdateWiring(QSystemTrayIcon *trayIcon, const QString &manifestUrl)
    : silentUpdater(std::make_unique<SilentUpdater>(trayIcon)), manifestUrl(manifestUrl)
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    registry->setModuleName(manifestUrl, QString::fromUtf8("澜衡计算服务"));
    registry->setNotifyOnUpdate(manifestUrl, false);
    registry->setNotifyOnFinish(manifestUrl, false);
    registry->setDownloaderEnabled(manifestUrl, false);

    SilentUpdater *updater = silentUpdater.get();
    QObject::connect(
        registry, &UpdateRegistry::checkingFinished, updater,
        [registry, updater, trayIcon](const QString &url) {
            handleUpdateResult(registry, updater, trayIcon, url);
        },
        Qt::DirectConnection);

    registry->checkForUpdates(manifestUrl);

    timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, registry,
                     [registry, url = manifestUrl] { registry->checkForUpdates(url); });
    timer->start(recheckIntervalMs);
}

SelfUpdateWiring::~SelfUpdateWiring() = default;
