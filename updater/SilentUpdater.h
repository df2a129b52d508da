// SilentUpdater: downloads an announced installer into a private folder of its own under the
// temporary-files folder, has it verified on a worker thread, starts it with the single
// argument "/S" and quits the application after the quit delay (1500 ms).
// Also the update-result handler that turns a positive check into a download.
// Invariants: at most one download or verification at a time (downloading guards both); the
// output file is a plain file name directly inside the private folder, which is created
// owner-only for this process, so no other file of the temporary-files folder is ever removed
// or written; a download that announces or reaches more than the installer bound is stopped
// and its file removed; a transfer that sends nothing for the transfer timeout, or falls behind
// the download pace (DownloadPace.h), fails; nothing is started that the installer check has
// refused, nor a file whose signed version is not the announced one or not newer than the running
// one. The private folder holds at most the file of the download in progress: a file whose
// download failed, was stopped or refused is removed when that check ends.
#pragma once

#include "updater/DownloadPace.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QFile;
class QLockFile;
class QNetworkAccessManager;
class QSystemTrayIcon;
class QTemporaryDir;
class QThread;
class UpdateRegistry;

class SilentUpdater : public QObject
{
    Q_OBJECT

public:
    // Decides whether a downloaded file may be started; on false it says why in reason, on
    // true it gives the release version the signature vouches for. Runs on a worker thread.
    using InstallerCheck =
        std::function<bool(const QString &path, QString *reason, QString *version)>;

    static constexpr int defaultQuitDelayMs = 1500;
    // The largest installer downloaded, in bytes (a build setting).
    static qint64 defaultInstallerLimit();
    // Names of the private download folders under the temporary-files folder begin with this.
    static QString folderPrefix();

    // check defaults to verifyInstaller; the tests pass one that knows their throwaway key.
    // Removes the private folders that earlier runs left behind.
    explicit SilentUpdater(QSystemTrayIcon *trayIcon, InstallerCheck check = {});
    ~SilentUpdater() override;

    void startDownload(const QString &url, const QString &version);

    // The output file name for a download address: its last path segment, fully decoded, cut
    // down to a plain name of at most 100 bytes (shortFileName); "update" when nothing usable
    // is left.
    static QString installerFileName(const QString &url);
    // Removes, inside tempFolder, the private folders of processes that no longer run.
    static void removeLeftovers(const QString &tempFolder);

    // This process's private download folder; empty while it cannot be created.
    QString downloadFolder() const;
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    void setInstallerLimit(qint64 bytes) { m_installerLimit = bytes; }
    // Applies from the next download on.
    void setDownloadPace(const DownloadPace &pace) { m_pace = pace; }
    void setQuitDelay(int milliseconds) { m_quitTimer.setInterval(milliseconds); }
    // Started once an installer has been launched; its timeout quits the application.
    const QTimer &quitTimer() const { return m_quitTimer; }

private slots:
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onError(QNetworkReply::NetworkError code);

private:
    bool ensureFolder();
    void refuseOversized(qint64 size);
    void checkPace();
    // Stops the running download and removes its file.
    void abandonDownload();
    void launchInstaller();
    void onVerified(bool trusted, const QString &reason, const QString &signedVersion);
    void resetDownload();

    QSystemTrayIcon *m_trayIcon;
    QNetworkAccessManager *m_manager;
    QFile *m_file = nullptr;
    QNetworkReply *m_reply = nullptr;
    QString m_filePath;
    QString m_version;
    bool m_downloading = false;
    int m_lastLoggedPercent = -1;
    InstallerCheck m_installerCheck;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QLockFile> m_folderLock;
    QPointer<QThread> m_verifier;
    QTimer m_quitTimer;
    int m_transferTimeoutMs;
    qint64 m_installerLimit;
    DownloadPace m_pace;
    QElapsedTimer m_downloadClock;
    QTimer m_paceTimer;
    qint64 m_announcedSize = -1;
};

// Acts on checkingFinished(url): logs the result and, for a newer version with a download
// address, shows the detection balloon and starts the download.
void handleUpdateResult(UpdateRegistry *registry, SilentUpdater *silentUpdater,
                        QSystemTrayIcon *trayIcon, const QString &url);
