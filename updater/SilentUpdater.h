// SilentUpdater: downloads an announced installer into the temporary-files folder, has it
// verified, starts it with the single argument "/S" and quits the application 1500 ms later.
// Also the update-result handler that turns a positive check into a download.
// Invariants: at most one download at a time (downloading guards it); the output file is a
// plain file name directly inside QDir::tempPath(); nothing is started that the installer
// check has refused.
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QSystemTrayIcon;
class UpdateRegistry;

class SilentUpdater : public QObject
{
    Q_OBJECT

public:
    // Decides whether a downloaded file may be started; on false it says why in reason.
    using InstallerCheck = std::function<bool(const QString &path, QString *reason)>;

    // check defaults to verifyInstaller; the tests pass one that knows their throwaway key.
    explicit SilentUpdater(QSystemTrayIcon *trayIcon, InstallerCheck check = {});
    ~SilentUpdater() override;

    void startDownload(const QString &url, const QString &version);

    // The output file name for a download address: its last path segment, fully decoded, cut
    // down to a plain name; "update" when nothing usable is left.
    static QString installerFileName(const QString &url);

private slots:
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onError(QNetworkReply::NetworkError code);

private:
    void launchInstaller();
    void resetDownload();

    QSystemTrayIcon *trayIcon;
    QNetworkAccessManager *manager;
    QFile *file = nullptr;
    QNetworkReply *reply = nullptr;
    QString filePath;
    QString version;
    bool downloading = false;
    int lastLoggedPercent = -1;
    InstallerCheck installerCheck;
};

// Acts on checkingFinished(url): logs the result and, for a newer version with a download
// address, shows the detection balloon and starts the download.
void handleUpdateResult(UpdateRegistry *registry, SilentUpdater *silentUpdater,
                        QSystemTrayIcon *trayIcon, const QString &url);
