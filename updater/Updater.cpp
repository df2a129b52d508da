// Updater: one manifest URL, its settings and the results of its last completed check.
#include "updater/Updater.h"

#include "updater/Downloader.h"
#include "updater/LoggedUrl.h"

#include "quorvane/BuildSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <utility>

namespace {

// The look shared by the update offer and the up-to-date notice.
void prepareBox(QMessageBox &box)
{
    box.setTextFormat(Qt::RichText);
    box.setIcon(QMessageBox::Information);
}

} // namespace

qint64 Updater::manifestLimit()
{
    return qint64(QUORVANE_MANIFEST_MAX_BYTES);
}

Updater::Updater()
    : m_userAgent(
          QStringLiteral("%1/%2 (Qt; UpdateRegistry)")
              .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())),
      m_moduleName(QCoreApplication::applicationName()),
      m_moduleVersion(QCoreApplication::applicationVersion()), m_downloader(new Downloader)
{
    m_downloader->setUserAgentString(m_userAgent);
    connect(m_downloader, &Downloader::downloadFinished, this, &Updater::downloadFinished);
    connect(&m_manager, &QNetworkAccessManager::finished, this, &Updater::onReply);
    m_checkDeadline.setSingleShot(true);
    m_checkDeadline.setInterval(defaultCheckDeadlineMs);
    connect(&m_checkDeadline, &QTimer::timeout, this, &Updater::onCheckDeadline);
}

Updater::~Updater()
{
    delete m_downloader;
}

void Updater::checkForUpdates()
{
    // The running check will report; a second one would only add a connection.
    if (m_reply)
        return;
    QNetworkRequest request{QUrl(m_url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toUtf8());
    m_body.clear();
    m_oversized = false;
    if (!m_checkDeadline.isActive())
        m_checkDeadline.start();
    m_reply = m_manager.get(request);
    // The network layer reads ahead no further than one byte past the bound.
    m_reply->setReadBufferSize(manifestLimit() + 1);
    // Read as it arrives, so that no more than the bound is ever held.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > manifestLimit())
            refuseOversized(m_reply, length.toLongLong());
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &Updater::collectBody);
}

void Updater::collectBody()
{
    if (!m_reply || m_oversized)
        return;
    m_body += m_reply->read(manifestLimit() + 1 - m_body.size());
    if (m_body.size() > manifestLimit())
        refuseOversized(m_reply, m_body.size());
}

void Updater::refuseOversized(QNetworkReply *reply, qint64 size)
{
    if (reply == m_reply) {
        m_oversized = true;
        m_body.clear();
    }
    qWarning() << qUtf8Printable(
                      QStringLiteral(
                          "[Updater] 更新清单超过 %1 字节上限（至少 %2 字节），检查失败:")
                          .arg(manifestLimit())
                          .arg(size))
               << loggedUrl(m_url);
    if (!reply->isFinished())
        reply->abort();
}

void Updater::onCheckDeadline()
{
    if (!m_reply || m_reply->isFinished())
        return;
    qWarning() << qUtf8Printable(QStringLiteral("[Updater] 更新清单未在 %1 毫秒内收完，检查失败:")
                                     .arg(m_checkDeadline.interval()))
               << loggedUrl(m_url);
    // The reply finishes at once with an error, which ends the check in onReply.
    m_reply->abort();
}

void Updater::setUrl(const QString &url)
{
    m_url = url;
}

void Updater::setModuleName(const QString &name)
{
    m_moduleName = name;
}

void Updater::setNotifyOnUpdate(bool notify)
{
    m_notifyOnUpdate = notify;
}

void Updater::setNotifyOnFinish(bool notify)
{
    m_notifyOnFinish = notify;
}

void Updater::setUserAgentString(const QString &agent)
{
    m_userAgent = agent;
    m_downloader->setUserAgentString(agent);
}

void Updater::setModuleVersion(const QString &version)
{
    m_moduleVersion = version;
}

void Updater::setDownloaderEnabled(bool enabled)
{
    m_downloaderEnabled = enabled;
}

void Updater::setDownloadDir(const QString &dir)
{
    m_downloader->setDownloadDir(dir);
}

void Updater::setPlatformKey(const QString &platformKey)
{
    m_platformKey = platformKey;
}

void Updater::setUseCustomAppcast(bool customAppcast)
{
    m_customAppcast = customAppcast;
}

// The setting belongs to the download window; the Updater keeps no copy of it.
void Updater::setUseCustomInstallProcedures(bool custom)
{
    m_downloader->setUseCustomInstallProcedures(custom);
}

void Updater::setMandatoryUpdate(bool mandatory_update)
{
    m_mandatoryUpdate = mandatory_update;
}

void Updater::setDownloadUserName(const QString &user_name)
{
    m_downloadUserName = user_name;
}

void Updater::setDownloadPassword(const QString &password)
{
    m_downloadPassword = password;
}

void Updater::onReply(QNetworkReply *reply)
{
    reply->deleteLater();
    // The body of the check in flight has been read as it arrived.
    const bool current = reply == m_reply;
    QByteArray body = current ? std::exchange(m_body, QByteArray()) : QByteArray();
    bool oversized = current && m_oversized;
    if (current)
        m_reply = nullptr;

    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        // A relative Location is meant relative to the address that answered. Following a
        // redirect from https to anything else would undo the request's redirect policy, so
        // such a target ends the check like a network error.
        const QUrl resolved = reply->url().resolved(target);
        const bool lessSafe = reply->url().scheme() == QLatin1String("https") &&
                              resolved.scheme() != QLatin1String("https");
        if (lessSafe) {
            finishCheck(false);
            return;
        }
        m_url = resolved.toString();
        checkForUpdates();
        return;
    }

    if (reply->error() == QNetworkReply::NoError && !oversized) {
        // Whatever arrived after the last readyRead.
        body += reply->read(manifestLimit() + 1 - body.size());
        if (body.size() > manifestLimit()) {
            refuseOversized(reply, body.size());
            oversized = true;
        }
    }
    if (reply->error() != QNetworkReply::NoError || oversized) {
        finishCheck(false);
        return;
    }
    if (m_customAppcast) {
        if (!m_reply)
            m_checkDeadline.stop();
        emit appcastDownloaded(m_url, body);
        emit checkingFinished(m_url);
        return;
    }

    readManifest(body);
}

void Updater::readManifest(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull()) {
        finishCheck(false);
        return;
    }

    const QJsonObject entry = document.object()
                                  .value(QLatin1String("updates"))
                                  .toObject()
                                  .value(m_platformKey)
                                  .toObject();
    m_openUrl = entry.value(QLatin1String("open-url")).toString();
    m_changelog = entry.value(QLatin1String("changelog")).toString();
    m_downloadUrl = entry.value(QLatin1String("download-url")).toString();
    m_latestVersion = entry.value(QLatin1String("latest-version")).toString();
    if (entry.contains(QLatin1String("mandatory-update")))
        m_mandatoryUpdate = entry.value(QLatin1String("mandatory-update")).toBool(false);

    // A version no signature could carry, or that only contains a version among other text,
    // announces nothing; it is not shown or downloaded, and logged only in part.
    if (!m_latestVersion.isEmpty() && !isWellFormedVersion(m_latestVersion)) {
        qWarning() << "[Updater] 更新清单的版本号无效，不予更新:" << loggedVersion(m_latestVersion)
                   << "字符数:" << m_latestVersion.size();
        finishCheck(false);
        return;
    }
    finishCheck(isNewerVersion(m_latestVersion, m_moduleVersion));
}

void Updater::finishCheck(bool available)
{
    // A reply of no check in flight leaves the running one its deadline.
    if (!m_reply)
        m_checkDeadline.stop();
    setUpdateAvailable(available);
    emit checkingFinished(m_url);
}

// Runs before checkingFinished is emitted, so a box shown here has been answered by then.
void Updater::setUpdateAvailable(bool available)
{
    m_updateAvailable = available;

    if (available && (m_notifyOnUpdate || m_notifyOnFinish)) {
        QMessageBox box;
        prepareBox(box);
        QString text = m_mandatoryUpdate
                           ? tr("这是一个强制更新, 不更新不能进入程序！<br />现在下载更新吗? ")
                           : tr("现在下载更新吗?");
        text += QLatin1String("<br/><br/>");
        // The changelog is rich text by design; name and version are plain text.
        if (!m_changelog.isEmpty())
            text += tr("<strong>更新日志:</strong><br/>%1").arg(m_changelog);
        box.setText(QLatin1String("<h3>") +
                    tr("%1 %2  版本已经发布!")
                        .arg(m_moduleName.toHtmlEscaped(), m_latestVersion.toHtmlEscaped()) +
                    QLatin1String("</h3>"));
        box.setInformativeText(text);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);

        if (box.exec() != QMessageBox::Yes) {
            if (m_mandatoryUpdate)
                QCoreApplication::quit();
            return;
        }
        if (!m_openUrl.isEmpty()) {
            QDesktopServices::openUrl(QUrl(m_openUrl));
        } else if (m_downloaderEnabled) {
            m_downloader->setUrlId(m_url);
            m_downloader->setFileName(
                m_downloadUrl.mid(m_downloadUrl.lastIndexOf(QLatin1Char('/')) + 1));
            m_downloader->setMandatoryUpdate(m_mandatoryUpdate);
            m_downloader->setReleaseVersions(m_latestVersion, m_moduleVersion);
            QUrl address(m_downloadUrl);
            address.setUserName(m_downloadUserName, QUrl::DecodedMode);
            address.setPassword(m_downloadPassword, QUrl::DecodedMode);
            m_downloader->startDownload(address);
        } else {
            QDesktopServices::openUrl(QUrl(m_downloadUrl));
        }
        return;
    }

    if (!available && m_notifyOnFinish) {
        QMessageBox box;
        prepareBox(box);
        box.setStandardButtons(QMessageBox::Close);
        box.setInformativeText(tr("No updates are available for the moment"));
        box.setText(QLatin1String("<h3>") +
                    tr("Congratulations! You are running the latest version of %1")
                        .arg(m_moduleName.toHtmlEscaped()) +
                    QLatin1String("</h3>"));
        box.exec();
    }
}
