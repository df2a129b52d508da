// Downloader: the interactive download window. It fetches one update file into the download
// folder while showing progress, sizes and the remaining time, then offers to run it.
// Invariants: every name the file gets (from the caller, the address or the server) is a plain
// file name inside the download folder and never a device name; no text shown or logged
// carries the user information of the download address; nothing is started that has not
// passed verifyInstaller and been signed as the announced release, newer than the running one
// (the rule of the silent update); no more than the installer bound is downloaded.
#pragma once

#include <QDir>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAuthenticator;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace Ui {
class Downloader;
}

class Downloader : public QWidget
{
    Q_OBJECT

public:
    // Decides whether a downloaded file may be opened; on false it says why in reason, on true
    // it gives the release version the signature vouches for.
    using InstallerCheck =
        std::function<bool(const QString &path, QString *reason, QString *version)>;
    // The current time in seconds since 1970-01-01 UTC, truncated to 32 bits.
    using Clock = std::function<quint32()>;

    explicit Downloader(QWidget *parent = nullptr);
    ~Downloader() override;

    void setDownloadDir(const QString &dir);
    // The check defaults to verifyInstaller; the tests pass one that knows their throwaway key.
    void setInstallerCheck(const InstallerCheck &check);
    // The clock the remaining time is estimated with; the system clock by default.
    void setClock(const Clock &clock);
    // The largest update downloaded, in bytes; the build's bound by default. A larger one, by
    // its announced length or by what has arrived, fails the download.
    void setInstallerLimit(qint64 bytes);
    // The release the update announces and the one running; a file is opened only when it is
    // signed as announced, and announced is newer than running. Both empty at first, so that
    // nothing is opened before they are set.
    void setReleaseVersions(const QString &announced, const QString &running);

    // The name a downloaded update is stored under: a plain file name ending in .exe or .msi.
    static QString updateFileName(const QString &file);
    // The file name a Content-Disposition value announces, or an empty text when it names none.
    static QString contentDispositionFileName(const QByteArray &value);
    // The progress label for received of total bytes.
    static QString sizesText(qint64 received, qint64 total);
    // The time label after elapsed seconds; empty while no second has passed.
    static QString timeRemainingText(qint64 received, qint64 total, quint32 elapsed);

signals:
    void downloadFinished(const QString &url, const QString &filepath);

public slots:
    void setUrlId(const QString &url);
    void startDownload(const QUrl &url);
    void setFileName(const QString &name);
    void setUserAgentString(const QString &agent);
    void setUseCustomInstallProcedures(bool custom);
    void setMandatoryUpdate(bool mandatory_update);

private slots:
    void finished();
    void metaDataChanged();
    bool openDownload();
    void installUpdate();
    void cancelDownload();
    void saveFile(qint64 received, qint64 total);
    void calculateSizes(qint64 received, qint64 total);
    void updateProgress(qint64 received, qint64 total);
    void calculateTimeRemaining(qint64 received, qint64 total);
    void authenticate(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    void refuseIfOversized(qint64 size);

    QString m_urlId;
    quint32 m_startTime = 0;
    QDir m_downloadDir;
    QString m_fileName;
    Ui::Downloader *m_ui;
    QNetworkReply *m_reply = nullptr;
    QString m_userAgent;
    bool m_useCustomProcedures = false;
    bool m_mandatoryUpdate = false;
    QNetworkAccessManager *m_manager;
    QFile *m_file = nullptr;
    QString m_filePath;
    InstallerCheck m_installerCheck;
    Clock m_clock;
    qint64 m_installerLimit;
    bool m_oversized = false;
    QString m_announcedVersion;
    QString m_runningVersion;
};
