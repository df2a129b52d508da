// Tests of the installer signature block and of the quorvane-sign tool: what verifies, what
// every kind of damage is reported as, and that the block is a plain Ed25519 signature over
// the documented message (checked with the openssl command as an independent verifier).
#include "TestKeys.h"
#include "updater/InstallerSignature.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xff);
    return data;
}

} // namespace

class tst_InstallerSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void signingRefusals_data();
    void signingRefusals();
    void blockIsPlainEd25519OverDocumentedMessage();
    void signingTool_data();
    void signingTool();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    int runTool(const QStringList &arguments);

    QTemporaryDir m_dir;
    QByteArray m_toolOutput;
    TestKeyPair m_keys;
    TestKeyPair m_otherKeys;
};

void tst_InstallerSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_keys = makeEd25519Keys();
    m_otherKeys = makeEd25519Keys();
    QVERIFY(m_keys.publicPem.startsWith("-----BEGIN PUBLIC KEY-----"));
}

void tst_InstallerSignature::verify_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");

    QTest::newRow("signed") << 1000 << ""
                            << "";
    QTest::newRow("signed, non-ASCII version") << 1000 << "non-ASCII version"
                                               << "";
    QTest::newRow("signed, longest version") << 1000 << "longest version"
                                             << "";
    QTest::newRow("signed, empty payload") << 0 << ""
                                           << "";
    QTest::newRow("signed, payload of many read buffers") << 300000 << ""
                                                          << "";
    QTest::newRow("payload byte changed") << 1000 << "payload"
                                          << "does not match";
    QTest::newRow("first payload byte changed") << 1000 << "first"
                                                << "does not match";
    QTest::newRow("signature byte changed") << 1000 << "signature"
                                            << "does not match";
    QTest::newRow("length field changed") << 1000 << "length"
                                          << "does not fit";
    QTest::newRow("version length field changed") << 1000 << "version length"
                                                  << "does not fit";
    QTest::newRow("version byte changed") << 1000 << "version"
                                          << "does not match";
    QTest::newRow("version length zero") << 1000 << "version length zero"
                                         << "does not fit";
    QTest::newRow("block of the first format") << 1000 << "first format"
                                               << "old format";
    QTest::newRow("payload grown before block") << 1000 << "insert"
                                                << "does not fit";
    QTest::newRow("magic changed") << 1000 << "magic"
                                   << "no signature block";
    QTest::newRow("last byte cut") << 1000 << "cut"
                                   << "no signature block";
    QTest::newRow("bytes after the block") << 1000 << "append"
                                           << "no signature block";
    QTest::newRow("unsigned") << 1000 << "unsigned"
                              << "no signature block";
    QTest::newRow("shorter than a block") << 10 << "unsigned"
                                          << "no signature block";
    QTest::newRow("zeroed block, magic only") << 0 << "magic only"
                                              << "does not fit";
    QTest::newRow("zeroed block with a version") << 0 << "zeroed with version"
                                                 << "does not match";
    QTest::newRow("signed by another key") << 1000 << "other key"
                                           << "does not match";
    QTest::newRow("missing file") << 1000 << "missing"
                                  << "cannot open";
    QTest::newRow("publisher key not PEM") << 1000 << "bad key"
                                           << "cannot be read";
    QTest::newRow("publisher key not Ed25519") << 1000 << "ec key"
                                               << "not an Ed25519 key";
    QTest::newRow("private key given as publisher key") << 1000 << "private as public"
                                                        << "cannot be read";
}

void tst_InstallerSignature::verify()
{
    QFETCH(int, payloadSize);
    QFETCH(QString, damage);
    QFETCH(QString, reason);

    const QString file = path(QStringLiteral("verify.bin"));
    QByteArray data = patterned(payloadSize);
    QString version = QStringLiteral("9.9.9");
    if (damage == QLatin1String("non-ASCII version"))
        version = QString::fromUtf8("2.0.0-测试");
    else if (damage == QLatin1String("longest version"))
        version = QString(255, QLatin1Char('7'));
    // Blocks put together by hand, without a valid signature.
    QByteArray lengths(16, '\0');
    qToBigEndian<quint64>(quint64(data.size()), lengths.data());
    if (damage == QLatin1String("magic only")) {
        data = QByteArray(80, '\0') + "QVSIGv2\n";
    } else if (damage == QLatin1String("zeroed with version")) {
        qToBigEndian<quint64>(1, lengths.data() + 8);
        data += "1" + QByteArray(64, '\0') + lengths + "QVSIGv2\n";
    } else if (damage == QLatin1String("first format")) {
        data += QByteArray(64, '\0') + lengths.left(8) + "QVSIGv1\n";
    }
    QVERIFY(writeFile(file, data));
    const QStringList handMade{QStringLiteral("unsigned"), QStringLiteral("magic only"),
                               QStringLiteral("zeroed with version"),
                               QStringLiteral("first format")};
    if (!handMade.contains(damage))
        QVERIFY(signWith(damage == QLatin1String("other key") ? m_otherKeys.privatePem
                                                              : m_keys.privatePem,
                         file, version));

    QByteArray signedData = readFile(file);
    const qsizetype end = signedData.size();
    if (damage == QLatin1String("payload"))
        signedData[payloadSize / 2] = char(signedData[payloadSize / 2] ^ 0x01);
    else if (damage == QLatin1String("first"))
        signedData[0] = char(signedData[0] ^ 0x80);
    else if (damage == QLatin1String("signature"))
        signedData[end - 88 + 10] = char(signedData[end - 88 + 10] ^ 0x01);
    else if (damage == QLatin1String("length"))
        signedData[end - 17] = char(signedData[end - 17] ^ 0x01);
    else if (damage == QLatin1String("version length"))
        signedData[end - 9] = char(signedData[end - 9] ^ 0x01);
    else if (damage == QLatin1String("version length zero"))
        signedData[end - 9] = 0;
    else if (damage == QLatin1String("version"))
        signedData[end - 89] = '8';
    else if (damage == QLatin1String("insert"))
        signedData.insert(0, 'x');
    else if (damage == QLatin1String("magic"))
        signedData[end - 1] = 'X';
    else if (damage == QLatin1String("cut"))
        signedData.chop(1);
    else if (damage == QLatin1String("append"))
        signedData.append("trailing");
    QVERIFY(writeFile(file, signedData));

    QByteArray publicKey = m_keys.publicPem;
    if (damage == QLatin1String("bad key"))
        publicKey = "not a key";
    else if (damage == QLatin1String("ec key"))
        publicKey = makeEcKeys().publicPem;
    else if (damage == QLatin1String("private as public"))
        publicKey = m_keys.privatePem;

    const QString checked =
        damage == QLatin1String("missing") ? path(QStringLiteral("absent.bin")) : file;
    std::string why;
    std::string signedVersion = "left over";
    const bool valid = InstallerSignature::verifyFile(publicKey.toStdString(), fsPath(checked),
                                                      signedVersion, why);
    QCOMPARE(valid, reason.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    QCOMPARE(QString::fromStdString(signedVersion), valid ? version : QString());
}

void tst_InstallerSignature::signingRefusals_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("error");

    QTest::newRow("already signed") << "signed"
                                    << "already carries";
    QTest::newRow("public key given") << "public key"
                                      << "cannot be read";
    QTest::newRow("not Ed25519") << "ec key"
                                 << "not an Ed25519 key";
    QTest::newRow("missing input") << "missing"
                                   << "cannot open";
    QTest::newRow("empty version") << "empty version"
                                   << "the version must be";
    QTest::newRow("version with a line break") << "line break"
                                               << "the version must be";
    QTest::newRow("version longer than 255 bytes") << "long version"
                                                   << "the version must be";
    QTest::newRow("block of the first format") << "first format"
                                               << "already carries";
}

void tst_InstallerSignature::signingRefusals()
{
    QFETCH(QString, problem);
    QFETCH(QString, error);

    const QString file = path(QStringLiteral("refuse.bin"));
    QVERIFY(writeFile(file, patterned(500)));
    if (problem == QLatin1String("signed"))
        QVERIFY(signWith(m_keys.privatePem, file));
    if (problem == QLatin1String("first format"))
        QVERIFY(writeFile(file, patterned(500) + QByteArray(72, '\0') + "QVSIGv1\n"));
    const QByteArray before = readFile(file);
    std::string version = "9.9.9";
    if (problem == QLatin1String("empty version"))
        version.clear();
    else if (problem == QLatin1String("line break"))
        version = "9.9\n.9";
    else if (problem == QLatin1String("long version"))
        version = std::string(256, '9');

    QByteArray key = m_keys.privatePem;
    if (problem == QLatin1String("public key")) {
        key = m_keys.publicPem;
    } else if (problem == QLatin1String("ec key")) {
        key = makeEcKeys().privatePem;
    }
    const QString input =
        problem == QLatin1String("missing") ? path(QStringLiteral("absent.bin")) : file;

    std::string why;
    QVERIFY(!InstallerSignature::signFile(key.toStdString(), fsPath(input), fsPath(input), version,
                                          why));
    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    QCOMPARE(readFile(file), before);
}

void tst_InstallerSignature::blockIsPlainEd25519OverDocumentedMessage()
{
    const QString openssl = QStringLiteral(OPENSSL_PROGRAM);
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed");

    const QByteArray payload = patterned(4321);
    const QByteArray version = "2.0.1-rc1";
    const QString file = path(QStringLiteral("oracle.bin"));
    QVERIFY(writeFile(file, payload));
    QVERIFY(signWith(m_keys.privatePem, file, QString::fromLatin1(version)));
    const QByteArray signedData = readFile(file);
    QCOMPARE(signedData.size(), payload.size() + version.size() + 88);
    QCOMPARE(signedData.left(payload.size()), payload);
    QCOMPARE(signedData.mid(payload.size(), version.size()), version);
    QCOMPARE(signedData.right(8), QByteArray("QVSIGv2\n"));

    QByteArray length(8, '\0');
    qToBigEndian<quint64>(quint64(payload.size()), length.data());
    QByteArray versionLength(8, '\0');
    qToBigEndian<quint64>(quint64(version.size()), versionLength.data());
    const qsizetype fixed = payload.size() + version.size();
    QCOMPARE(signedData.mid(fixed + 64, 8), length);
    QCOMPARE(signedData.mid(fixed + 72, 8), versionLength);
    const QByteArray message =
        QByteArray("Quorvane installer signature v2", 31) + QByteArray(1, '\0') + length +
        QCryptographicHash::hash(payload, QCryptographicHash::Sha512) + versionLength + version;
    QCOMPARE(message.size(), 112 + version.size());

    QVERIFY(writeFile(path(QStringLiteral("message")), message));
    QVERIFY(writeFile(path(QStringLiteral("signature")), signedData.mid(fixed, 64)));
    QVERIFY(writeFile(path(QStringLiteral("public.pem")), m_keys.publicPem));
    QProcess process;
    process.start(openssl,
                  {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                   QStringLiteral("-inkey"), path(QStringLiteral("public.pem")),
                   QStringLiteral("-rawin"), QStringLiteral("-in"), path(QStringLiteral("message")),
                   QStringLiteral("-sigfile"), path(QStringLiteral("signature"))});
    QVERIFY(process.waitForFinished(20000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardOutput().constData());
}

int tst_InstallerSignature::runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_SIGN_TOOL), arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000))
        return -1;
    m_toolOutput = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void tst_InstallerSignature::signingTool_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("verifiesAfter");

    QTest::newRow("sign in place") << "in place" << 0 << true;
    QTest::newRow("sign to another file") << "copy" << 0 << true;
    QTest::newRow("verify a signed file") << "verify signed" << 0 << true;
    QTest::newRow("verify an unsigned file") << "verify unsigned" << 1 << false;
    QTest::newRow("sign twice") << "twice" << 1 << true;
    QTest::newRow("encrypted key, no prompt") << "encrypted" << 1 << false;
    QTest::newRow("missing key file") << "missing key" << 1 << false;
    QTest::newRow("no arguments") << "usage" << 2 << false;
    QTest::newRow("verify without file") << "verify usage" << 2 << false;
    QTest::newRow("sign without a version") << "no version" << 2 << false;
    QTest::newRow("sign with an empty version") << "empty version" << 1 << false;
}

// The keys come from the openssl command, as a release would make them.
void tst_InstallerSignature::signingTool()
{
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(bool, verifiesAfter);

    const QString openssl = QStringLiteral(OPENSSL_PROGRAM);
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed");
    const QString privateKey = path(QStringLiteral("release.pem"));
    const QString publicKey = path(QStringLiteral("release.pub.pem"));
    const QString encryptedKey = path(QStringLiteral("encrypted.pem"));
    if (!QFile::exists(publicKey)) {
        QCOMPARE(
            QProcess::execute(openssl, {"genpkey", "-algorithm", "ed25519", "-out", privateKey}),
            0);
        QCOMPARE(
            QProcess::execute(openssl, {"pkey", "-in", privateKey, "-pubout", "-out", publicKey}),
            0);
        QCOMPARE(QProcess::execute(openssl, {"pkey", "-in", privateKey, "-aes256", "-passout",
                                             "pass:secret", "-out", encryptedKey}),
                 0);
    }

    const QString input = path(QStringLiteral("installer.exe"));
    const QString copy = path(QStringLiteral("installer-signed.exe"));
    QFile::remove(copy);
    QVERIFY(writeFile(input, patterned(20000)));
    QString checked = input;
    const QStringList version{QStringLiteral("--version"), QStringLiteral("3.1.4")};
    int code = -1;
    if (scenario == QLatin1String("in place")) {
        code = runTool(version + QStringList{privateKey, input});
    } else if (scenario == QLatin1String("copy")) {
        code = runTool(version + QStringList{privateKey, input, copy});
        QCOMPARE(readFile(input), patterned(20000));
        checked = copy;
    } else if (scenario == QLatin1String("verify signed")) {
        QCOMPARE(runTool(version + QStringList{privateKey, input}), 0);
        code = runTool({QStringLiteral("--verify"), publicKey, input});
        QVERIFY2(m_toolOutput.contains(": signature valid, version 3.1.4\n"), m_toolOutput);
    } else if (scenario == QLatin1String("verify unsigned")) {
        code = runTool({QStringLiteral("--verify"), publicKey, input});
    } else if (scenario == QLatin1String("twice")) {
        QCOMPARE(runTool(version + QStringList{privateKey, input}), 0);
        code = runTool(version + QStringList{privateKey, input});
    } else if (scenario == QLatin1String("encrypted")) {
        code = runTool(version + QStringList{encryptedKey, input});
    } else if (scenario == QLatin1String("missing key")) {
        code = runTool(version + QStringList{path(QStringLiteral("nothing.pem")), input});
    } else if (scenario == QLatin1String("usage")) {
        code = runTool({});
    } else if (scenario == QLatin1String("no version")) {
        code = runTool({privateKey, input});
    } else if (scenario == QLatin1String("empty version")) {
        code = runTool({QStringLiteral("--version"), QString(), privateKey, input});
    } else {
        code = runTool({QStringLiteral("--verify"), publicKey});
    }
    QCOMPARE(code, exitCode);

    std::string why;
    std::string signedVersion;
    QCOMPARE(InstallerSignature::verifyFile(readFile(publicKey).toStdString(), fsPath(checked),
                                            signedVersion, why),
             verifiesAfter);
    if (verifiesAfter)
        QCOMPARE(signedVersion, std::string("3.1.4"));
}

QTEST_GUILESS_MAIN(tst_InstallerSignature)
#include "tst_installersignature.moc"
