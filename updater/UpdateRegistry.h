// UpdateRegistry: the process-wide registry of update checkers, one Updater per manifest URL.
// Callers address an Updater only through its URL string; every slot and getter creates the
// Updater on first mention. The URL list and the Updater list grow in step (entry i of one
// belongs to entry i of the other) and shrink only when the registry is destroyed. GUI thread
// only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Updater;

class UpdateRegistry : public QObject
{
    Q_OBJECT

public:
    static UpdateRegistry *instance();

    QString downloadUrl(const QString &url);
    QString latestVersion(const QString &url);
    bool updateAvailable(const QString &url);
    // The Updater filed under url, to read its settings; null when url was never mentioned.
    const Updater *registered(const QString &url) const;

signals:
    void checkingFinished(const QString &url);
    void appcastDownloaded(const QString &url, const QByteArray &data);
    void downloadFinished(const QString &url, const QString &filepath);

public slots:
    void checkForUpdates(const QString &url);
    void setDownloadDir(const QString &url, const QString &dir);
    void setModuleName(const QString &url, const QString &name);
    void setNotifyOnUpdate(const QString &url, bool notify);
    void setNotifyOnFinish(const QString &url, bool notify);
    void setPlatformKey(const QString &url, const QString &platform);
    void setModuleVersion(const QString &url, const QString &version);
    void setDownloaderEnabled(const QString &url, bool enabled);
    void setUserAgentString(const QString &url, const QString &agent);
    void setUseCustomAppcast(const QString &url, bool customAppcast);
    void setUseCustomInstallProcedures(const QString &url, bool custom);
    void setMandatoryUpdate(const QString &url, bool mandatory_update);
    void setDownloadUserName(const QString &url, const QString &userName);
    void setDownloadPassword(const QString &url, const QString &password);
    // How long one check may take in all (Updater::setCheckDeadline).
    void setCheckDeadline(const QString &url, int milliseconds);

private:
    UpdateRegistry();
    ~UpdateRegistry() override;
    static void destroyInstance();

    Updater *updaterFor(const QString &url);

    QStringList m_urls;
    QList<Updater *> m_updaters;
};
