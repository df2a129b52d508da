// SelfUpdateWiring: the host's self-update step, run after the tray menu is shown. It creates
// the SilentUpdater, configures the registry for the one manifest URL (no prompts, no download
// window), checks at once and then every hour. Destroying it is the self-update part of the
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
    // manifestUrl defaults to the product's address; the tests point it at a local server.
    explicit SelfUpdateWiring(QSystemTrayIcon *trayIcon,
                              const QString &manifestUrl = updateManifestUrl());
    ~SelfUpdateWiring();
    SelfUpdateWiring(const SelfUpdateWiring &) = delete;
    SelfUpdateWiring &operator=(const SelfUpdateWiring &) = delete;

    // The web application's origin followed by "/updates.json".
    static QString updateManifestUrl();

    QTimer *recheckTimer() const { return m_timer; }
    SilentUpdater *silentUpdater() const { return m_silentUpdater.get(); }

private:
    // Members are destroyed in reverse order: the URL goes before the SilentUpdater.
    std::unique_ptr<SilentUpdater> m_silentUpdater;
    QString m_manifestUrl;
    QTimer *m_timer;
};
