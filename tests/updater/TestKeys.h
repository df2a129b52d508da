// TestKeys: throwaway keys made at test time with libcrypto, and signing with them.
#pragma once

#include <QByteArray>
#include <QString>

struct TestKeyPair
{
    QByteArray privatePem;
    QByteArray publicPem;
};

// A fresh Ed25519 key pair.
TestKeyPair makeEd25519Keys();
// A fresh P-256 key pair, for "wrong kind of key" cases.
TestKeyPair makeEcKeys();
// Appends the installer signature block for release version made with privatePem; false when
// signing failed.
bool signWith(const QByteArray &privatePem, const QString &path,
              const QString &version = QStringLiteral("9.9.9"));
