// InstallerVerifier: verifyInstaller, the gate that every downloaded installer must pass before
// it is started or opened. On Windows it is the system's Authenticode verification (optionally
// pinned to the publisher name set at build time), and the version is the product version of
// the file's version resource, which the signature covers; elsewhere it is the signature block
// of InstallerSignature.h checked against the publisher key set at build time, and the version
// is the one signed in the block. With no key configured every file is rejected. Both read the
// file in pieces and may run on any thread.
#pragma once

#include <QByteArray>
#include <QString>

// True when the file may be started. On false, reason (when given) says why, in English. On
// true, version (when given) is the release version the signature vouches for (never empty: a
// file that names none is refused).
bool verifyInstaller(const QString &path, QString *reason = nullptr, QString *version = nullptr);

// The signature-block check against publicKeyPem instead of the build's key; an empty key
// rejects every file. verifyInstaller uses it off Windows with the build's key.
bool verifyInstallerSignature(const QString &path, const QByteArray &publicKeyPem,
                              QString *reason = nullptr, QString *version = nullptr);
