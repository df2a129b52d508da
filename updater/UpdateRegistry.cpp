// UpdateRegistry: lookup by exact URL text, signal relays, and the process-exit teardown.
#include "updater/UpdateRegistry.h"

#include "updater/Updater.h"

#include <QCoreApplication>

#include <mutex>

namespace {
UpdateRegistry *registryInstance = nullptr;
std::mutex creation;
} // namespace

UpdateRegistry *UpdateRegistry::instance()
{
    const std::lock_guard<std::mutex> guard(creation);
    if (!registryInstance) {
        registryInstance = new UpdateRegistry;
        // Torn down while the application object still exists, so the Updaters and their
        // network managers are destroyed in an orderly way rather than after main returns.
        qAddPostRoutine(&UpdateRegistry::destroyInstance);
    }
    return registryInstance;
}

void UpdateRegistry::destroyInstance()
{
    delete registryInstance;
    registryInstance = nullptr;
}

UpdateRegistry::UpdateRegistry() = default;

// No event loop runs any more at process exit, so a deferred deletion of the Updaters would
// never happen; they are deleted here directly.
UpdateRegistry::~UpdateRegistry()
{
    m_urls.clear();
    qDeleteAll(m_updaters);
    m_updaters.clear();
}

Updater *UpdateRegistry::updaterFor(const QString &url)
{
    qsizetype index = m_urls.indexOf(url);
    if (index < 0) {
        auto *updater = new Updater;
        updater->setUrl(url);
        m_urls.append(url);
        m_updaters.append(updater);
        connect(updater, &Updater::checkingFinished, this, &UpdateRegistry::checkingFinished);
        connect(updater, &Updater::downloadFinished, this, &UpdateRegistry::downloadFinished);
        connect(updater, &Updater::appcastDownloaded, this, &UpdateRegistry::appcastDownloaded);
        index = m_urls.size() - 1;
    }
    return m_updaters.at(index);
}

const Updater *UpdateRegistry::registered(const QString &url) const
{
    const qsizetype index = m_urls.indexOf(url);
    return index < 0 ? nullptr : m_updaters.at(index);
}

QString UpdateRegistry::downloadUrl(const QString &url)
{
    return updaterFor(url)->downloadUrl();
}

QString UpdateRegistry::latestVersion(const QString &url)
{
    return updaterFor(url)->latestVersion();
}

bool UpdateRegistry::updateAvailable(const QString &url)
{
    return updaterFor(url)->updateAvailable();
}

void UpdateRegistry::checkForUpdates(const QString &url)
{
    updaterFor(url)->checkForUpdates();
}

void UpdateRegistry::setDownloadDir(const QString &url, const QString &dir)
{
    updaterFor(url)->setDownloadDir(dir);
}

void UpdateRegistry::setModuleName(const QString &url, const QString &name)
{
    updaterFor(url)->setModuleName(name);
}

void UpdateRegistry::setNotifyOnUpdate(const QString &url, bool notify)
{
    updaterFor(url)->setNotifyOnUpdate(notify);
}

void UpdateRegistry::setNotifyOnFinish(const QString &url, bool notify)
{
    updaterFor(url)->setNotifyOnFinish(notify);
}

void UpdateRegistry::setPlatformKey(const QString &url, const QString &platform)
{
    updaterFor(url)->setPlatformKey(platform);
}

void UpdateRegistry::setModuleVersion(const QString &url, const QString &version)
{
    updaterFor(url)->setModuleVersion(version);
}

void UpdateRegistry::setDownloaderEnabled(const QString &url, bool enabled)
{
    updaterFor(url)->setDownloaderEnabled(enabled);
}

void UpdateRegistry::setUserAgentString(const QString &url, const QString &agent)
{
    updaterFor(url)->setUserAgentString(agent);
}

void UpdateRegistry::setUseCustomAppcast(const QString &url, bool customAppcast)
{
    updaterFor(url)->setUseCustomAppcast(customAppcast);
}

void UpdateRegistry::setUseCustomInstallProcedures(const QString &url, bool custom)
{
    updaterFor(url)->setUseCustomInstallProcedures(custom);
}

void UpdateRegistry::setMandatoryUpdate(const QString &url, bool mandatory_update)
{
    updaterFor(url)->setMandatoryUpdate(mandatory_update);
}

void UpdateRegistry::setDownloadUserName(const QString &url, const QString &userName)
{
    updaterFor(url)->setDownloadUserName(userName);
}

void UpdateRegistry::setDownloadPassword(const QString &url, const QString &password)
{
    updaterFor(url)->setDownloadPassword(password);
}

void UpdateRegistry::setCheckDeadline(const QString &url, int milliseconds)
{
    updaterFor(url)->setCheckDeadline(milliseconds);
}
