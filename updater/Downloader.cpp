// Downloader: the download window's transfer, naming, texts and install steps.
#include "Downloader.h"

#include "AuthenticateDialog.h"
#include "InstallerVerifier.h"
#include "ui_Downloader.h"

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
    : QWidget(parent), downloadDir(QDir::homePath() + QStringLiteral("/Downloads/")),
      ui(new Ui::Downloader), manager(new QNetworkAccessManager), installerCheck(verifyInstaller)
{
    ui->setupUi(this);

    setWindowIcon(QIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ui->openButton->setEnabled(false);
    ui->openButton->hide();
    connect(ui->stopButton, &QPushButton::clicked, this, &Downloader::cancelDownload);
    connect(ui->openButton, &QPushButton::clicked, this, &Downloader::installUpdate);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this,
            &Downloader::authenticate);
    setFixedSize(minimumSizeHint());
}

Downloader::~Downloader()
{
    if (reply) {
        reply->disconnect(this);
        delete reply;
    }
    delete manager;
    if (file) {
        file->close();
        delete file;
    }
    delete ui;
}

void Downloader::setDownloadDir(const QString &dir)
{
    if (downloadDir.absolutePath() != dir)
        downloadDir = QDir(dir);
}

void Downloader::setInstallerCheck(const InstallerCheck &check)
{
    installerCheck = check;
}

QString Downloader::updateFileName(const QString &file)
{
    QString name = plainFileName(file);
    if (name.isEmpty())
        name = QStringLiteral("Update.bin");
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + QLatin1String(".exe");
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

QString Downloader::withoutUserInfo(const QString &text, const QUrl &url)
{
    QString scrubbed = text;
    if (!url.userInfo().isEmpty()) {
        for (const QUrl::ComponentFormattingOptions options :
             {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded),
              QUrl::ComponentFormattingOptions(QUrl::FullyEncoded)}) {
            scrubbed.replace(url.toString(options), url.toString(options | QUrl::RemoveUserInfo));
            scrubbed.replace(url.userInfo(options) + QLatin1Char('@'), QString());
        }
        const QString decoded = url.password(QUrl::FullyDecoded).isEmpty()
                                    ? url.userName(QUrl::FullyDecoded)
                                    : url.userName(QUrl::FullyDecoded) + QLatin1Char(':') +
                                          url.password(QUrl::FullyDecoded);
        scrubbed.replace(decoded + QLatin1Char('@'), QString());
    }
    // Addresses the text may name besides url, such as a redirect target.
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    scrubbed.replace(userInfo, QStringLiteral("\\1"));
    return scrubbed;
}

void Downloader::setUrlId(const QString &url)
{
    urlId = url;
}

void Downloader::startDownload(const QUrl &url)
{
    ui->progressBar->setValue(0);
    ui->stopButton->setText(tr("Stop"));
    ui->downloadLabel->setText(tr("Downloading updates"));
    ui->timeLabel->setText(tr("Time remaining") + QLatin1String(": ") + tr("unknown"));
    // An "Open" left over from an earlier download must not start this one half-written.
    ui->openButton->setEnabled(false);
    ui->openButton->hide();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(0);
    if (!userAgent.isEmpty())
        request.setRawHeader("User-Agent", userAgent.toUtf8());

    if (reply) {
        // The earlier transfer must not reach the slots of this one.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    reply = manager->get(request);
    startTime = secondsSinceEpoch();

    if (!downloadDir.exists())
        downloadDir.mkpath(QStringLiteral("."));
    if (!fileName.isEmpty())
        QFile::remove(downloadDir.filePath(fileName));

    if (file) {
        file->close();
        delete file;
    }
    filePath = downloadDir.filePath(fileName);
    file = new QFile(filePath);
    if (!file->open(QIODevice::WriteOnly)) {
        qCritical() << "无法打开文件进行写入:" << file->fileName();
        delete file;
        file = nullptr;
        filePath.clear();
    }

    connect(reply, &QNetworkReply::metaDataChanged, this, &Downloader::metaDataChanged);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::updateProgress);
    connect(reply, &QNetworkReply::finished, this, &Downloader::finished);

    showNormal();
}

void Downloader::setFileName(const QString &file)
{
    fileName = updateFileName(file);
}

void Downloader::setUserAgentString(const QString &agent)
{
    userAgent = agent;
}

void Downloader::setUseCustomInstallProcedures(bool custom)
{
    useCustomProcedures = custom;
}

void Downloader::setMandatoryUpdate(bool mandatory_update)
{
    mandatoryUpdate = mandatory_update;
}

void Downloader::finished()
{
    if (!reply)
        return;

    if (reply->error() != QNetworkReply::NoError) {
        if (file) {
            file->close();
            file->remove();
            delete file;
            file = nullptr;
        }
        const QString error = withoutUserInfo(
            withoutUserInfo(reply->errorString(), reply->request().url()), reply->url());
        ui->stopButton->setText(tr("Close"));
        ui->downloadLabel->setText(tr("Download failed"));
        ui->timeLabel->setText(error);
        QMessageBox::warning(this, tr("Update Error"),
                             tr("Failed to download update: %1\nPlease check your network "
                                "connection and try again.")
                                 .arg(error));
        return;
    }

    QString path = filePath;
    if (file && file->isOpen()) {
        file->write(reply->readAll());
        file->flush();
        file->close();
        qDebug() << "下载完成，文件大小:" << QFileInfo(path).size() << "字节，路径:" << path;
        delete file;
        file = nullptr;
    }

    const QString finalPath = downloadDir.filePath(fileName);
    if (finalPath != path && QFile::exists(path)) {
        QFile::remove(finalPath);
        if (QFile::rename(path, finalPath)) {
            qDebug() << "文件重命名:" << path << "->" << finalPath;
            path = finalPath;
        } else {
            qWarning() << "文件重命名失败，继续使用原路径:" << path;
        }
    }
    filePath = path;

    const QFileInfo result(path);
    if (result.exists() && result.size() != 0) {
        emit downloadFinished(urlId, path);
        reply->close();
        installUpdate();
        hide();
    } else {
        qCritical() << "下载的文件为空或不存在:" << path;
        QMessageBox::warning(this, tr("Update Error"),
                             tr("Downloaded file is empty or missing.\nPlease try again."));
    }
}

void Downloader::metaDataChanged()
{
    if (!reply || !reply->hasRawHeader("Content-Disposition"))
        return;
    const QString name = contentDispositionFileName(reply->rawHeader("Content-Disposition"));
    if (!name.isEmpty())
        setFileName(name);
}

bool Downloader::openDownload()
{
    if (fileName.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("Cannot find downloaded update!"),
                              QMessageBox::Close);
        return false;
    }

    const QString path = filePath.isEmpty() ? downloadDir.filePath(fileName) : filePath;
    QString reason;
    if (!installerCheck(path, &reason)) {
        qWarning() << "[Downloader] 安装程序未通过签名校验，不予打开:" << path << reason;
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
    if (useCustomProcedures)
        return;

    ui->stopButton->setText(tr("Close"));
    ui->downloadLabel->setText(tr("Download complete!"));
    ui->timeLabel->setText(tr("The installer will open separately") + QLatin1String("..."));

    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setInformativeText(tr("Click \"OK\" to begin installing the update"));
    const QString text =
        mandatoryUpdate
            ? tr("In order to install the update, you may need to quit the application. This "
                 "is a mandatory update, exiting now will close the application.")
            : tr("In order to install the update, you may need to quit the application.");
    box.setText(QLatin1String("<h3>") + text + QLatin1String("</h3>"));

    if (box.exec() == QMessageBox::Ok) {
        // A rejected file installs nothing, so only a mandatory update still has to end here.
        if (openDownload() || mandatoryUpdate)
            QCoreApplication::quit();
        return;
    }
    if (mandatoryUpdate)
        QCoreApplication::quit();
    ui->openButton->setEnabled(true);
    ui->openButton->show();
    ui->timeLabel->setText(tr("Click the \"Open\" button to apply the update"));
}

void Downloader::cancelDownload()
{
    if (!reply || reply->isFinished()) {
        if (mandatoryUpdate)
            QCoreApplication::quit();
        hide();
        return;
    }

    QMessageBox box;
    box.setWindowTitle(tr("Updater"));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setText(mandatoryUpdate ? tr("Are you sure you want to cancel the download? This is a "
                                     "mandatory update, exiting now will close the application")
                                : tr("Are you sure you want to cancel the download?"));
    if (box.exec() == QMessageBox::Yes) {
        hide();
        reply->abort();
        if (mandatoryUpdate)
            QCoreApplication::quit();
    }
}

void Downloader::saveFile(qint64 received, qint64 total)
{
    Q_UNUSED(received);
    Q_UNUSED(total);
    // An aborted reply still reports its progress once, after it has been closed.
    if (file && file->isOpen() && reply && reply->isOpen())
        file->write(reply->readAll());
}

void Downloader::calculateSizes(qint64 received, qint64 total)
{
    ui->downloadLabel->setText(sizesText(received, total));
}

void Downloader::updateProgress(qint64 received, qint64 total)
{
    ui->progressBar->setMinimum(0);
    if (total <= 0) {
        ui->progressBar->setMaximum(0);
        ui->progressBar->setValue(-1);
        ui->downloadLabel->setText(tr("Downloading Updates") + QLatin1String("..."));
        ui->timeLabel->setText(QStringLiteral("%1: %2").arg(tr("Time Remaining"), tr("Unknown")));
        return;
    }

    ui->progressBar->setMaximum(100);
    ui->progressBar->setValue(int(received * 100 / total));
    calculateSizes(received, total);
    calculateTimeRemaining(received, total);
    saveFile(received, total);
}

void Downloader::calculateTimeRemaining(qint64 received, qint64 total)
{
    const QString text = timeRemainingText(received, total, secondsSinceEpoch() - startTime);
    if (!text.isEmpty())
        ui->timeLabel->setText(text);
}

void Downloader::authenticate(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(reply);
    AuthenticateDialog dialog(this);
    dialog.setUserName(authenticator->user());
    dialog.setPassword(authenticator->password());
    if (dialog.exec()) {
        authenticator->setUser(dialog.userName());
        authenticator->setPassword(dialog.password());
    }
}
