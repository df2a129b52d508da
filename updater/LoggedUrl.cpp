// LoggedUrl: the address's own user information is removed in each of the forms the network
// layer may quote it in; any further "scheme://user@" in the text loses its user part as well.
#include "updater/LoggedUrl.h"

#include <QRegularExpression>

QString loggedUrl(const QString &url)
{
    return cutForLog(withoutUserInfo(url, QUrl(url)), kLoggedUrlChars);
}

QString loggedError(const QString &error, const QUrl &url)
{
    return cutForLog(withoutUserInfo(error, url), kLoggedUrlChars);
}

QString cutForLog(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype cut = maxChars;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString withoutUserInfo(const QString &text, const QUrl &url)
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
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    scrubbed.replace(userInfo, QStringLiteral("\\1"));
    return scrubbed;
}
