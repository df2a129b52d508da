// SilentUpdater: the download state machine (idle / downloading), its log lines and the
// installer launch.
#include "SilentUpdater.h"

#include "InstallerVerifier.h"
#include "UpdateRegistry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace {

const char displayName[] = "澜衡计算服务";

// Names that Windows maps to devices whatever folder they are in.
bool isDeviceName(const QString &name)
{
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return device.match(stem).hasMatch();
}

} // namespace

SilentUpdater::SilentUpdater(QSystemTrayIcon *trayIcon, InstallerCheck check)
    : trayIcon(trayIcon), manager(new QNetworkAccessManager(this)),
      installerCheck(check ? std::move(check)
                           : InstallerCheck([](const QString &path, QString *reason) {
                                 return verifyInstaller(path, reason);
                             }))
{
}

SilentUpdater::~SilentUpdater() = default;

QString SilentUpdater::installerFileName(const QString &url)
{
    QString name = QUrl(url).fileName(QUrl::FullyDecoded);
    // Decoding can bring back separators of either kind; only what follows the last one is
    // a name. Names that still lead out of the folder, or to a device or a stream, are dropped.
    name = name.mid(name.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))) + 1);
    static const QRegularExpression unusable(QStringLiteral("[\\x00-\\x1f\\x7f:]"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(unusable) || isDeviceName(name))
        return QStringLiteral("update");
    return name;
}

void SilentUpdater::startDownload(const QString &url, const QString &version)
{
    if (downloading) {
        qDebug() << "[SilentUpdater] 已有下载任务在进行中，跳过";
        return;
    }
    downloading = true;
    this->version = version;
    qDebug() << "[SilentUpdater] startDownload, url:" << url;

    // QDir::tempPath() is empty when the configured folder does not exist; the name must then
    // not be taken relative to the root folder.
    const QString folder = QDir::tempPath();
    filePath = folder + QLatin1Char('/') + installerFileName(url);
    qDebug() << "[SilentUpdater] 临时文件:" << filePath;

    bool opened = false;
    if (!folder.isEmpty()) {
        QFile::remove(filePath);
        file = new QFile(filePath, this);
        // Only a file created here, readable by this user alone, is written and later started:
        // a name that could not be removed, or that someone else created again, is not reused.
        opened = file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!opened) {
        qWarning() << "[SilentUpdater] 无法创建临时文件:" << filePath;
        resetDownload();
        return;
    }

    reply = manager->get(QNetworkRequest(QUrl(url)));
    connect(reply, &QNetworkReply::readyRead, this, &SilentUpdater::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &SilentUpdater::onProgress);
    connect(reply, &QNetworkReply::finished, this, &SilentUpdater::onFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &SilentUpdater::onError);
    qDebug() << "[SilentUpdater] 开始下载...";
}

void SilentUpdater::onReadyRead()
{
    if (file && reply)
        file->write(reply->readAll());
}

void SilentUpdater::onProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    const int percent = static_cast<int>((received * 100) / total);
    if (percent / 10 != lastLoggedPercent / 10) {
        qDebug().noquote() << QStringLiteral("下载进度: %1 / %2 MB (%3%)")
                                  .arg(received / 1048576.0, 0, 'f', 1)
                                  .arg(total / 1048576.0, 0, 'f', 1)
                                  .arg(percent);
        lastLoggedPercent = percent;
    }
}

void SilentUpdater::onFinished()
{
    if (!reply || !file)
        return;
    file->close();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "[SilentUpdater] 下载失败:" << reply->errorString();
        QFile::remove(filePath);
        resetDownload();
        return;
    }
    qDebug() << "[SilentUpdater] 下载完成:" << filePath;
    launchInstaller();
    resetDownload();
}

void SilentUpdater::onError(QNetworkReply::NetworkError code)
{
    qWarning() << "[SilentUpdater] 网络错误:" << code;
    if (reply)
        qWarning() << "[SilentUpdater]" << reply->errorString();
    // Releasing the reply here leaves nothing for onFinished to do; the partly written file
    // stays until the next download of the same name removes it.
    resetDownload();
}

void SilentUpdater::resetDownload()
{
    if (file) {
        delete file;
        file = nullptr;
    }
    if (reply) {
        reply->deleteLater();
        reply = nullptr;
    }
    downloading = false;
}

void SilentUpdater::launchInstaller()
{
    QString reason;
    if (!installerCheck(filePath, &reason)) {
        qWarning() << "[SilentUpdater] 安装程序未通过签名校验，不予启动:" << filePath << reason;
        return;
    }
#ifdef Q_OS_UNIX
    // The file was created readable and writable by this user only; it may run only now that
    // it has passed the check.
    QFile::setPermissions(filePath, QFile::permissions(filePath) | QFileDevice::ExeOwner);
#endif
    if (trayIcon)
        trayIcon->showMessage(QString::fromUtf8(displayName),
                              QStringLiteral("v%1 已下载，正在安装...").arg(version),
                              QSystemTrayIcon::Information, 3000);
    QProcess::startDetached(filePath, {QStringLiteral("/S")}, QString());
    QTimer::singleShot(1500, QCoreApplication::instance(), &QCoreApplication::quit);
}

void handleUpdateResult(UpdateRegistry *registry, SilentUpdater *silentUpdater,
                        QSystemTrayIcon *trayIcon, const QString &url)
{
    const bool available = registry->updateAvailable(url);
    qDebug() << "[Updater] checkingFinished, updateAvailable:" << available;
    if (!available)
        return;

    const QString version = registry->latestVersion(url);
    const QString downloadUrl = registry->downloadUrl(url);
    qDebug() << "[Updater] 新版本:" << version << "下载地址:" << downloadUrl;
    if (downloadUrl.isEmpty()) {
        qWarning() << "[Updater] 下载地址为空，跳过更新";
        return;
    }

    if (trayIcon)
        trayIcon->showMessage(QString::fromUtf8(displayName),
                              QStringLiteral("检测到新版本 v%1，正在自动更新...").arg(version),
                              QSystemTrayIcon::Information, 3000);
    silentUpdater->startDownload(downloadUrl, version);
}
