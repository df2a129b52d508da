// InstallerVerifier: chooses the platform's check and carries the reason back as a QString.
#include "updater/InstallerVerifier.h"

#include "quorvane/BuildSettings.h"
#include "updater/InstallerSignature.h"

#include <QFile>

#ifdef Q_OS_WIN
#include "updater/AuthenticodeVerifier.h"

#include <QDir>
#endif

namespace {

void setReason(QString *reason, const std::string &text)
{
    if (reason)
        *reason = QString::fromStdString(text);
}

} // namespace

bool verifyInstallerSignature(const QString &path, const QByteArray &publicKeyPem, QString *reason,
                              QString *version)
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
    std::string signedVersion;
    const bool valid =
        InstallerSignature::verifyFile(publicKeyPem.toStdString(), file, signedVersion, why);
    if (!valid)
        setReason(reason, why);
    else if (version)
        *version = QString::fromUtf8(signedVersion.data(), qsizetype(signedVersion.size()));
    return valid;
}

bool verifyInstaller(const QString &path, QString *reason, QString *version)
{
#ifdef Q_OS_WIN
    std::string why;
    std::wstring signedVersion;
    const bool trusted =
        verifyWindowsInstaller(QDir::toNativeSeparators(path).toStdWString(), why, signedVersion);
    if (!trusted)
        setReason(reason, why);
    else if (version)
        *version = QString::fromStdWString(signedVersion);
    return trusted;
#else
    return verifyInstallerSignature(path, QByteArray(publisherKeyPem), reason, version);
#endif
}
