// Updater: checks one update manifest URL. It fetches the manifest, reads the entry of its
// platform, stores what the entry announces and decides with isNewerVersion whether that is
// newer than the running module; a version that is not well formed (VersionRules.h) counts as no
// update and is logged only in part. At most one check is in flight: a check asked for while one
// runs is dropped, and the running one reports. A manifest larger than the build's bound, a
// transfer that stalls longer than the transfer timeout, or a check (its redirects included)
// that has not ended within the check deadline, however steadily its bytes come, ends as a
// failure, so the next check is never kept waiting longer than that. Every
// completed reply ends in exactly one checkingFinished (a reply that only reports a redirect ends
// in a new request instead); a failed check clears updateAvailable and leaves the other results as
// they were. When its notification flags ask for it, the result is shown (update offer or
// up-to-date notice) before checkingFinished, and an accepted offer opens the browser or starts the
// owned download window.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "updater/VersionRules.h"

class Downloader;
class QNetworkReply;

class Updater : public QObject
{
    Q_OBJECT

public:
    // The default for setTransferTimeout: a manifest or download that sends nothing for this
    // long has failed.
    static constexpr int defaultTransferTimeoutMs = 60000;
    // The default for setCheckDeadline: a whole check, from its request to its last byte.
    static constexpr int defaultCheckDeadlineMs = 30000;
    // The largest manifest read, in bytes; larger ones fail the check.
    static qint64 manifestLimit();

    Updater();
    ~Updater() override;

    // How long a manifest transfer may go without a byte before it fails.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    int transferTimeout() const { return m_transferTimeoutMs; }
    // How long a check may take in all; applies from the next check on.
    void setCheckDeadline(int milliseconds) { m_checkDeadline.setInterval(milliseconds); }
    int checkDeadline() const { return m_checkDeadline.interval(); }

    QString url() const { return m_url; }
    QString userAgent() const { return m_userAgent; }
    bool customAppcast() const { return m_customAppcast; }
    bool notifyOnUpdate() const { return m_notifyOnUpdate; }
    bool notifyOnFinish() const { return m_notifyOnFinish; }
    bool updateAvailable() const { return m_updateAvailable; }
    bool downloaderEnabled() const { return m_downloaderEnabled; }
    bool mandatoryUpdate() const { return m_mandatoryUpdate; }
    QString openUrl() const { return m_openUrl; }
    QString platformKey() const { return m_platformKey; }
    QString changelog() const { return m_changelog; }
    QString moduleName() const { return m_moduleName; }
    QString downloadUrl() const { return m_downloadUrl; }
    QString moduleVersion() const { return m_moduleVersion; }
    QString latestVersion() const { return m_latestVersion; }
    QString downloadUserName() const { return m_downloadUserName; }
    QString downloadPassword() const { return m_downloadPassword; }

signals:
    void checkingFinished(const QString &url);
    void downloadFinished(const QString &url, const QString &filepath);
    void appcastDownloaded(const QString &url, const QByteArray &data);

public slots:
    void checkForUpdates();
    void setUrl(const QString &url);
    void setModuleName(const QString &name);
    void setNotifyOnUpdate(bool notify);
    void setNotifyOnFinish(bool notify);
    void setUserAgentString(const QString &agent);
    void setModuleVersion(const QString &version);
    void setDownloaderEnabled(bool enabled);
    void setDownloadDir(const QString &dir);
    void setPlatformKey(const QString &platformKey);
    void setUseCustomAppcast(bool customAppcast);
    void setUseCustomInstallProcedures(bool custom);
    void setMandatoryUpdate(bool mandatory_update);
    void setDownloadUserName(const QString &user_name);
    void setDownloadPassword(const QString &password);

private slots:
    void onReply(QNetworkReply *reply);
    void setUpdateAvailable(bool available);

private:
    void finishCheck(bool available);
    void readManifest(const QByteArray &body);
    // Takes what the running check has received; aborts it beyond manifestLimit().
    void collectBody();
    void refuseOversized(QNetworkReply *reply, qint64 size);
    void onCheckDeadline();

    QString m_url;
    QString m_userAgent;
    bool m_customAppcast = false;
    bool m_notifyOnUpdate = true;
    bool m_notifyOnFinish = false;
    bool m_updateAvailable = false;
    bool m_downloaderEnabled = true;
    bool m_mandatoryUpdate = false;
    QString m_openUrl;
    QString m_platformKey = QStringLiteral("windows");
    QString m_changelog;
    QString m_moduleName;
    QString m_downloadUrl;
    QString m_moduleVersion;
    QString m_latestVersion;
    QString m_downloadUserName;
    QString m_downloadPassword;
    // Owned; a window without parent, hidden until an accepted update offer starts it.
    Downloader *m_downloader;
    QNetworkAccessManager m_manager;
    int m_transferTimeoutMs = defaultTransferTimeoutMs;
    // Runs from the start of a check to its end; not restarted for the check's redirects.
    QTimer m_checkDeadline;
    // The check in flight, its body so far, and whether it was stopped for its size.
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_oversized = false;
};
