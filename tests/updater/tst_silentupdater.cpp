// Tests of SilentUpdater and the update-result handler, end to end over real HTTP: a manifest
// announcing 9.9.9 and a stand-in installer (a shell script that records its arguments) are
// served locally; the registry's checkingFinished drives the handler as in the application.
// Each test gets its own temporary-files folder through TMPDIR.
#include "InstallerVerifier.h"
#include "LogCapture.h"
#include "SilentUpdater.h"
#include "TestHttpServer.h"
#include "TestKeys.h"
#include "UpdateRegistry.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 megabyte = 1048576;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Runs the application's event loop until something quits it; exit code 3 means nothing did
// within the bound.
int runEventLoop(int boundMs)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    guard.start(boundMs);
    return QCoreApplication::exec();
}

} // namespace

class tst_SilentUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installerFileName_data();
    void installerFileName();
    void silentInstall();
    void rejectedInstaller_data();
    void rejectedInstaller();
    void handlerSkips_data();
    void handlerSkips();
    void secondCheckDuringDownload();
    void failedTransfer_data();
    void failedTransfer();
    void outputFileCannotBeCreated_data();
    void outputFileCannotBeCreated();
    void progressLines_data();
    void progressLines();

private:
    // A new manifest URL announcing version with downloadUrl.
    QString announce(const QString &downloadUrl, const QString &version = QStringLiteral("9.9.9"));
    // Connects the registry to the handler for the lifetime of silentUpdater.
    void connectHandler(SilentUpdater *silentUpdater);
    // The check used by most tests: records the path, then applies the throwaway key.
    SilentUpdater::InstallerCheck recordingCheck(const QByteArray &publicKey, bool refuse = false);
    QByteArray installerScript() const;
    // Expects the warning for a file that the recording check refused.
    static void expectRefusal(const QString &path);
    QString tempFile(const QString &name) const { return QDir::tempPath() + '/' + name; }

    TestHttpServer server;
    std::unique_ptr<QTemporaryDir> temp;
    QByteArray savedTmpdir;
    TestKeyPair keys;
    TestKeyPair otherKeys;
    QStringList checkedPaths;
    QElapsedTimer sinceCheck;
    int manifests = 0;
    QSystemTrayIcon trayIcon;
};

void tst_SilentUpdater::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
    keys = makeEd25519Keys();
    otherKeys = makeEd25519Keys();
    savedTmpdir = qgetenv("TMPDIR");
}

void tst_SilentUpdater::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    QCOMPARE(QDir::tempPath(), QDir(temp->path()).canonicalPath());
    checkedPaths.clear();
}

void tst_SilentUpdater::cleanup()
{
    if (savedTmpdir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmpdir);
    temp.reset();
}

QString tst_SilentUpdater::announce(const QString &downloadUrl, const QString &version)
{
    const QByteArray path = "/manifest-" + QByteArray::number(++manifests) + ".json";
    QJsonObject entry{{QStringLiteral("latest-version"), version}};
    if (!downloadUrl.isEmpty())
        entry.insert(QStringLiteral("download-url"), downloadUrl);
    const QJsonObject manifest{
        {QStringLiteral("updates"), QJsonObject{{QStringLiteral("windows"), entry}}}};
    server.setBody(path, QJsonDocument(manifest).toJson());
    const QString url = server.url(QString::fromLatin1(path)).toString();
    // Configured as the host wiring does it: no update offer, no download window.
    UpdateRegistry::instance()->setNotifyOnUpdate(url, false);
    UpdateRegistry::instance()->setDownloaderEnabled(url, false);
    return url;
}

void tst_SilentUpdater::connectHandler(SilentUpdater *silentUpdater)
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    connect(
        registry, &UpdateRegistry::checkingFinished, silentUpdater,
        [this, registry, silentUpdater](const QString &url) {
            handleUpdateResult(registry, silentUpdater, &trayIcon, url);
        },
        Qt::DirectConnection);
}

SilentUpdater::InstallerCheck tst_SilentUpdater::recordingCheck(const QByteArray &publicKey,
                                                                bool refuse)
{
    return [this, publicKey, refuse](const QString &path, QString *reason) {
        checkedPaths << path;
        sinceCheck.start();
        if (refuse) {
            *reason = QStringLiteral("refused by the test");
            return false;
        }
        return verifyInstallerSignature(path, publicKey, reason);
    };
}

QByteArray tst_SilentUpdater::installerScript() const
{
    const QByteArray record = QFile::encodeName(temp->filePath(QStringLiteral("arguments.txt")));
    return "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\nexit 0\n";
}

void tst_SilentUpdater::expectRefusal(const QString &path)
{
    const QString line =
        QStringLiteral(
            "[SilentUpdater] 安装程序未通过签名校验，不予启动: \"%1\" \"refused by the test\"")
            .arg(path);
    QTest::ignoreMessage(QtWarningMsg, line.toUtf8().constData());
}

void tst_SilentUpdater::installerFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "https://h/files/Setup.exe"
                           << "Setup.exe";
    QTest::newRow("decoded blank") << "https://h/files/Setup%20v2.exe"
                                   << "Setup v2.exe";
    QTest::newRow("decoded non-ASCII")
        << "https://h/%E6%BE%9C%E8%A1%A1.exe" << QString::fromUtf8("澜衡.exe");
    QTest::newRow("query and fragment ignored") << "https://h/a/Setup.exe?x=/y.exe#z/w"
                                                << "Setup.exe";
    QTest::newRow("path ends in a slash") << "https://h/files/"
                                          << "update";
    QTest::newRow("no path") << "https://h"
                             << "update";
    QTest::newRow("encoded slashes") << "https://h/a/..%2F..%2Fevil.exe"
                                     << "evil.exe";
    QTest::newRow("encoded backslashes") << "https://h/a/..%5C..%5Cevil.exe"
                                         << "evil.exe";
    QTest::newRow("encoded slash at the end") << "https://h/a/evil%2F"
                                              << "update";
    QTest::newRow("encoded dot dot") << "https://h/a/%2E%2E"
                                     << "update";
    QTest::newRow("dot dot after backslash") << "https://h/a/x%5C.."
                                             << "update";
    QTest::newRow("single dot") << "https://h/a/."
                                << "update";
    QTest::newRow("dots inside a name stay") << "https://h/a/..Setup..exe"
                                             << "..Setup..exe";
    QTest::newRow("drive or stream colon") << "https://h/a/C%3Aevil.exe"
                                           << "update";
    QTest::newRow("control character") << "https://h/a/Set%0Aup.exe"
                                       << "update";
    QTest::newRow("zero byte") << "https://h/a/Setup.exe%00.txt"
                               << "update";
    QTest::newRow("device name") << "https://h/a/NUL.exe"
                                 << "update";
    QTest::newRow("device name, lower case") << "https://h/a/com1"
                                             << "update";
    QTest::newRow("device-like prefix stays") << "https://h/a/console.exe"
                                              << "console.exe";
    QTest::newRow("relative address") << "Setup.exe"
                                      << "Setup.exe";
}

void tst_SilentUpdater::installerFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(SilentUpdater::installerFileName(url), name);
}

void tst_SilentUpdater::silentInstall()
{
    const QString installerPath = temp->filePath(QStringLiteral("Setup v2.exe"));
    QVERIFY(writeFile(installerPath, installerScript()));
    QVERIFY(signWith(keys.privatePem, installerPath));
    server.setBody("/files/Setup%20v2.exe", readFile(installerPath));
    // A leftover of the same name is replaced, not appended to.
    QVERIFY(writeFile(installerPath, "an older download"));

    const QString manifest = announce(server.url("/files/Setup%20v2.exe").toString());
    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem));
    connectHandler(&silentUpdater);
    QTimer::singleShot(0, [manifest] { UpdateRegistry::instance()->checkForUpdates(manifest); });

    const int exitCode = runEventLoop(20000);
    const qint64 quitAfter = sinceCheck.elapsed();

    QCOMPARE(exitCode, 0);
    QCOMPARE(checkedPaths, QStringList{installerPath});
    QVERIFY2(quitAfter >= 1400 && quitAfter < 10000, QByteArray::number(quitAfter));
    const QString record = temp->filePath(QStringLiteral("arguments.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(record).endsWith('\n'), 10000);
    QCOMPARE(readFile(record), QByteArray("1\n/S\n"));
    QVERIFY(QFileInfo(installerPath).permissions().testFlag(QFileDevice::ExeOwner));
    QVERIFY(!QFileInfo(installerPath).permissions().testFlag(QFileDevice::ReadOther));

    const QString address = server.url("/files/Setup%20v2.exe").toString();
    const QStringList expected{
        QStringLiteral("[Updater] checkingFinished, updateAvailable: true"),
        QStringLiteral("[Updater] 新版本: \"9.9.9\" 下载地址: \"%1\"").arg(address),
        QStringLiteral("[SilentUpdater] startDownload, url: \"%1\"").arg(address),
        QStringLiteral("[SilentUpdater] 临时文件: \"%1\"").arg(installerPath),
        QStringLiteral("[SilentUpdater] 开始下载..."),
        QStringLiteral("[SilentUpdater] 下载完成: \"%1\"").arg(installerPath),
    };
    QStringList relevant;
    for (const QString &line : log.lines())
        if (line.startsWith(QLatin1String("[Updater]")) ||
            line.startsWith(QLatin1String("[SilentUpdater]")))
            relevant << line;
    QCOMPARE(relevant, expected);
}

void tst_SilentUpdater::rejectedInstaller_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("downloadPath");
    QTest::addColumn<QString>("landingName");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unsigned, address leading out of the folder")
        << "unsigned" << QByteArray("/files/..%2F..%2Fescape.exe") << "escape.exe"
        << "the file carries no signature block";
    QTest::newRow("tampered after signing")
        << "tampered" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "the signature does not match the publisher key";
    QTest::newRow("signed by another key")
        << "other key" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "the signature does not match the publisher key";
    QTest::newRow("product check, signed by a throwaway key")
        << "product" << QByteArray("/files/Setup.exe") << "Setup.exe" << QString();
}

void tst_SilentUpdater::rejectedInstaller()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, downloadPath);
    QFETCH(QString, landingName);
    QFETCH(QString, reason);

    const QString staging = temp->filePath(QStringLiteral("staging.exe"));
    QVERIFY(writeFile(staging, installerScript()));
    if (kind != QLatin1String("unsigned"))
        QVERIFY(signWith(
            kind == QLatin1String("other key") ? otherKeys.privatePem : keys.privatePem, staging));
    QByteArray served = readFile(staging);
    if (kind == QLatin1String("tampered"))
        served.replace("exit 0", "exit 1");
    server.setBody(downloadPath, served);

    const QString landing = tempFile(landingName);
    LogCapture log;
    SilentUpdater::InstallerCheck check = recordingCheck(keys.publicPem);
    if (kind == QLatin1String("product"))
        check = [this](const QString &path, QString *why) {
            checkedPaths << path;
            return verifyInstaller(path, why);
        };
    SilentUpdater silentUpdater(&trayIcon, [check](const QString &path, QString *why) {
        // Long enough after the check for a scheduled quit to have come first.
        QTimer::singleShot(2500, [] { QCoreApplication::exit(2); });
        return check(path, why);
    });
    connectHandler(&silentUpdater);
    const QString manifest = announce(server.url(QString::fromLatin1(downloadPath)).toString());

    const QString prefix =
        QStringLiteral("[SilentUpdater] 安装程序未通过签名校验，不予启动: \"%1\" ").arg(landing);
    if (reason.isEmpty())
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix) + ".+$"));
    else
        QTest::ignoreMessage(QtWarningMsg, (prefix + '"' + reason + '"').toUtf8().constData());
    QTimer::singleShot(0, [manifest] { UpdateRegistry::instance()->checkForUpdates(manifest); });
    QCOMPARE(runEventLoop(20000), 2);

    QCOMPARE(checkedPaths, QStringList{landing});
    QCOMPARE(readFile(landing), served);
    QVERIFY(!QFileInfo(landing).permissions().testFlag(QFileDevice::ExeOwner));
    QVERIFY(!QFile::exists(temp->filePath(QStringLiteral("arguments.txt"))));
}

void tst_SilentUpdater::handlerSkips_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<bool>("manifestServed");
    QTest::addColumn<QStringList>("lines");

    const QString notAvailable =
        QStringLiteral("[Updater] checkingFinished, updateAvailable: false");
    QTest::newRow("not newer") << "1.1.9" << true << true << QStringList{notAvailable};
    QTest::newRow("check failed") << "9.9.9" << true << false << QStringList{notAvailable};
    QTest::newRow("newer without download address")
        << "9.9.9" << false << true
        << QStringList{QStringLiteral("[Updater] checkingFinished, updateAvailable: true"),
                       QStringLiteral("[Updater] 新版本: \"9.9.9\" 下载地址: \"\""),
                       QStringLiteral("[Updater] 下载地址为空，跳过更新")};
}

void tst_SilentUpdater::handlerSkips()
{
    QFETCH(QString, version);
    QFETCH(bool, withAddress);
    QFETCH(bool, manifestServed);
    QFETCH(QStringList, lines);

    server.setBody("/files/skipped.exe", "x");
    const int before = server.requestCount("/files/skipped.exe");
    QString manifest =
        announce(withAddress ? server.url("/files/skipped.exe").toString() : QString(), version);
    if (!manifestServed)
        manifest += QStringLiteral(".gone");

    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem));
    connectHandler(&silentUpdater);
    if (lines.size() == 3)
        QTest::ignoreMessage(QtWarningMsg, "[Updater] 下载地址为空，跳过更新");
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QVERIFY(finished.wait(5000));

    QCOMPARE(log.lines(), lines);
    QCOMPARE(server.requestCount("/files/skipped.exe"), before);
}

void tst_SilentUpdater::secondCheckDuringDownload()
{
    TestHttpServer::Response response;
    response.parts = {QByteArray(5000, 'a'), QByteArray(5000, 'b')};
    response.partsUpFront = 1;
    server.setResponse("/files/slow.exe", response);
    const QString manifest = announce(server.url("/files/slow.exe").toString());
    const QString skip = QStringLiteral("[SilentUpdater] 已有下载任务在进行中，跳过");
    const QString detected = QStringLiteral("[Updater] 新版本:");

    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem, true));
    connectHandler(&silentUpdater);
    UpdateRegistry *registry = UpdateRegistry::instance();

    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldConnections(), 1, 5000);
    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(detected).size(), 2, 5000);
    QCOMPARE(log.count(skip), 1);
    QCOMPARE(server.requestCount("/files/slow.exe"), 1);

    expectRefusal(tempFile(QStringLiteral("slow.exe")));
    server.releasePart();
    QTRY_COMPARE_WITH_TIMEOUT(checkedPaths.size(), 1, 5000);
    QCOMPARE(readFile(checkedPaths.first()), QByteArray(5000, 'a') + QByteArray(5000, 'b'));

    // The finished download has cleared the busy state: the next positive check downloads anew.
    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/files/slow.exe"), 2, 5000);
    QCOMPARE(log.count(skip), 1);
    expectRefusal(tempFile(QStringLiteral("slow.exe")));
    QTRY_COMPARE_WITH_TIMEOUT(server.heldConnections(), 1, 5000);
    server.releasePart();
    QTRY_COMPARE_WITH_TIMEOUT(checkedPaths.size(), 2, 5000);
}

void tst_SilentUpdater::failedTransfer_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("partialSize");

    QTest::newRow("connection closed early")
        << QByteArray("/files/broken.exe") << "QNetworkReply::RemoteHostClosedError" << qint64(400);
    QTest::newRow("not found") << QByteArray("/files/absent.exe")
                               << "QNetworkReply::ContentNotFoundError" << qint64(-1);
}

void tst_SilentUpdater::failedTransfer()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, error);
    QFETCH(qint64, partialSize);

    TestHttpServer::Response broken;
    broken.parts = {QByteArray(400, 'x')};
    broken.contentLength = 1000;
    server.setResponse("/files/broken.exe", broken);
    const QString name = QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
    const QString landing = tempFile(name);
    QVERIFY(writeFile(landing, QByteArray(2000, 'Q')));

    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(server.url(QString::fromLatin1(path)).toString());

    QTest::ignoreMessage(QtWarningMsg, ("[SilentUpdater] 网络错误: " + error).toUtf8().constData());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.lines().contains(QStringLiteral("[SilentUpdater] 网络错误: ") + error), 5000);

    QVERIFY(QFile::exists(landing));
    QVERIFY(!readFile(landing).contains('Q'));
    if (partialSize >= 0)
        QCOMPARE(QFileInfo(landing).size(), partialSize);
    QVERIFY(checkedPaths.isEmpty());
    QVERIFY(log.linesStartingWith(QStringLiteral("[SilentUpdater] 下载完成")).isEmpty());

    // The next check starts over and replaces the partial file.
    server.setBody(path, QByteArray(3000, 'y'));
    expectRefusal(landing);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(checkedPaths.size(), 1, 5000);
    QCOMPARE(readFile(landing), QByteArray(3000, 'y'));
}

void tst_SilentUpdater::outputFileCannotBeCreated_data()
{
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("folder in the way") << "folder";
    QTest::newRow("temporary folder missing") << "no temp";
}

void tst_SilentUpdater::outputFileCannotBeCreated()
{
    QFETCH(QString, obstacle);

    server.setBody("/files/blocked.exe", "payload");
    const QString landing = tempFile(QStringLiteral("blocked.exe"));
    QString expectedPath = landing;
    if (obstacle == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(landing));
        QVERIFY(writeFile(landing + QStringLiteral("/keep"), "kept"));
    } else {
        qputenv("TMPDIR", QFile::encodeName(temp->filePath(QStringLiteral("gone"))));
        expectedPath = QStringLiteral("/blocked.exe");
    }

    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(server.url("/files/blocked.exe").toString());
    const int before = server.requestCount("/files/blocked.exe");

    QTest::ignoreMessage(QtWarningMsg, QStringLiteral("[SilentUpdater] 无法创建临时文件: \"%1\"")
                                           .arg(expectedPath)
                                           .toUtf8()
                                           .constData());
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.requestCount("/files/blocked.exe"), before);
    QVERIFY(!QFile::exists(QStringLiteral("/blocked.exe")));
    QCOMPARE(readFile(landing + QStringLiteral("/keep")),
             obstacle == QLatin1String("folder") ? QByteArray("kept") : QByteArray());

    // Back to idle: once the obstacle is gone the next check downloads.
    QVERIFY(QDir(landing).removeRecursively());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    expectRefusal(landing);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(checkedPaths.size(), 1, 5000);
    QCOMPARE(readFile(landing), QByteArray("payload"));
}

void tst_SilentUpdater::progressLines_data()
{
    QTest::addColumn<bool>("sizeReported");

    QTest::newRow("30 MB with its size") << true;
    QTest::newRow("no size reported") << false;
}

// With the size reported, the server stops one byte short of each tenth and sends that byte
// only after a pause longer than the network layer's 100 ms limit on progress reports, so the
// first report of every tenth lies exactly on it. Without a size the only report with a total
// is the one the network layer makes when the transfer ends.
void tst_SilentUpdater::progressLines()
{
    QFETCH(bool, sizeReported);

    const qint64 tenth = 3 * megabyte;
    TestHttpServer::Response response;
    for (int k = 0; k < 10; ++k)
        response.parts << QByteArray(tenth - 1, char('0' + k)) << QByteArray(1, 'x');
    if (sizeReported)
        response.partsUpFront = 1;
    else
        response.contentLength = -2;
    server.setResponse("/files/large.exe", response);

    LogCapture log;
    SilentUpdater silentUpdater(&trayIcon, recordingCheck(keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(server.url("/files/large.exe").toString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^\\[SilentUpdater\\] 安装程序未通过签名校验")));
    UpdateRegistry::instance()->checkForUpdates(manifest);

    const QString progress = QStringLiteral("下载进度:");
    QStringList expected;
    if (sizeReported) {
        QTRY_VERIFY_WITH_TIMEOUT(silentUpdater.findChild<QFile *>(), 5000);
        const QFile *output = silentUpdater.findChild<QFile *>();
        for (int k = 1; k <= 10; ++k) {
            QTRY_COMPARE_WITH_TIMEOUT(output->pos(), k * tenth - 1, 10000);
            QCOMPARE(log.linesStartingWith(progress).size(), k - 1);
            QTest::qWait(150);
            server.releasePart();
            expected << QStringLiteral("下载进度: %1.0 / 30.0 MB (%2%)").arg(3 * k).arg(10 * k);
            QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(progress).size(), k, 10000);
            if (k < 10)
                server.releasePart();
        }
    } else {
        expected << QStringLiteral("下载进度: 30.0 / 30.0 MB (100%)");
    }
    QTRY_COMPARE_WITH_TIMEOUT(checkedPaths.size(), 1, 10000);
    QCOMPARE(log.linesStartingWith(progress), expected);
    QCOMPARE(QFileInfo(checkedPaths.first()).size(), 10 * tenth);
}

QTEST_MAIN(tst_SilentUpdater)
#include "tst_silentupdater.moc"
