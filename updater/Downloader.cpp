// Downloader: the download window's transfer, naming, texts and install steps.
#include "updater/Downloader.h"

#include "ui_Downloader.h"

#include "quorvane/BuildSettings.h"
#include "updater/AuthenticateDialog.h"
#include "updater/DeviceNames.h"
#include "updater/InstallerVerifier.h"
#include "updater/LoggedUrl.h"
#include "updater/ShortFileName.h"
#include "updater/VersionRules.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace {

quint32 secondsSinceEpoch()
{
    return static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
}

// Keeps the last component of a name from outside, without the characters that no Windows
// file name may hold (':' would also select a drive or an alternate data stream), so the
// result can only name a file directly inside the download folder.
QString plainFileName(const QString &name)
{
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString plain = name.mid(cut + 1);
    static const QRegularExpression forbidden(QStringLiteral("[\\x00-\\x1f<>:\"|?*]"));
    plain.remove(forbidden);
    if (plain == QLatin1String(".") || plain == QLatin1String(".."))
        plain.clear();
    return plain;
}

QString countText(qint64 count, bool asFloatingPoint)
{
    QString pattern = Downloader::tr("%1 bytes");
    qint64 figure = count;
    if (count >= 1048576) {
        pattern = Downloader::tr("%1 MB");
        figure = count / 1048576;
    } else if (count >= 1024) {
        pattern = Downloader::tr("%1 KB");
        figure = count / 1024;
    }
    return asFloatingPoint ? pattern.arg(double(figure), 0, 'g', -1) : pattern.arg(figure);
}

} // namespace

Downloader::Downloader(QWidget *parent)
    : QWidget(parent), m_downloadDir(QDir::homePath() + QStringLiteral("/Downloads/")),
      m_ui(new Ui::Downloader), m_manager(new QNetworkAccessManager),
      m_installerCheck([](const QString &path, QString *reason, QString *version) {
          return verifyInstaller(path, reason, version);
      }),
      m_clock(secondsSinceEpoch), m_installerLimit(QUORVANE_INSTALLER_MAX_BYTES)
{
    m_ui->setupUi(this);

    setWindowIcon(QIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_ui->openButton->setEnabled(false);
    m_ui->openButton->hide();
    connect(m_ui->stopButton, &QPushButton::clicked, this, &Downloader::cancelDownload);
    connect(m_ui->openButton, &QPushButton::clicked, this, &Downloader::installUpdate);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &Downloader::authenticate);
    setFixedSize(minimumSizeHint());
}

Downloader::~Downloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        delete m_reply;
    }
    delete m_manager;
    if (m_file) {
        m_file->close();
        delete m_file;
    }
    delete m_ui;
}

void Downloader::setDownloadDir(const QString &dir)
{
    if (m_downloadDir.absolutePath() != dir)
        m_downloadDir = QDir(dir);
}

void Downloader::setInstallerCheck(const InstallerCheck &check)
{
    m_installerCheck = check;
}

void Downloader::setClock(const Clock &clock)
{
    m_clock = clock;
}

void Downloader::setInstallerLimit(qint64 bytes)
{
    m_installerLimit = bytes;
}

void Downloader::setReleaseVersions(const QString &announced, const QString &running)
{
    m_announcedVersion = announced;
    m_runningVersion = running;
}

QString Downloader::updateFileName(const QString &file)
{
    QString name = plainFileName(file);
    // A device name would be written to and started as the device, with or without extension.
    if (name.isEmpty() || isDeviceName(name))
        name = QStringLiteral("Update.bin");
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive))
        return shortFileName(name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return shortFileName(name + QLatin1String(".exe"));
}

QString Downloader::contentDispositionFileName(const QByteArray &value)
{
    const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(value, '%'));
    // A quoted name may hold blanks; an unquoted one ends at a blank or at the next parameter.
    static const QRegularExpression pattern(QStringLiteral("filename=(?:\"([^\"]*)\"|([^\\s;]+))"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QString();
    return match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2);
}

QString Downloader::sizesText(qint64 received, qint64 total)
{
    return tr("Downloading updates") + QLatin1String(" (") + countText(received, false) +
           QLatin1Char(' ') + tr("of") + QLatin1Char(' ') + countText(total, true) +
           QLatin1Char(')');
}

QString Downloader::timeRemainingText(qint64 received, qint64 total, quint32 elapsed)
{
    if (elapsed == 0)
        return QString();
    const qint64 rate = received / qint64(elapsed);
    QString text;
    if (rate <= 0) {
        // Fewer bytes than seconds so far: no estimate can be made yet.
        text = tr("unknown");
    } else {
        const double r = double((total - received) / rate);
        if (r > 7200) {
            text = tr("about %1 hours").arg(qint64(r / 3600 + 0.5));
        } else if (r > 60) {
            const int minutes = int(r / 60 + 0.5);
            text = minutes <= 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes);
        } else {
            const int seconds = int(r + 0.5);
            text = seconds <= 1 ? tr("1 second") : tr("%1 seconds").arg(seconds);
        }
    }
    return tr("Time remaining") + QLatin1String(": ") + text;
}

void Downloader::setUrlId(const QString &url)
{
    m_urlId = url;
}

void Downloader::startDownload(const QUrl &url)
{
    m_ui->progressBar->setValue(0);
    m_ui->stopButton->setText(tr("Stop"));
    m_ui->downloadLabel->setText(tr("Downloading updates"));
    m_ui->timeLabel->setText(tr("Time remaining") + QLatin1String(": ") + tr("unknown"));
    // An "Open" left over from an earlier download must not start this one half-written.
    m_ui->openButton->setEnabled(false);
    m_ui->openButton->hide();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(0);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toUtf8());

    if (m_reply) {
        // The earlier transfer must not reach the slots of this one.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_reply = m_manager->get(request);
    m_startTime = m_clock();

    if (!m_downloadDir.exists())
        m_downloadDir.mkpath(QStringLiteral("."));
    if (!m_fileName.isEmpty())
        QFile::remove(m_downloadDir.filePath(m_fileName));

    if (m_file) {
        m_file->close();
        delete m_file;
    }
    m_filePath = m_downloadDir.filePath(m_fileName);
    m_file = new QFile(m_filePath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        qCritical() << "无法打开文件进行写入:" << m_file->fileName();
        delete m_file;
        m_file = nullptr;
        m_filePath.clear();
    }

    m_oversized = false;
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &Downloader::metaDataChanged);
    // Checked on every arrival: what the reply holds and what is written count alike.
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        refuseIfOversized((m_file ? m_file->pos() : 0) + m_reply->bytesAvailable());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::updateProgress);
    connect(m_reply, &QNetworkReply::finished, this, &Downloader::finished);

    showNormal();
}

void Downloader::setFileName(const QString &name)
{
    m_fileName = updateFileName(name);
}

void Downloader::setUserAgentString(const QString &agent)
{
    m_userAgent = agent;
}

void Downloader::setUseCustomInstallProcedures(bool custom)
{
    m_useCustomProcedures = custom;
}

void Downloader::setMandatoryUpdate(bool mandatory_update)
{
    m_mandatoryUpdate = mandatory_update;
}

void Downloader::finished()
{
    if (!m_reply)
        return;

    if (m_reply->error() != QNetworkReply::NoError) {
        if (m_file) {
            m_file->close();
            m_file->remove();
            delete m_file;
            m_file = nullptr;
        }
        const QString error =
            m_oversized
                ? tr("The update is larger than %1 bytes.").arg(m_installerLimit)
                : withoutUserInfo(withoutUserInfo(m_reply->errorString(), m_reply->request().url()),
                                  m_reply->url());
        m_ui->stopButton->setText(tr("Close"));
        m_ui->downloadLabel->setText(tr("Download failed"));
        m_ui->timeLabel->setText(error);
        QMessageBox::warning(this, tr("Update Error"),
                             tr("Failed to download update: %1\nPlease check your network "
                                "connection and try again.")
                                 .arg(error));
        return;
    }

    QString path = m_filePath;
    if (m_file && m_file->isOpen()) {
        m_file->write(m_reply->readAll());
        m_file->flush();
        m_file->close();
        qDebug() << "下载完成，文件大小:" << QFileInfo(path).size() << "字节，路径:" << path;
        delete m_file;
        m_file = nullptr;
    }

    const QString finalPath = m_downloadDir.filePath(m_fileName);
    if (finalPath != path && QFile::exists(path)) {
        QFile::remove(finalPath);
        if (QFile::rename(path, finalPath)) {
            qDebug() << "文件重命名:" << path << "->" << finalPath;
            path = finalPath;
        } else {
            qWarning() << "文件重命名失败，继续使用原路径:" << path;
        }
    }
    m_filePath = path;

    const QFileInfo result(path);
    if (result.exists() && result.size() != 0) {
        emit downloadFinished(m_urlId, path);
        m_reply->close();
        installUpdate();
        hide();
    } else {
        qCritical() << "下载的文件为空或不存在:" << path;
        QMessageBox::warning(this, tr("Update Error"),
                             tr("Downloaded file is empty or missing.\nPlease try again."));
    }
}

void Downloader::refuseIfOversized(qint64 size)
{
    if (m_oversized || size <= m_installerLimit || !m_reply || m_reply->isFinished())
        return;
    m_oversized = true;
    qWarning() << "[Downloader] 更新文件超过大小上限，下载中止:" << size << "字节";
    m_reply->abort();
}

void Downloader::metaDataChanged()
{
    if (!m_reply)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        refuseIfOversized(length.toLongLong());
    if (!m_reply || m_oversized || !m_reply->hasRawHeader("Content-Disposition"))
        return;
    const QString name = contentDispositionFileName(m_reply->rawHeader("Content-Disposition"));
    if (!name.isEmpty())
        setFileName(name);
}

bool Downloader::openDownload()
{
    if (m_fileName.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("Cannot find downloaded update!"),
                              QMessageBox::Close);
        return false;
    }

    const QString path = m_filePath.isEmpty() ? m_downloadDir.filePath(m_fileName) : m_filePath;
    QString reason;
    QString signedVersion;
    bool refused = !m_installerCheck(path, &reason, &signedVersion);
    if (refused) {
        qWarning() << "[Downloader] 安装程序未通过签名校验，不予打开:" << path << reason;
    } else if (!isAcceptedInstallerVersion(signedVersion, m_announcedVersion, m_runningVersion)) {
        refused = true;
        // A validly signed older release, or another one, is not the update that was offered.
        qWarning() << "[Downloader] 安装程序的签名版本不符，不予打开:" << path
                   << "签名版本:" << loggedVersion(signedVersion)
                   << "更新清单:" << m_announcedVersion << "当前版本:" << m_runningVersion;
        reason = tr("It is signed as version %1, but the update is version %2, which must be "
                    "newer than the running version %3.")
                     .arg(loggedVersion(signedVersion), m_announcedVersion, m_runningVersion);
    }
    if (refused) {
        QMessageBox::critical(this, tr("Update Error"),
                              tr("The downloaded update could not be verified and was not "
                                 "opened:\n%1\n\n%2")
                                  .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
#ifdef Q_OS_UNIX
    // Downloaded files are not executable; this one may run now that it has passed the check.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
#endif

    if (!QProcess::startDetached(path, QStringList(), QString()))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

void Downloader::installUpdate()
{
    if (m_useCustomProcedures)
        return;

    m_ui->stopButton->setText(tr("Close"));
    m_ui->downloadLabel->setText(tr("Download complete!"));
    m_ui->timeLabel->setText(tr("The installer will open separately") + QLatin1String("..."));

    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setInformativeText(tr("Click \"OK\" to begin installing the update"));
    const QString text =
        m_mandatoryUpdate
            ? tr("In order to install the update, you may need to quit the application. This "
                 "is a mandatory update, exiting now will close the application.")
            : tr("In order to install the update, you may need to quit the application.");
    box.setText(QLatin1String("<h3>") + text + QLatin1String("</h3>"));

    if (box.exec() == QMessageBox::Ok) {
        // A rejected file installs nothing, so only a mandatory update still has to end here.
        if (openDownload() || m_mandatoryUpdate)
            QCoreApplication::quit();
        return;
    }
    if (m_mandatoryUpdate)
        QCoreApplication::quit();
    m_ui->openButton->setEnabled(true);
    m_ui->openButton->show();
    m_ui->timeLabel->setText(tr("Click the \"Open\" button to apply the update"));
}

void Downloader::cancelDownload()
{
    if (!m_reply || m_reply->isFinished()) {
        if (m_mandatoryUpdate)
            QCoreApplication::quit();
        hide();
        return;
    }

    QMessageBox box;
    box.setWindowTitle(tr("Updater"));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setText(m_mandatoryUpdate ? tr("Are you sure you want to cancel the download? This is a "
                                       "mandatory update, exiting now will close the application")
                                  : tr("Are you sure you want to cancel the download?"));
    if (box.exec() == QMessageBox::Yes) {
        hide();
        m_reply->abort();
        if (m_mandatoryUpdate)
            QCoreApplication::quit();
    }
}

void Downloader::saveFile(qint64 received, qint64 total)
{
    Q_UNUSED(received);
    Q_UNUSED(total);
    // An aborted reply still reports its progress once, after it has been closed.
    // Flushed at once, so that the reply's data does not pile up in memory on either side.
    if (m_file && m_file->isOpen() && m_reply && m_reply->isOpen()) {
        m_file->write(m_reply->readAll());
        m_file->flush();
    }
}

void Downloader::calculateSizes(qint64 received, qint64 total)
{
    m_ui->downloadLabel->setText(sizesText(received, total));
}

void Downloader::updateProgress(qint64 received, qint64 total)
{
    m_ui->progressBar->setMinimum(0);
    if (total <= 0) {
        m_ui->progressBar->setMaximum(0);
        m_ui->progressBar->setValue(-1);
        m_ui->downloadLabel->setText(tr("Downloading Updates") + QLatin1String("..."));
        m_ui->timeLabel->setText(QStringLiteral("%1: %2").arg(tr("Time Remaining"), tr("Unknown")));
        return;
    }

    m_ui->progressBar->setMaximum(100);
    m_ui->progressBar->setValue(int(received * 100 / total));
    calculateSizes(received, total);
    calculateTimeRemaining(received, total);
    saveFile(received, total);
}

void Downloader::calculateTimeRemaining(qint64 received, qint64 total)
{
    const QString text = timeRemainingText(received, total, m_clock() - m_startTime);
    if (!text.isEmpty())
        m_ui->timeLabel->setText(text);
}

void Downloader::authenticate(QNetworkReply *, QAuthenticator *authenticator)
{
    AuthenticateDialog dialog(this);
    dialog.setUserName(authenticator->user());
    dialog.setPassword(authenticator->password());
    if (dialog.exec()) {
        authenticator->setUser(dialog.userName());
        authenticator->setPassword(dialog.password());
    }
}
