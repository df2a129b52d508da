// Updater: one manifest URL, its settings and the results of its last completed check.
#include "Updater.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Base-10 value of one captured component; absent or unconvertible text counts as 0.
int componentValue(const QRegularExpressionMatch &match, int group)
{
    bool ok = false;
    const int value = match.captured(group).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

bool isNewerVersion(const QString &candidate, const QString &current)
{
    static const QRegularExpression versionExpression(
        QStringLiteral("v?(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?(?:-(\\w+)(?:(\\d+))?)?"));

    const QRegularExpressionMatch candidateMatch = versionExpression.match(candidate);
    const QRegularExpressionMatch currentMatch = versionExpression.match(current);
    if (!candidateMatch.hasMatch() || !currentMatch.hasMatch())
        return false;

    for (int group = 1; group <= 3; ++group) {
        const int candidateNumber = componentValue(candidateMatch, group);
        const int currentNumber = componentValue(currentMatch, group);
        if (candidateNumber != currentNumber)
            return candidateNumber > currentNumber;
    }

    const QString candidateSuffix = candidateMatch.captured(4);
    const QString currentSuffix = currentMatch.captured(4);
    if (candidateSuffix.isEmpty() && !currentSuffix.isEmpty())
        return true;
    if (!candidateSuffix.isEmpty() && currentSuffix.isEmpty())
        return false;
    if (candidateSuffix == currentSuffix)
        return componentValue(candidateMatch, 5) > componentValue(currentMatch, 5);
    return QString::compare(currentSuffix, candidateSuffix, Qt::CaseSensitive) < 0;
}

Updater::Updater()
    : m_userAgent(
          QStringLiteral("%1/%2 (Qt; UpdateRegistry)")
              .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())),
      m_moduleName(QCoreApplication::applicationName()),
      m_moduleVersion(QCoreApplication::applicationVersion())
{
    connect(&m_manager, &QNetworkAccessManager::finished, this, &Updater::onReply);
}

Updater::~Updater() = default;

void Updater::checkForUpdates()
{
    QNetworkRequest request{QUrl(m_url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toUtf8());
    m_manager.get(request);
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
}

void Updater::setModuleVersion(const QString &version)
{
    m_moduleVersion = version;
}

void Updater::setDownloaderEnabled(bool enabled)
{
    m_downloaderEnabled = enabled;
}

// The download folder belongs to the download window, which this build does not contain yet;
// the setting has no receiver until then.
void Updater::setDownloadDir(const QString &dir)
{
    Q_UNUSED(dir);
}

void Updater::setPlatformKey(const QString &platformKey)
{
    m_platformKey = platformKey;
}

void Updater::setUseCustomAppcast(bool customAppcast)
{
    m_customAppcast = customAppcast;
}

// Like the download folder, this setting belongs to the download window; the Updater keeps no
// copy of it.
void Updater::setUseCustomInstallProcedures(bool custom)
{
    Q_UNUSED(custom);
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

    if (reply->error() != QNetworkReply::NoError) {
        finishCheck(false);
        return;
    }

    if (m_customAppcast) {
        const QByteArray body = reply->readAll();
        emit appcastDownloaded(m_url, body);
        emit checkingFinished(m_url);
        return;
    }

    readManifest(reply->readAll());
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

    finishCheck(isNewerVersion(m_latestVersion, m_moduleVersion));
}

void Updater::finishCheck(bool available)
{
    setUpdateAvailable(available);
    emit checkingFinished(m_url);
}

void Updater::setUpdateAvailable(bool available)
{
    m_updateAvailable = available;
}
