// InstallerVerifier: chooses the platform's check and carries the reason back as a QString.
#include "InstallerVerifier.h"

#include "InstallerSignature.h"

#include <QFile>

#ifdef Q_OS_WIN
#include "AuthenticodeVerifier.h"

#include <QDir>
#else
#include "quorvane/BuildSettings.h"
#endif

namespace {

void setReason(QString *reason, const std::string &text)
{
    if (reason)
        *reason = QString::fromStdString(text);
}

} // namespace

bool verifyInstallerSignature(const QString &path, const QByteArray &publicKeyPem, QString *reason)
{
    if (publicKeyPem.isEmpty()) {
        setReason(reason, "no publisher key is configured");
        return false;
    }
#ifdef Q_OS_WIN
    const std::filesystem::path file(path.toStdWString());
#else
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
#endif
    std::string why;
    const bool valid = InstallerSignature::verifyFile(publicKeyPem.toStdString(), file, why);
    if (!valid)
        setReason(reason, why);
    return valid;
}

bool verifyInstaller(const QString &path, QString *reason)
{
#ifdef Q_OS_WIN
    std::string why;
    const bool trusted =
        verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString(),
                           QStringLiteral(QUORVANE_PUBLISHER_NAME).toStdWString(), why);
    if (!trusted)
        setReason(reason, why);
    return trusted;
#else
    return verifyInstallerSignature(path, QByteArray(publisherKeyPem), reason);
#endif
}
