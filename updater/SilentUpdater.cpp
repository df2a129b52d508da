// SilentUpdater: the download state machine (idle / downloading / verifying), its log lines,
// the private download folder and the installer launch.
#include "updater/SilentUpdater.h"

#include "updater/DeviceNames.h"
#include "updater/InstallerVerifier.h"
#include "updater/LoggedUrl.h"
#include "updater/ShortFileName.h"
#include "updater/UpdateRegistry.h"
#include "updater/Updater.h"
#include "updater/VersionRules.h"

#include "quorvane/BuildSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <climits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char displayName[] = "澜衡计算服务";
// Held inside the private folder for the life of the process; a folder whose lock can be
// taken belongs to a process that has ended.
const char folderLockName[] = ".owner.lock";
// A folder without its lock is only taken for a leftover once it is this old: the process that
// made it may not have locked it yet.
constexpr qint64 unlockedLeftoverAgeSecs = 600;
constexpr qint64 readAheadBytes = 1 << 20;

} // namespace

qint64 SilentUpdater::defaultInstallerLimit()
{
    return qint64(QUORVANE_INSTALLER_MAX_BYTES);
}

QString SilentUpdater::folderPrefix()
{
    return QStringLiteral("QuorvaneUpdate-");
}

SilentUpdater::SilentUpdater(QSystemTrayIcon *trayIcon, InstallerCheck check)
    : m_trayIcon(trayIcon), m_manager(new QNetworkAccessManager(this)),
      m_installerCheck(
          check ? std::move(check)
                : InstallerCheck([](const QString &path, QString *reason, QString *version) {
                      return verifyInstaller(path, reason, version);
                  })),
      m_transferTimeoutMs(Updater::defaultTransferTimeoutMs),
      m_installerLimit(defaultInstallerLimit())
{
    m_quitTimer.setSingleShot(true);
    m_quitTimer.setTimerType(Qt::PreciseTimer);
    m_quitTimer.setInterval(defaultQuitDelayMs);
    connect(&m_quitTimer, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &SilentUpdater::checkPace);
    removeLeftovers(QDir::tempPath());
    ensureFolder();
}

SilentUpdater::~SilentUpdater()
{
    // The verification reads the file and posts its result to this object.
    if (m_verifier)
        m_verifier->wait();
    if (m_reply)
        m_reply->disconnect(this);
    delete m_file;
    m_folderLock.reset();
}

void SilentUpdater::removeLeftovers(const QString &tempFolder)
{
    if (tempFolder.isEmpty())
        return;
    const QFileInfoList entries =
        QDir(tempFolder)
            .entryInfoList({folderPrefix() + QLatin1Char('*')},
                           QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // Only real folders of this user; a link is not followed.
        if (entry.isSymLink())
            continue;
#ifdef Q_OS_UNIX
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        const QString lockPath = entry.absoluteFilePath() + QLatin1Char('/') + folderLockName;
        if (QFileInfo::exists(lockPath)) {
            QLockFile lock(lockPath);
            // Only a lock whose process has ended counts as stale, however old it is.
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0))
                continue;
            lock.unlock();
        } else if (entry.lastModified().secsTo(QDateTime::currentDateTime()) <
                   unlockedLeftoverAgeSecs) {
            continue;
        }
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

bool SilentUpdater::ensureFolder()
{
    if (m_folder && m_folder->isValid() && QFileInfo(m_folder->path()).isDir())
        return true;
    m_folderLock.reset();
    m_folder.reset();
    const QString temp = QDir::tempPath();
    // QDir::tempPath() is empty when the configured folder does not exist; the folder must then
    // not be made relative to the root folder.
    if (temp.isEmpty())
        return false;
    // Created readable, writable and searchable by this user only.
    auto folder = std::make_unique<QTemporaryDir>(temp + QLatin1Char('/') + folderPrefix() +
                                                  QStringLiteral("XXXXXX"));
    if (!folder->isValid())
        return false;
    auto lock = std::make_unique<QLockFile>(folder->filePath(QLatin1String(folderLockName)));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_folder = std::move(folder);
    m_folderLock = std::move(lock);
    return true;
}

QString SilentUpdater::downloadFolder() const
{
    return m_folder && m_folder->isValid() ? m_folder->path() : QString();
}

QString SilentUpdater::installerFileName(const QString &url)
{
    QString name = QUrl(url).fileName(QUrl::FullyDecoded);
    // Decoding can bring back separators of either kind; only what follows the last one is
    // a name. Names that still lead out of the folder, or to a device or a stream, are dropped,
    // and so is the name of the folder's own lock. A long name is cut first, so that what is
    // checked is what is created.
    name = name.mid(name.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))) + 1);
    static const QRegularExpression unusable(QStringLiteral("[\\x00-\\x1f\\x7f:]"));
    name = shortFileName(name);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(unusable) || isDeviceName(name) ||
        name.compare(QLatin1String(folderLockName), Qt::CaseInsensitive) == 0)
        return QStringLiteral("update");
    return name;
}

void SilentUpdater::startDownload(const QString &url, const QString &version)
{
    if (m_downloading) {
        qDebug() << "[SilentUpdater] 已有下载任务在进行中，跳过";
        return;
    }
    m_downloading = true;
    m_version = version;
    qDebug() << "[SilentUpdater] startDownload, url:" << loggedUrl(url);

    const bool haveFolder = ensureFolder();
    m_filePath = (haveFolder ? m_folder->path() : QDir::tempPath()) + QLatin1Char('/') +
                 installerFileName(url);
    qDebug() << "[SilentUpdater] 临时文件:" << m_filePath;

    bool opened = false;
    if (haveFolder) {
        QFile::remove(m_filePath);
        m_file = new QFile(m_filePath, this);
        // Only a file created here, readable by this user alone, is written and later started.
        opened = m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!opened) {
        qWarning() << "[SilentUpdater] 无法创建临时文件:" << m_filePath;
        resetDownload();
        return;
    }

    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_manager->get(request);
    // The network layer reads ahead only this far, so memory stays small however fast the
    // server sends and however slow the disk is.
    m_reply->setReadBufferSize(readAheadBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        if (length.toLongLong() > m_installerLimit)
            refuseOversized(length.toLongLong());
        else
            m_announcedSize = length.toLongLong();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &SilentUpdater::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &SilentUpdater::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &SilentUpdater::onFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &SilentUpdater::onError);
    m_announcedSize = -1;
    m_downloadClock.start();
    m_paceTimer.start(int(std::min<qint64>(m_pace.deadlineMs(0, -1), INT_MAX)));
    qDebug() << "[SilentUpdater] 开始下载...";
}

void SilentUpdater::onReadyRead()
{
    if (!m_file || !m_reply)
        return;
    const qint64 size = m_file->pos() + m_reply->bytesAvailable();
    if (size > m_installerLimit) {
        refuseOversized(size);
        return;
    }
    m_file->write(m_reply->readAll());
}

void SilentUpdater::refuseOversized(qint64 size)
{
    qWarning() << qUtf8Printable(
                      QStringLiteral(
                          "[SilentUpdater] 安装程序超过 %1 字节上限（至少 %2 字节），下载中止:")
                          .arg(m_installerLimit)
                          .arg(size))
               << loggedUrl(m_reply->url().toString());
    abandonDownload();
}

void SilentUpdater::abandonDownload()
{
    // Released before the abort, so that its error reaches none of the slots.
    m_reply->disconnect(this);
    m_reply->abort();
    m_file->close();
    QFile::remove(m_filePath);
    resetDownload();
}

// Woken when the download would fall behind its pace with what it had; by then it may have
// caught up, and the next wake-up is set from what it has now.
void SilentUpdater::checkPace()
{
    if (!m_reply || !m_file)
        return;
    const qint64 received = m_file->pos() + m_reply->bytesAvailable();
    const qint64 elapsed = m_downloadClock.elapsed();
    const qint64 deadline = m_pace.deadlineMs(received, m_announcedSize);
    if (elapsed < deadline) {
        m_paceTimer.start(int(std::min<qint64>(deadline - elapsed, INT_MAX)));
        return;
    }
    qWarning() << qUtf8Printable(
                      QStringLiteral(
                          "[SilentUpdater] 安装程序下载过慢（%1 毫秒内收到 %2 字节），下载中止:")
                          .arg(elapsed)
                          .arg(received))
               << loggedUrl(m_reply->url().toString());
    abandonDownload();
}

void SilentUpdater::onProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    const int percent = static_cast<int>((received * 100) / total);
    if (percent / 10 != m_lastLoggedPercent / 10) {
        qDebug().noquote() << QStringLiteral("下载进度: %1 / %2 MB (%3%)")
                                  .arg(received / 1048576.0, 0, 'f', 1)
                                  .arg(total / 1048576.0, 0, 'f', 1)
                                  .arg(percent);
        m_lastLoggedPercent = percent;
    }
}

void SilentUpdater::onFinished()
{
    if (!m_reply || !m_file)
        return;
    // Whatever arrived after the last readyRead.
    onReadyRead();
    if (!m_reply)
        return;
    m_file->close();
    if (m_reply->error() != QNetworkReply::NoError) {
        qWarning() << "[SilentUpdater] 下载失败:"
                   << loggedError(m_reply->errorString(), m_reply->url());
        QFile::remove(m_filePath);
        resetDownload();
        return;
    }
    qDebug() << "[SilentUpdater] 下载完成:" << m_filePath;
    m_paceTimer.stop();
    delete m_file;
    m_file = nullptr;
    m_reply->deleteLater();
    m_reply = nullptr;
    launchInstaller();
}

void SilentUpdater::onError(QNetworkReply::NetworkError code)
{
    qWarning() << "[SilentUpdater] 网络错误:" << code;
    if (m_reply)
        qWarning() << "[SilentUpdater]" << loggedError(m_reply->errorString(), m_reply->url());
    // Releasing the reply here leaves nothing for onFinished to do; the partly written file
    // goes with it.
    if (m_file)
        m_file->close();
    if (m_reply)
        QFile::remove(m_filePath);
    resetDownload();
}

void SilentUpdater::resetDownload()
{
    m_paceTimer.stop();
    if (m_file) {
        delete m_file;
        m_file = nullptr;
    }
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_downloading = false;
}

// The check reads the whole file, up to the installer bound; it runs on a worker thread so
// that the service keeps answering, and its verdict comes back through the event loop.
void SilentUpdater::launchInstaller()
{
    const QString path = m_filePath;
    const InstallerCheck check = m_installerCheck;
    QThread *worker = QThread::create([this, path, check] {
        QString reason;
        QString signedVersion;
        const bool trusted = check(path, &reason, &signedVersion);
        QMetaObject::invokeMethod(
            this,
            [this, trusted, reason, signedVersion] { onVerified(trusted, reason, signedVersion); },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_verifier = worker;
    worker->start();
}

void SilentUpdater::onVerified(bool trusted, const QString &reason, const QString &signedVersion)
{
    m_downloading = false;
    if (!trusted) {
        qWarning() << "[SilentUpdater] 安装程序未通过签名校验，不予启动:" << m_filePath << reason;
        QFile::remove(m_filePath);
        return;
    }
    // The signature vouches for the release the file was signed as: only the announced release
    // may be installed, and only when it is newer than the one running.
    const QString running = QCoreApplication::applicationVersion();
    if (!isAcceptedInstallerVersion(signedVersion, m_version, running)) {
        qWarning() << "[SilentUpdater] 安装程序的签名版本不符，不予启动:" << m_filePath
                   << "签名版本:" << loggedVersion(signedVersion) << "更新清单:" << m_version
                   << "当前版本:" << running;
        QFile::remove(m_filePath);
        return;
    }
#ifdef Q_OS_UNIX
    // The file was created readable and writable by this user only; it may run only now that
    // it has passed the check.
    QFile::setPermissions(m_filePath, QFile::permissions(m_filePath) | QFileDevice::ExeOwner);
#endif
    if (m_trayIcon)
        m_trayIcon->showMessage(QString::fromUtf8(displayName),
                                QStringLiteral("v%1 已下载，正在安装...").arg(m_version),
                                QSystemTrayIcon::Information, 3000);
    // The installer may still be reading its file when this process has ended; the next start
    // removes the folder.
    if (m_folder)
        m_folder->setAutoRemove(false);
    QProcess::startDetached(m_filePath, {QStringLiteral("/S")}, QString());
    m_quitTimer.start();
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
    qDebug() << "[Updater] 新版本:" << version << "下载地址:" << loggedUrl(downloadUrl);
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
