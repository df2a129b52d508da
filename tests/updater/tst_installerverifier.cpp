// Tests of verifyInstaller and verifyInstallerSignature: the product check only trusts the
// build's publisher key (none by default, so it rejects everything), reasons reach the caller,
// and paths outside ASCII work.
#include "TestKeys.h"
#include "updater/InstallerVerifier.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_InstallerVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkAgainstGivenKey_data();
    void checkAgainstGivenKey();
    void productCheckRejectsThrowawaySignatures();

private:
    QString signedFile(const QString &name);

    QTemporaryDir m_dir;
    TestKeyPair m_keys;
};

void tst_InstallerVerifier::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_keys = makeEd25519Keys();
}

QString tst_InstallerVerifier::signedFile(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write("#!/bin/sh\nexit 0\n") < 0)
        return QString();
    file.close();
    return signWith(m_keys.privatePem, path) ? path : QString();
}

void tst_InstallerVerifier::checkAgainstGivenKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("reason");

    QTest::newRow("signed") << "Setup.exe" << true << "";
    QTest::newRow("name outside ASCII") << QString::fromUtf8("澜衡 安装 v2.exe") << true << "";
    QTest::newRow("no key") << "Setup.exe" << false << "no publisher key is configured";
}

void tst_InstallerVerifier::checkAgainstGivenKey()
{
    QFETCH(QString, name);
    QFETCH(bool, withKey);
    QFETCH(QString, reason);

    const QString path = signedFile(name);
    QVERIFY(!path.isEmpty());
    QString why = QStringLiteral("untouched");
    const bool valid =
        verifyInstallerSignature(path, withKey ? m_keys.publicPem : QByteArray(), &why);
    QCOMPARE(valid, reason.isEmpty());
    QCOMPARE(why, reason.isEmpty() ? QStringLiteral("untouched") : reason);
    QCOMPARE(verifyInstallerSignature(path, withKey ? m_keys.publicPem : QByteArray()), valid);
}

void tst_InstallerVerifier::productCheckRejectsThrowawaySignatures()
{
    const QString path = signedFile(QStringLiteral("Setup.exe"));
    QVERIFY(!path.isEmpty());
    QString why;
    QVERIFY(!verifyInstaller(path, &why));
#if QUORVANE_TEST_PUBLISHER_KEY_SET
    QCOMPARE(why, QStringLiteral("the signature does not match the publisher key"));
#else
    QCOMPARE(why, QStringLiteral("no publisher key is configured"));
#endif
}

QTEST_GUILESS_MAIN(tst_InstallerVerifier)
#include "tst_installerverifier.moc"
