// SelfUpdateWiring: the start-up steps of the self-update subsystem, in their fixed order.
#include "updater/SelfUpdateWiring.h"

#include "quorvane/BuildSettings.h"
#include "updater/SilentUpdater.h"
#include "updater/UpdateRegistry.h"
#include "updater/Updater.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

static_assert(QUORVANE_UPDATE_INTERVAL_SECONDS >= 1 && QUORVANE_UPDATE_INTERVAL_SECONDS <= 2147483,
              "the interval must fit a timer in milliseconds");

int SelfUpdateWiring::recheckIntervalMs()
{
    return QUORVANE_UPDATE_INTERVAL_SECONDS * 1000;
}

QString SelfUpdateWiring::updateManifestUrl()
{
    return QStringLiteral(QUORVANE_WEBAPP_ORIGIN "/updates.json");
}

SelfUpdateWiring::SelfUpdateWiring(QSystemTrayIcon *trayIcon, const QString &manifestUrl,
                                   int intervalMs)
    : m_silentUpdater(std::make_unique<SilentUpdater>(trayIcon)), m_manifestUrl(manifestUrl)
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    registry->setModuleName(manifestUrl, QString::fromUtf8("澜衡计算服务"));
    registry->setNotifyOnUpdate(manifestUrl, false);
    registry->setNotifyOnFinish(manifestUrl, false);
    registry->setDownloaderEnabled(manifestUrl, false);
    // A check that has ended when the next is due never makes the timer's check a no-op, even
    // when the timer fires late.
    registry->setCheckDeadline(
        manifestUrl, std::max(1, std::min(Updater::defaultCheckDeadlineMs, intervalMs / 2)));

    SilentUpdater *updater = m_silentUpdater.get();
    QObject::connect(
        registry, &UpdateRegistry::checkingFinished, updater,
        [registry, updater, trayIcon](const QString &url) {
            handleUpdateResult(registry, updater, trayIcon, url);
        },
        Qt::DirectConnection);

    registry->checkForUpdates(manifestUrl);

    m_timer = new QTimer(QCoreApplication::instance());
    QObject::connect(m_timer, &QTimer::timeout, registry,
                     [registry, url = m_manifestUrl] { registry->checkForUpdates(url); });
    m_timer->start(intervalMs);
}

SelfUpdateWiring::~SelfUpdateWiring() = default;
