// Tests of SilentUpdater and the update-result handler, end to end over real HTTP: a manifest
// announcing 9.9.9 and a stand-in installer (a shell script that records its arguments) are
// served locally; the registry's checkingFinished drives the handler as in the application.
// Each test gets its own temporary-files folder through TMPDIR. The tests wait for the
// decision on a downloaded file (its log line), never for time to pass.
#include "LogCapture.h"
#include "TestHttpServer.h"
#include "TestKeys.h"
#include "quorvane/BuildSettings.h"
#include "updater/InstallerVerifier.h"
#include "updater/LoggedUrl.h"
#include "updater/SilentUpdater.h"
#include "updater/UpdateRegistry.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QMutex>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

#include <utime.h>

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
    void defaults();
    void silentInstall();
    void rejectedInstaller_data();
    void rejectedInstaller();
    void handlerSkips_data();
    void handlerSkips();
    void malformedVersionRefusedBeforeDownload_data();
    void malformedVersionRefusedBeforeDownload();
    void secondCheckDuringDownload();
    void failedTransfer_data();
    void failedTransfer();
    void stalledDownload();
    void trickledDownload_data();
    void trickledDownload();
    void folderHoldsAtMostTheDownloadInProgress();
    void oversizedInstaller_data();
    void oversizedInstaller();
    void hostileNameLeavesTemporaryFilesAlone_data();
    void hostileNameLeavesTemporaryFilesAlone();
    void leftoversOfEarlierRuns();
    void userInformationNotLogged();
    void longAddressLoggedCut();
    void outputFileCannotBeCreated_data();
    void outputFileCannotBeCreated();
    void progressLines_data();
    void progressLines();

private:
    // A new manifest URL announcing version with downloadUrl.
    QString announce(const QString &downloadUrl, const QString &version = QStringLiteral("9.9.9"));
    // Connects the registry to the handler for the lifetime of silentUpdater.
    void connectHandler(SilentUpdater *silentUpdater);
    // The check used by most tests: records the path and the thread, then applies the
    // throwaway key. It runs on the verification thread.
    SilentUpdater::InstallerCheck recordingCheck(const QByteArray &publicKey, bool refuse = false);
    QStringList checkedPaths() const;
    // What the checked files held when they were checked (their first MiB).
    QList<QByteArray> checkedContents() const;
    QList<qint64> checkedSizes() const;
    // Records path, contents and size of a file handed to the check; thread-safe.
    void recordChecked(const QString &path);
    QByteArray installerScript() const;
    // Expects the warning for a file that the recording check refused.
    static void expectRefusal(const QString &path);
    QString tempFile(const QString &name) const { return QDir::tempPath() + '/' + name; }

    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_temp;
    QByteArray m_savedTmpdir;
    TestKeyPair m_keys;
    TestKeyPair m_otherKeys;
    mutable QMutex m_checkMutex;
    QStringList m_checkedPaths;
    QList<QByteArray> m_checkedContents;
    QList<qint64> m_checkedSizes;
    QList<QThread *> m_checkThreads;
    int m_manifests = 0;
    QSystemTrayIcon m_trayIcon;
};

namespace {

const QString refusalPrefix = QStringLiteral("[SilentUpdater] 安装程序未通过签名校验，不予启动:");
const QString versionRefusalPrefix =
    QStringLiteral("[SilentUpdater] 安装程序的签名版本不符，不予启动:");
const QString downloadDone = QStringLiteral("[SilentUpdater] 下载完成:");

// The files in folder other than the folder's own lock.
QStringList downloadedFiles(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
        .filter(QRegularExpression(QStringLiteral("^(?!\\.owner\\.lock$)")));
}

} // namespace

void tst_SilentUpdater::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
    m_keys = makeEd25519Keys();
    m_otherKeys = makeEd25519Keys();
    m_savedTmpdir = qgetenv("TMPDIR");
}

void tst_SilentUpdater::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
    QCOMPARE(QDir::tempPath(), QDir(m_temp->path()).canonicalPath());
    const QMutexLocker locker(&m_checkMutex);
    m_checkedPaths.clear();
    m_checkedContents.clear();
    m_checkedSizes.clear();
    m_checkThreads.clear();
}

void tst_SilentUpdater::cleanup()
{
    if (m_savedTmpdir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpdir);
    m_temp.reset();
}

QString tst_SilentUpdater::announce(const QString &downloadUrl, const QString &version)
{
    const QByteArray path = "/manifest-" + QByteArray::number(++m_manifests) + ".json";
    QJsonObject entry{{QStringLiteral("latest-version"), version}};
    if (!downloadUrl.isEmpty())
        entry.insert(QStringLiteral("download-url"), downloadUrl);
    const QJsonObject manifest{
        {QStringLiteral("updates"), QJsonObject{{QStringLiteral("windows"), entry}}}};
    m_server.setBody(path, QJsonDocument(manifest).toJson());
    const QString url = m_server.url(QString::fromLatin1(path)).toString();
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
            handleUpdateResult(registry, silentUpdater, &m_trayIcon, url);
        },
        Qt::DirectConnection);
}

SilentUpdater::InstallerCheck tst_SilentUpdater::recordingCheck(const QByteArray &publicKey,
                                                                bool refuse)
{
    return [this, publicKey, refuse](const QString &path, QString *reason, QString *version) {
        recordChecked(path);
        if (refuse) {
            *reason = QStringLiteral("refused by the test");
            return false;
        }
        return verifyInstallerSignature(path, publicKey, reason, version);
    };
}

QStringList tst_SilentUpdater::checkedPaths() const
{
    const QMutexLocker locker(&m_checkMutex);
    return m_checkedPaths;
}

QList<QByteArray> tst_SilentUpdater::checkedContents() const
{
    const QMutexLocker locker(&m_checkMutex);
    return m_checkedContents;
}

QList<qint64> tst_SilentUpdater::checkedSizes() const
{
    const QMutexLocker locker(&m_checkMutex);
    return m_checkedSizes;
}

void tst_SilentUpdater::recordChecked(const QString &path)
{
    QFile file(path);
    const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.read(megabyte) : QByteArray();
    const QMutexLocker locker(&m_checkMutex);
    m_checkedPaths << path;
    m_checkedContents << contents;
    m_checkedSizes << QFileInfo(path).size();
    m_checkThreads << QThread::currentThread();
}

QByteArray tst_SilentUpdater::installerScript() const
{
    const QByteArray record = QFile::encodeName(m_temp->filePath(QStringLiteral("arguments.txt")));
    return "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\nexit 0\n";
}

void tst_SilentUpdater::expectRefusal(const QString &path)
{
    const QString line =
        QStringLiteral("%1 \"%2\" \"refused by the test\"").arg(refusalPrefix, path);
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
    QTest::newRow("console input device") << "https://h/a/CONIN$.exe"
                                          << "update";
    QTest::newRow("console output device, lower case") << "https://h/a/conout$"
                                                       << "update";
    QTest::newRow("port with a superscript digit") << "https://h/a/COM%C2%B9.exe"
                                                   << "update";
    QTest::newRow("printer port zero") << "https://h/a/lpt0.txt"
                                       << "update";
    QTest::newRow("the private folder's lock") << "https://h/a/.OWNER.lock"
                                               << "update";
    QTest::newRow("relative address") << "Setup.exe"
                                      << "Setup.exe";
    // Cut to 100 bytes of UTF-8 without splitting a character, the extension kept.
    const QString pair = QString::fromUtf8("\xF0\x9F\x93\xA6"); // four bytes, two UTF-16 units
    QTest::newRow("300 characters")
        << "https://h/a/" + QString(296, 'n') + ".exe" << QString(96, 'n') + ".exe";
    QTest::newRow("exactly 100 bytes")
        << "https://h/a/" + QString(96, 'n') + ".exe" << QString(96, 'n') + ".exe";
    QTest::newRow("characters of two bytes, odd room")
        << "https://h/a/" + QString(200, QChar(0xe9)) + ".exe7"
        << QString(47, QChar(0xe9)) + ".exe7";
    QTest::newRow("surrogate pairs kept whole") << "https://h/a/x" + pair.repeated(100) + ".msi"
                                                << "x" + pair.repeated(23) + ".msi";
    QTest::newRow("overlong extension not kept apart")
        << "https://h/a/" + QString(20, 'n') + "." + QString(200, 'e')
        << QString(20, 'n') + "." + QString(79, 'e');
}

void tst_SilentUpdater::installerFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(SilentUpdater::installerFileName(url), name);
}

// What the application runs with: 1500 ms from the launch to the quit, on a precise timer, and
// the build's bound on the installer size.
void tst_SilentUpdater::defaults()
{
    SilentUpdater silentUpdater(&m_trayIcon);
    QCOMPARE(silentUpdater.quitTimer().interval(), 1500);
    QCOMPARE(silentUpdater.quitTimer().timerType(), Qt::PreciseTimer);
    QVERIFY(silentUpdater.quitTimer().isSingleShot());
    QVERIFY(!silentUpdater.quitTimer().isActive());
    QCOMPARE(SilentUpdater::defaultInstallerLimit(), qint64(QUORVANE_INSTALLER_MAX_BYTES));

    // The private folder: directly under the temporary-files folder, owner-only, and gone
    // with the SilentUpdater when nothing was started from it.
    const QString folder = silentUpdater.downloadFolder();
    QCOMPARE(QFileInfo(folder).absolutePath(), QDir::tempPath());
    QVERIFY(QFileInfo(folder).fileName().startsWith(SilentUpdater::folderPrefix()));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
    SilentUpdater second(&m_trayIcon);
    QVERIFY(second.downloadFolder() != folder);
    QVERIFY(QFileInfo(folder).isDir());
}

void tst_SilentUpdater::silentInstall()
{
    const QString staging = m_temp->filePath(QStringLiteral("staging.exe"));
    QVERIFY(writeFile(staging, installerScript()));
    QVERIFY(signWith(m_keys.privatePem, staging));
    m_server.setBody("/files/Setup%20v2.exe", readFile(staging));
    // A file of the same name in the temporary-files folder is someone else's.
    const QString victim = tempFile(QStringLiteral("Setup v2.exe"));
    QVERIFY(writeFile(victim, "an older download"));

    const QString manifest = announce(m_server.url("/files/Setup%20v2.exe").toString());
    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem));
    silentUpdater.setQuitDelay(50);
    const QString installerPath = silentUpdater.downloadFolder() + QStringLiteral("/Setup v2.exe");
    connectHandler(&silentUpdater);
    QTimer::singleShot(0, [manifest] { UpdateRegistry::instance()->checkForUpdates(manifest); });

    QCOMPARE(runEventLoop(20000), 0);
    QVERIFY(!silentUpdater.quitTimer().isActive());
    QCOMPARE(checkedPaths(), QStringList{installerPath});
    // Verified away from the GUI thread, which stays free to answer the service's clients.
    QVERIFY(m_checkThreads.first() != QCoreApplication::instance()->thread());
    const QString record = m_temp->filePath(QStringLiteral("arguments.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(record).endsWith('\n'), 10000);
    QCOMPARE(readFile(record), QByteArray("1\n/S\n"));
    QVERIFY(QFileInfo(installerPath).permissions().testFlag(QFileDevice::ExeOwner));
    QVERIFY(!QFileInfo(installerPath).permissions().testFlag(QFileDevice::ReadOther));
    QCOMPARE(readFile(victim), QByteArray("an older download"));

    const QString address = m_server.url("/files/Setup%20v2.exe").toString();
    const QStringList expected{
        QStringLiteral("[Updater] checkingFinished, updateAvailable: true"),
        QStringLiteral("[Updater] 新版本: \"9.9.9\" 下载地址: \"%1\"").arg(address),
        QStringLiteral("[SilentUpdater] startDownload, url: \"%1\"").arg(address),
        QStringLiteral("[SilentUpdater] 临时文件: \"%1\"").arg(installerPath),
        QStringLiteral("[SilentUpdater] 开始下载..."),
        QStringLiteral("%1 \"%2\"").arg(downloadDone, installerPath),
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
    QTest::addColumn<QString>("signedVersion");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unsigned, address leading out of the folder")
        << "unsigned" << QByteArray("/files/..%2F..%2Fescape.exe") << "escape.exe"
        << "9.9.9"
        << "\"the file carries no signature block\"";
    QTest::newRow("tampered after signing")
        << "tampered" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "9.9.9"
        << "\"the signature does not match the publisher key\"";
    QTest::newRow("signed by another key")
        << "other key" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "9.9.9"
        << "\"the signature does not match the publisher key\"";
    QTest::newRow("product check, signed by a throwaway key")
        << "product" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "9.9.9" << QString();
    // Validly signed, but as another release than the one announced: a rollback to an older
    // release, or a release passed off as another.
    QTest::newRow("signed as an older release")
        << "signed" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "1.0.3"
        << "签名版本: \"1.0.3\" 更新清单: \"9.9.9\" 当前版本: \"1.1.9\"";
    QTest::newRow("signed as the running release")
        << "signed" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "1.1.9"
        << "签名版本: \"1.1.9\" 更新清单: \"9.9.9\" 当前版本: \"1.1.9\"";
    QTest::newRow("signed as another newer release")
        << "signed" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "9.9.8"
        << "签名版本: \"9.9.8\" 更新清单: \"9.9.9\" 当前版本: \"1.1.9\"";
    QTest::newRow("signed version written differently")
        << "signed" << QByteArray("/files/Setup.exe") << "Setup.exe"
        << "v9.9.9"
        << "签名版本: \"v9.9.9\" 更新清单: \"9.9.9\" 当前版本: \"1.1.9\"";
}

void tst_SilentUpdater::rejectedInstaller()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, downloadPath);
    QFETCH(QString, landingName);
    QFETCH(QString, signedVersion);
    QFETCH(QString, reason);

    const QString staging = m_temp->filePath(QStringLiteral("staging.exe"));
    QVERIFY(writeFile(staging, installerScript()));
    if (kind != QLatin1String("unsigned"))
        QVERIFY(signWith(kind == QLatin1String("other key") ? m_otherKeys.privatePem
                                                            : m_keys.privatePem,
                         staging, signedVersion));
    QByteArray served = readFile(staging);
    if (kind == QLatin1String("tampered"))
        served.replace("exit 0", "exit 1");
    m_server.setBody(downloadPath, served);

    LogCapture log;
    SilentUpdater::InstallerCheck check = recordingCheck(m_keys.publicPem);
    if (kind == QLatin1String("product"))
        check = [this](const QString &path, QString *why, QString *version) {
            recordChecked(path);
            return verifyInstaller(path, why, version);
        };
    SilentUpdater silentUpdater(&m_trayIcon, check);
    const QString landing = silentUpdater.downloadFolder() + QLatin1Char('/') + landingName;
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url(QString::fromLatin1(downloadPath)).toString());

    const bool versionRefused = kind == QLatin1String("signed");
    const QString prefix = QStringLiteral("%1 \"%2\" ")
                               .arg(versionRefused ? versionRefusalPrefix : refusalPrefix, landing);
    const QRegularExpression line(
        QStringLiteral("^") + QRegularExpression::escape(prefix) +
        (reason.isEmpty() ? QStringLiteral(".+") : QRegularExpression::escape(reason)) +
        QStringLiteral("$"));
    QTest::ignoreMessage(QtWarningMsg, line);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().indexOf(line) >= 0, 20000);

    // The decision is made: nothing was started and no quit is scheduled.
    QVERIFY(!silentUpdater.quitTimer().isActive());
    QCOMPARE(checkedPaths(), QStringList{landing});
    QCOMPARE(checkedContents(), QList<QByteArray>{served});
    // The refused file is gone with its check.
    QCOMPARE(downloadedFiles(silentUpdater.downloadFolder()), QStringList());
    QVERIFY(!QFile::exists(m_temp->filePath(QStringLiteral("arguments.txt"))));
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

    m_server.setBody("/files/skipped.exe", "x");
    const int before = m_server.requestCount("/files/skipped.exe");
    QString manifest =
        announce(withAddress ? m_server.url("/files/skipped.exe").toString() : QString(), version);
    if (!manifestServed)
        manifest += QStringLiteral(".gone");

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem));
    connectHandler(&silentUpdater);
    if (lines.size() == 3)
        QTest::ignoreMessage(QtWarningMsg, "[Updater] 下载地址为空，跳过更新");
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QVERIFY(finished.wait(5000));

    QCOMPARE(log.lines(), lines);
    QCOMPARE(m_server.requestCount("/files/skipped.exe"), before);
}

void tst_SilentUpdater::malformedVersionRefusedBeforeDownload_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("refused");

    QTest::newRow("900,000 characters") << QString(900000, '9') << true;
    QTest::newRow("256 bytes") << "9.9.9-" + QString(250, 'a') << true;
    QTest::newRow("255 bytes") << "9.9.9-" + QString(249, 'a') << false;
    QTest::newRow("words around it") << "Version 9.9.9 (stable)" << true;
    QTest::newRow("a fourth component") << "9.9.9.1" << true;
    QTest::newRow("a line break") << "9.9.9\n" << true;
    QTest::newRow("a non-ASCII suffix") << QString::fromUtf8("9.9.9-\xCE\xB2") << true;
    QTest::newRow("with a v and a pre-release suffix") << "v9.9.9-rc2" << false;
}

// A newer-looking version no signature could carry, or one among other text, is refused by the
// check itself: nothing is downloaded, no balloon names it, and its log line is short.
void tst_SilentUpdater::malformedVersionRefusedBeforeDownload()
{
    QFETCH(QString, version);
    QFETCH(bool, refused);

    m_server.setBody("/files/versioned.exe", "payload");
    const int before = m_server.requestCount("/files/versioned.exe");
    const QString manifest = announce(m_server.url("/files/versioned.exe").toString(), version);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString refusal = QStringLiteral("[Updater] 更新清单的版本号无效，不予更新:");
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") +
                                                              QRegularExpression::escape(refusal)));
    else
        expectRefusal(silentUpdater.downloadFolder() + QStringLiteral("/versioned.exe"));
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QVERIFY(finished.wait(5000));

    if (refused) {
        const QString shown = version.size() > 64 ? version.left(64) + QChar(0x2026) : version;
        QString quoted;
        QDebug(&quoted) << shown;
        QCOMPARE(
            log.lines(),
            QStringList({QStringLiteral("%1 %2 字符数: %3")
                             .arg(refusal, quoted.trimmed())
                             .arg(version.size()),
                         QStringLiteral("[Updater] checkingFinished, updateAvailable: false")}));
        QCOMPARE(m_server.requestCount("/files/versioned.exe"), before);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
        QCOMPARE(m_server.requestCount("/files/versioned.exe"), before + 1);
    }
    for (const QString &line : log.lines())
        QVERIFY2(line.size() < 400, qPrintable(line.left(100)));
}

void tst_SilentUpdater::secondCheckDuringDownload()
{
    TestHttpServer::Response response;
    response.parts = {QByteArray(5000, 'a'), QByteArray(5000, 'b')};
    response.partsUpFront = 1;
    m_server.setResponse("/files/slow.exe", response);
    const QString manifest = announce(m_server.url("/files/slow.exe").toString());
    const QString skip = QStringLiteral("[SilentUpdater] 已有下载任务在进行中，跳过");
    const QString detected = QStringLiteral("[Updater] 新版本:");

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    const QString landing = silentUpdater.downloadFolder() + QStringLiteral("/slow.exe");
    connectHandler(&silentUpdater);
    UpdateRegistry *registry = UpdateRegistry::instance();

    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.heldConnections(), 1, 5000);
    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(detected).size(), 2, 5000);
    QCOMPARE(log.count(skip), 1);
    QCOMPARE(m_server.requestCount("/files/slow.exe"), 1);

    expectRefusal(landing);
    m_server.releasePart();
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
    QCOMPARE(checkedPaths(), QStringList{landing});
    QCOMPARE(checkedContents(), QList<QByteArray>{QByteArray(5000, 'a') + QByteArray(5000, 'b')});

    // The decision has cleared the busy state: the next positive check downloads anew.
    registry->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/files/slow.exe"), 2, 5000);
    QCOMPARE(log.count(skip), 1);
    expectRefusal(landing);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.heldConnections(), 1, 5000);
    m_server.releasePart();
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 2, 5000);
}

void tst_SilentUpdater::failedTransfer_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("error");

    QTest::newRow("connection closed early")
        << QByteArray("/files/broken.exe") << "QNetworkReply::RemoteHostClosedError";
    QTest::newRow("not found") << QByteArray("/files/absent.exe")
                               << "QNetworkReply::ContentNotFoundError";
}

void tst_SilentUpdater::failedTransfer()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, error);

    TestHttpServer::Response broken;
    broken.parts = {QByteArray(400, 'x')};
    broken.contentLength = 1000;
    m_server.setResponse("/files/broken.exe", broken);
    const QString name = QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
    // A file of that name beside the private folder is not touched, whatever the server says.
    const QString victim = tempFile(name);
    QVERIFY(writeFile(victim, QByteArray(2000, 'Q')));

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    const QString landing = silentUpdater.downloadFolder() + QLatin1Char('/') + name;
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url(QString::fromLatin1(path)).toString());

    QTest::ignoreMessage(QtWarningMsg, ("[SilentUpdater] 网络错误: " + error).toUtf8().constData());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.lines().contains(QStringLiteral("[SilentUpdater] 网络错误: ") + error), 5000);

    QCOMPARE(readFile(victim), QByteArray(2000, 'Q'));
    // The partial file went with the failed transfer.
    QCOMPARE(downloadedFiles(silentUpdater.downloadFolder()), QStringList());
    QVERIFY(checkedPaths().isEmpty());
    QVERIFY(log.linesStartingWith(downloadDone).isEmpty());

    // The next check starts over.
    m_server.setBody(path, QByteArray(3000, 'y'));
    expectRefusal(landing);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
    QCOMPARE(checkedContents(), QList<QByteArray>{QByteArray(3000, 'y')});
    QCOMPARE(readFile(victim), QByteArray(2000, 'Q'));
}

// A download host that accepts and then sends nothing ends the download after the transfer
// timeout (shortened here) with the usual failure lines; the next check downloads again.
void tst_SilentUpdater::stalledDownload()
{
    TestHttpServer::Response stalled;
    stalled.stall = true;
    m_server.setResponse("/files/stalled.exe", stalled);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    silentUpdater.setTransferTimeout(200);
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url("/files/stalled.exe").toString());

    QTest::ignoreMessage(QtWarningMsg,
                         "[SilentUpdater] 网络错误: QNetworkReply::OperationCanceledError");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/files/stalled.exe"), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        log.count(
            QStringLiteral("[SilentUpdater] 网络错误: QNetworkReply::OperationCanceledError")),
        1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);

    m_server.setBody("/files/stalled.exe", "recovered");
    const QString landing = silentUpdater.downloadFolder() + QStringLiteral("/stalled.exe");
    expectRefusal(landing);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
    QCOMPARE(checkedContents(), QList<QByteArray>{"recovered"});
    QCOMPARE(log.count(QStringLiteral("[SilentUpdater] 已有下载任务在进行中，跳过")), 0);
}

void tst_SilentUpdater::trickledDownload_data()
{
    QTest::addColumn<bool>("announced");

    QTest::newRow("endless, no length") << false;
    QTest::newRow("a length it would take seconds to reach") << true;
}

// A download host that sends a byte every 20 ms, always in time for the transfer timeout:
// with the pace shortened to 300 ms of grace and 1 KiB/s, the download is stopped soon after
// the grace period, its file removed, and the next check downloads at once.
void tst_SilentUpdater::trickledDownload()
{
    QFETCH(bool, announced);

    TestHttpServer::Response trickled;
    trickled.parts = {QByteArray(200, 't')};
    trickled.trickleMs = 20;
    trickled.endless = !announced;
    if (!announced)
        trickled.contentLength = -2;
    m_server.setResponse("/files/trickled.exe", trickled);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    DownloadPace pace;
    pace.graceMs = 300;
    pace.minimumBytesPerSecond = 1024;
    silentUpdater.setDownloadPace(pace);
    connectHandler(&silentUpdater);
    const QString address = m_server.url("/files/trickled.exe").toString();
    const QString manifest = announce(address);

    const QRegularExpression stopped(
        QStringLiteral("^\\[SilentUpdater\\] 安装程序下载过慢（(\\d+) 毫秒内收到 (\\d+) 字节），"
                       "下载中止: \"%1\"$")
            .arg(QRegularExpression::escape(address)));
    QTest::ignoreMessage(QtWarningMsg, stopped);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().indexOf(stopped) >= 0, 10000);

    const QRegularExpressionMatch figures =
        stopped.match(log.lines().at(log.lines().indexOf(stopped)));
    const qint64 elapsed = figures.captured(1).toLongLong();
    const qint64 received = figures.captured(2).toLongLong();
    // Stopped because it fell behind, not before.
    QVERIFY2(elapsed >= pace.deadlineMs(received, announced ? 200 : -1),
             qPrintable(figures.captured(0)));
    QVERIFY(m_server.trickledBytes() > 0);
    QCOMPARE(downloadedFiles(silentUpdater.downloadFolder()), QStringList());
    QVERIFY(checkedPaths().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);

    m_server.setBody("/files/trickled.exe", "recovered");
    expectRefusal(silentUpdater.downloadFolder() + QStringLiteral("/trickled.exe"));
    silentUpdater.setDownloadPace(DownloadPace());
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
    QCOMPARE(checkedContents(), QList<QByteArray>{"recovered"});
    QCOMPARE(log.count(QStringLiteral("[SilentUpdater] 已有下载任务在进行中，跳过")), 0);
}

// Every check names another file, as a hostile manifest may: refused, failed, stopped or
// announced as too large, none stays in the private folder once its check has ended, and while
// a download runs its file is the only one there.
void tst_SilentUpdater::folderHoldsAtMostTheDownloadInProgress()
{
    const QString staging = m_temp->filePath(QStringLiteral("staging.exe"));
    QVERIFY(writeFile(staging, installerScript()));
    QVERIFY(signWith(m_keys.privatePem, staging, QStringLiteral("9.9.8")));
    m_server.setBody("/series/older-release.exe", readFile(staging));
    m_server.setBody("/series/unsigned.exe", installerScript());
    TestHttpServer::Response broken;
    broken.parts = {QByteArray(400, 'x')};
    broken.contentLength = 1000;
    m_server.setResponse("/series/broken.exe", broken);
    TestHttpServer::Response huge;
    huge.parts = {QByteArray(100, 'h')};
    huge.contentLength = 1 << 20;
    huge.partsUpFront = 0;
    m_server.setResponse("/series/huge.exe", huge);
    TestHttpServer::Response trickled;
    trickled.parts = {QByteArray(100, 't')};
    trickled.trickleMs = 20;
    trickled.endless = true;
    trickled.contentLength = -2;
    m_server.setResponse("/series/trickled.exe", trickled);
    TestHttpServer::Response held;
    held.parts = {QByteArray(5000, 'a'), QByteArray(5000, 'b')};
    held.partsUpFront = 1;
    m_server.setResponse("/series/held.exe", held);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem));
    silentUpdater.setInstallerLimit(64 * 1024);
    const QString folder = silentUpdater.downloadFolder();
    connectHandler(&silentUpdater);
    const auto warned = [&log](const QString &prefix) {
        return !log.linesStartingWith(prefix).isEmpty();
    };
    const auto run = [this](const QByteArray &path) {
        UpdateRegistry::instance()->checkForUpdates(
            announce(m_server.url(QString::fromLatin1(path)).toString()));
    };
    const QString networkError = QStringLiteral("[SilentUpdater] 网络错误:");
    const auto ignoreNetworkError = [] {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] 网络错误: ")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    };

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(refusalPrefix)));
    run("/series/unsigned.exe");
    QTRY_VERIFY_WITH_TIMEOUT(warned(refusalPrefix), 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(versionRefusalPrefix)));
    run("/series/older-release.exe");
    QTRY_VERIFY_WITH_TIMEOUT(warned(versionRefusalPrefix), 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());

    ignoreNetworkError();
    run("/series/broken.exe");
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(networkError).size(), 1, 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());

    ignoreNetworkError();
    run("/series/absent.exe");
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(networkError).size(), 2, 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());

    const QString oversized = QStringLiteral("[SilentUpdater] 安装程序超过");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") +
                                                          QRegularExpression::escape(oversized)));
    run("/series/huge.exe");
    QTRY_VERIFY_WITH_TIMEOUT(warned(oversized), 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());

    DownloadPace pace;
    pace.graceMs = 300;
    pace.minimumBytesPerSecond = 1024;
    silentUpdater.setDownloadPace(pace);
    const QString slow = QStringLiteral("[SilentUpdater] 安装程序下载过慢");
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(slow)));
    run("/series/trickled.exe");
    QTRY_VERIFY_WITH_TIMEOUT(warned(slow), 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());
    silentUpdater.setDownloadPace(DownloadPace());

    run("/series/held.exe");
    QTRY_COMPARE_WITH_TIMEOUT(m_server.heldConnections(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(downloadedFiles(folder), QStringList{QStringLiteral("held.exe")},
                              10000);
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(refusalPrefix)));
    m_server.releasePart();
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 2, 10000);
    QCOMPARE(downloadedFiles(folder), QStringList());
    QCOMPARE(checkedPaths().size(), 3);
    QVERIFY(!silentUpdater.quitTimer().isActive());
}

void tst_SilentUpdater::oversizedInstaller_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("announced length over the bound") << "announced";
    QTest::newRow("endless body, no length") << "endless";
    QTest::newRow("endless body under a length within the bound") << "endless, short length";
}

// The bound is lowered to 256 KiB; the server would send without end.
void tst_SilentUpdater::oversizedInstaller()
{
    QFETCH(QString, kind);
    constexpr qint64 limit = 256 * 1024;

    TestHttpServer::Response response;
    response.endless = true;
    response.contentLength = kind == QLatin1String("announced") ? limit + 1
                             : kind == QLatin1String("endless") ? -2
                                                                : limit;
    m_server.setResponse("/files/huge.exe", response);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    silentUpdater.setInstallerLimit(limit);
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url("/files/huge.exe").toString());

    const QString refusal =
        QStringLiteral("[SilentUpdater] 安装程序超过 %1 字节上限（至少 ").arg(limit);
    const bool refused = kind != QLatin1String("endless, short length");
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") +
                                                              QRegularExpression::escape(refusal)));
    else
        expectRefusal(silentUpdater.downloadFolder() + QStringLiteral("/huge.exe"));
    UpdateRegistry::instance()->checkForUpdates(manifest);

    if (refused) {
        QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusal).size(), 1, 10000);
        const QString line = log.linesStartingWith(refusal).first();
        const qint64 seen = line.mid(refusal.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
        // Stopped on the announced length, or at the first read past the bound.
        QVERIFY2(seen > limit && seen <= limit + 4 * 1048576, qPrintable(line));
        QVERIFY(checkedPaths().isEmpty());
    } else {
        // The network layer stops at the announced length, which is within the bound.
        QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 10000);
    }
    QVERIFY(log.linesStartingWith(downloadDone).size() == (refused ? 0 : 1));
    if (refused)
        QCOMPARE(downloadedFiles(silentUpdater.downloadFolder()), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);

    // Back to idle: the next check downloads.
    m_server.setBody("/files/huge.exe", "small");
    expectRefusal(silentUpdater.downloadFolder() + QStringLiteral("/huge.exe"));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), refused ? 1 : 2, 5000);
}

void tst_SilentUpdater::hostileNameLeavesTemporaryFilesAlone_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("the user's notes, answered 404") << QByteArray("/files/notes.txt") << 404;
    QTest::newRow("the single-instance lock") << QByteArray("/files/QuorvaneApp.lock") << 200;
}

// The user's files and the live single-instance lock in the temporary-files folder stay as
// they are, whatever name the manifest gives the download and however it ends.
void tst_SilentUpdater::hostileNameLeavesTemporaryFilesAlone()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);

    const QString notes = tempFile(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(notes, "my notes"));
    QLockFile instanceLock(tempFile(QStringLiteral("QuorvaneApp.lock")));
    QVERIFY(instanceLock.tryLock(0));
    const QByteArray lockContents = readFile(tempFile(QStringLiteral("QuorvaneApp.lock")));
    m_server.setBody(path, "hostile", status);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url(QString::fromLatin1(path)).toString());
    if (status == 404) {
        QTest::ignoreMessage(QtWarningMsg,
                             "[SilentUpdater] 网络错误: QNetworkReply::ContentNotFoundError");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    } else {
        expectRefusal(silentUpdater.downloadFolder() + QStringLiteral("/QuorvaneApp.lock"));
    }
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.linesStartingWith(QStringLiteral("[SilentUpdater] 网络错误")).isEmpty() ||
            !log.linesStartingWith(refusalPrefix).isEmpty(),
        5000);

    QCOMPARE(readFile(notes), QByteArray("my notes"));
    QCOMPARE(readFile(tempFile(QStringLiteral("QuorvaneApp.lock"))), lockContents);
    QLockFile secondInstance(tempFile(QStringLiteral("QuorvaneApp.lock")));
    QVERIFY(!secondInstance.tryLock(0));
}

// At start-up the folders of processes that have ended are removed; the folders of running
// processes, other files and folders, and links are left alone.
void tst_SilentUpdater::leftoversOfEarlierRuns()
{
    const QString prefix = QDir::tempPath() + QLatin1Char('/') + SilentUpdater::folderPrefix();
    // A process that has ended: its lock names it.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ended.kill();
    QVERIFY(ended.waitForFinished());
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("ended/sub")));
    QVERIFY(writeFile(prefix + QStringLiteral("ended/sub/Setup.exe"), "old"));
    QVERIFY(writeFile(prefix + QStringLiteral("ended/.owner.lock"),
                      QByteArray::number(endedPid) + "\nQuorvaneDesktop\n" +
                          QSysInfo::machineHostName().toUtf8() + "\n"));
    // Unlocked: left alone while young, removed when old.
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("young")));
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("old")));
    const utimbuf hourAgo{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
    QCOMPARE(::utime(QFile::encodeName(prefix + QStringLiteral("old")).constData(), &hourAgo), 0);
    // Not ours to remove.
    QVERIFY(writeFile(prefix + QStringLiteral("file"), "a file"));
    QVERIFY(writeFile(tempFile(QStringLiteral("notes.txt")), "my notes"));
    QVERIFY(QDir().mkpath(m_temp->filePath(QStringLiteral("elsewhere"))));
    QVERIFY(writeFile(m_temp->filePath(QStringLiteral("elsewhere/keep")), "kept"));
    QVERIFY(QFile::link(m_temp->filePath(QStringLiteral("elsewhere")),
                        prefix + QStringLiteral("link")));
    QLockFile instanceLock(tempFile(QStringLiteral("QuorvaneApp.lock")));
    QVERIFY(instanceLock.tryLock(0));

    SilentUpdater running(&m_trayIcon);
    const QString runningFolder = running.downloadFolder();
    QVERIFY(writeFile(runningFolder + QStringLiteral("/Setup.exe"), "running"));

    SilentUpdater started(&m_trayIcon);

    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("ended")));
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("old")));
    QVERIFY(QFileInfo(prefix + QStringLiteral("young")).isDir());
    QCOMPARE(readFile(runningFolder + QStringLiteral("/Setup.exe")), QByteArray("running"));
    QCOMPARE(readFile(prefix + QStringLiteral("file")), QByteArray("a file"));
    QCOMPARE(readFile(tempFile(QStringLiteral("notes.txt"))), QByteArray("my notes"));
    QVERIFY(QFileInfo(prefix + QStringLiteral("link")).isSymLink());
    QCOMPARE(readFile(m_temp->filePath(QStringLiteral("elsewhere/keep"))), QByteArray("kept"));
    QLockFile secondInstance(tempFile(QStringLiteral("QuorvaneApp.lock")));
    QVERIFY(!secondInstance.tryLock(0));
}

// A download address with user information: no log line carries it, neither the handler's
// and the SilentUpdater's own nor the network layer's error text.
void tst_SilentUpdater::userInformationNotLogged()
{
    QUrl address = m_server.url(QStringLiteral("/files/private.exe"));
    address.setUserName(QStringLiteral("user"));
    address.setPassword(QStringLiteral("s3cr%t"));

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(address.toString(QUrl::FullyEncoded));
    QTest::ignoreMessage(QtWarningMsg,
                         "[SilentUpdater] 网络错误: QNetworkReply::ContentNotFoundError");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(
        log.linesStartingWith(QStringLiteral("[SilentUpdater] 网络错误")).size(), 1, 5000);

    const QString plain = m_server.url(QStringLiteral("/files/private.exe")).toString();
    QVERIFY(log.lines().contains(
        QStringLiteral("[SilentUpdater] startDownload, url: \"%1\"").arg(plain)));
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("s3cr")) && !line.contains(QLatin1String("user")),
                 qPrintable(line));
    }
}

// The manifest chooses the address: a 60,000-character one is fetched (and answered 404) but
// every line naming it, the network error's included, stays short.
void tst_SilentUpdater::longAddressLoggedCut()
{
    const QString path = QStringLiteral("/files/") + QString(60000, QLatin1Char('a')) +
                         QStringLiteral(".exe");
    const QString address = m_server.url(path).toString();

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(address);
    QTest::ignoreMessage(QtWarningMsg,
                         "[SilentUpdater] 网络错误: QNetworkReply::ContentNotFoundError");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(
        log.linesStartingWith(QStringLiteral("[SilentUpdater] 网络错误")).size(), 1, 5000);

    QVERIFY(log.lines().contains(QStringLiteral("[SilentUpdater] startDownload, url: \"%1\"")
                                     .arg(address.left(kLoggedUrlChars) + QChar(0x2026))));
    for (const QString &line : log.lines())
        QVERIFY2(line.size() < 2 * kLoggedUrlChars, qPrintable(line.left(100)));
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

    m_server.setBody("/files/blocked.exe", "payload");
    if (obstacle == QLatin1String("no temp"))
        qputenv("TMPDIR", QFile::encodeName(m_temp->filePath(QStringLiteral("gone"))));

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    QString expectedPath = QStringLiteral("/blocked.exe");
    if (obstacle == QLatin1String("folder")) {
        expectedPath = silentUpdater.downloadFolder() + expectedPath;
        QVERIFY(QDir().mkpath(expectedPath));
        QVERIFY(writeFile(expectedPath + QStringLiteral("/keep"), "kept"));
    } else {
        QCOMPARE(silentUpdater.downloadFolder(), QString());
    }
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url("/files/blocked.exe").toString());
    const int before = m_server.requestCount("/files/blocked.exe");

    QTest::ignoreMessage(QtWarningMsg, QStringLiteral("[SilentUpdater] 无法创建临时文件: \"%1\"")
                                           .arg(expectedPath)
                                           .toUtf8()
                                           .constData());
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server.requestCount("/files/blocked.exe"), before);
    QVERIFY(!QFile::exists(QStringLiteral("/blocked.exe")));
    if (obstacle == QLatin1String("folder"))
        QCOMPARE(readFile(expectedPath + QStringLiteral("/keep")), QByteArray("kept"));

    // Back to idle: once the obstacle is gone the next check downloads.
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir(expectedPath).removeRecursively());
    qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
    QString landing;
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(refusalPrefix)));
    UpdateRegistry::instance()->checkForUpdates(manifest);
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 5000);
    QCOMPARE(checkedPaths(),
             QStringList{silentUpdater.downloadFolder() + QStringLiteral("/blocked.exe")});
    QCOMPARE(QFileInfo(silentUpdater.downloadFolder()).absolutePath(), QDir::tempPath());
    QCOMPARE(checkedContents(), QList<QByteArray>{"payload"});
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
    m_server.setResponse("/files/large.exe", response);

    LogCapture log;
    SilentUpdater silentUpdater(&m_trayIcon, recordingCheck(m_keys.publicPem, true));
    connectHandler(&silentUpdater);
    const QString manifest = announce(m_server.url("/files/large.exe").toString());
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
            // Past the network layer's 100 ms limit on progress reports; waiting longer is
            // harmless, so this holds on a loaded machine.
            QTest::qWait(150);
            m_server.releasePart();
            expected << QStringLiteral("下载进度: %1.0 / 30.0 MB (%2%)").arg(3 * k).arg(10 * k);
            QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(progress).size(), k, 10000);
            if (k < 10)
                m_server.releasePart();
        }
    } else {
        expected << QStringLiteral("下载进度: 30.0 / 30.0 MB (100%)");
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(refusalPrefix).size(), 1, 10000);
    QCOMPARE(log.linesStartingWith(progress), expected);
    QCOMPARE(checkedSizes(), QList<qint64>{10 * tenth});
}

QTEST_MAIN(tst_SilentUpdater)
#include "tst_silentupdater.moc"
