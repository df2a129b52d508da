// SelfUpdateWiring: the host's self-update step, run after the tray menu is shown. It creates
// the SilentUpdater, configures the registry for the one manifest URL (no prompts, no download
// window, a check deadline of at most half the interval), checks at once and then once per
// interval (a build setting, one hour by default). Destroying it is the self-update part of the
// host's shut-down: first the manifest URL, then the SilentUpdater. The re-check timer belongs
// to the application object and goes with it.
#pragma once

#include <QString>

#include <memory>

class QSystemTrayIcon;
class QTimer;
class SilentUpdater;

class SelfUpdateWiring
{
public:
    // manifestUrl defaults to the product's address and intervalMs to the build's; the tests
    // point them at a local server and a short interval.
    explicit SelfUpdateWiring(QSystemTrayIcon *trayIcon,
                              const QString &manifestUrl = updateManifestUrl(),
                              int intervalMs = recheckIntervalMs());
    ~SelfUpdateWiring();
    SelfUpdateWiring(const SelfUpdateWiring &) = delete;
    SelfUpdateWiring &operator=(const SelfUpdateWiring &) = delete;

    // The web application's origin followed by "/updates.json".
    static QString updateManifestUrl();
    // QUORVANE_UPDATE_INTERVAL_SECONDS in milliseconds.
    static int recheckIntervalMs();

    QTimer *recheckTimer() const { return m_timer; }
    SilentUpdater *silentUpdater() const { return m_silentUpdater.get(); }

private:
    // Members are destroyed in reverse order: the URL goes before the SilentUpdater.
    std::unique_ptr<SilentUpdater> m_silentUpdater;
    QString m_manifestUrl;
    QTimer *m_timer;
};
