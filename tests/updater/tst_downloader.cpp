// Tests of the download window against a real HTTP server on 127.0.0.1: naming rule, size
// and time texts, the window's states, renaming from Content-Disposition, cancelling,
// mandatory updates, credentials and what is shown of the download address.
#include "updater/Downloader.h"

#include "DownloadServer.h"
#include "LogCapture.h"
#include "ModalBoxes.h"
#include "TestKeys.h"
#include "updater/AuthenticateDialog.h"
#include "updater/InstallerVerifier.h"

#include <QAuthenticator>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

QLabel *label(Downloader &d, const char *name)
{
    return d.findChild<QLabel *>(QLatin1String(name));
}

QPushButton *button(Downloader &d, const char *name)
{
    return d.findChild<QPushButton *>(QLatin1String(name));
}

QProgressBar *bar(Downloader &d)
{
    return d.findChild<QProgressBar *>(QStringLiteral("progressBar"));
}

QByteArray payload(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// Sends a held body on a byte at a time until done() holds; the network layer reports
// progress at most every 100 ms, so a state that depends on progress needs a trickle. Each
// byte waits until done() holds or 100 ms have passed.
bool trickleUntil(DownloadServer &server, const std::function<bool()> &done)
{
    for (int step = 0; step < 100 && !done(); ++step) {
        server.sendMore(1);
        if (QTest::qWaitFor(done, 100))
            break;
    }
    return done();
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A download window that stores into a folder of its own under the name Setup.exe, the
// server that offers the file as /Setup.exe, and the answers to the window's boxes.
struct Fixture
{
    DownloadServer server;
    QTemporaryDir dir;
    Downloader d;
    QSignalSpy done{&d, &Downloader::downloadFinished};
    ModalBoxes boxes;

    Fixture()
    {
        d.setDownloadDir(dir.path());
        d.setFileName(QStringLiteral("Setup.exe"));
        // The version the test keys sign by default, announced over the running one.
        d.setReleaseVersions(QStringLiteral("9.9.9"), QStringLiteral("1.1.9"));
    }
    QString path() const { return dir.filePath(QStringLiteral("Setup.exe")); }
    QUrl url() const { return server.url(QStringLiteral("/Setup.exe")); }
    void serve(const DownloadAnswer &answer)
    {
        server.answer(QStringLiteral("/Setup.exe"), answer);
    }
    void start() { d.startDownload(url()); }
};

const QString installText = QStringLiteral(
    "<h3>In order to install the update, you may need to quit the application.</h3>");
const QString mandatoryInstallText = QStringLiteral(
    "<h3>In order to install the update, you may need to quit the application. This is a "
    "mandatory update, exiting now will close the application.</h3>");
const QString cancelText = QStringLiteral("Are you sure you want to cancel the download?");
const QString mandatoryCancelText =
    QStringLiteral("Are you sure you want to cancel the download? This is a mandatory update, "
                   "exiting now will close the application");
const QString failurePrefix = QStringLiteral("Failed to download update: ");
const QString failureSuffix =
    QStringLiteral("\nPlease check your network connection and try again.");

} // namespace

class tst_Downloader : public QObject
{
    Q_OBJECT

public slots:
    void openedUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void namingRule_data();
    void namingRule();
    void contentDispositionName_data();
    void contentDispositionName();
    void sizesText_data();
    void sizesText();
    void timeRemainingText_data();
    void timeRemainingText();

    void form();
    void sizedDownloadThenFailure();
    void timeRemainingInWindow_data();
    void timeRemainingInWindow();
    void unsizedDownloadThenInstallDeclined();
    void oversizedDownload_data();
    void oversizedDownload();
    void emptyResult_data();
    void emptyResult();
    void renameFromContentDisposition_data();
    void renameFromContentDisposition();
    void customInstallProcedures();
    void defaultFolderUnderHome();
    void cancel_data();
    void cancel();
    void declinedUpdateQuitsWhenMandatory_data();
    void declinedUpdateQuitsWhenMandatory();
    void openInstaller_data();
    void openInstaller();
    void credentials_data();
    void credentials();
    void authenticateCopiesAcceptedValues_data();
    void authenticateCopiesAcceptedValues();
    void addressCredentialsNeverShown_data();
    void addressCredentialsNeverShown();

private:
    QTemporaryDir m_home;
    QList<QUrl> m_opened;
    TestKeyPair m_keys;
    TestKeyPair m_otherKeys;
};

void tst_Downloader::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    // As in the tray host: closing the last window must not end the application by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
    m_keys = makeEd25519Keys();
    m_otherKeys = makeEd25519Keys();
    QVERIFY(!m_keys.publicPem.isEmpty() && !m_otherKeys.publicPem.isEmpty());
}

void tst_Downloader::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void tst_Downloader::cleanup()
{
    m_opened.clear();
}

void tst_Downloader::namingRule_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");

    QTest::newRow("empty takes the default") << ""
                                             << "Update.exe";
    QTest::newRow("device name") << "con.exe"
                                 << "Update.exe";
    QTest::newRow("device name given without extension") << "NUL"
                                                         << "Update.exe";
    QTest::newRow("Update.bin") << "Update.bin"
                                << "Update.exe";
    QTest::newRow("no extension") << "setup"
                                  << "setup.exe";
    QTest::newRow("upper-case exe kept") << "Setup.EXE"
                                         << "Setup.EXE";
    QTest::newRow("msi kept") << "pkg.msi"
                              << "pkg.msi";
    QTest::newRow("last extension replaced") << "app.tar.gz"
                                             << "app.tar.exe";
    QTest::newRow("leading dot only") << ".profile"
                                      << ".profile.exe";
    QTest::newRow("query of an address") << "setup.exe?id=7"
                                         << "setup.exe";
    QTest::newRow("relative path") << "../../evil.exe"
                                   << "evil.exe";
    QTest::newRow("absolute path") << "/etc/cron.d/job"
                                   << "job.exe";
    QTest::newRow("windows path") << "..\\..\\Windows\\evil.exe"
                                  << "evil.exe";
    QTest::newRow("parent folder") << ".."
                                   << "Update.exe";
    QTest::newRow("this folder") << "."
                                 << "Update.exe";
    QTest::newRow("folder only") << "files/"
                                 << "Update.exe";
    QTest::newRow("drive-relative") << "C:evil.exe"
                                    << "Cevil.exe";
    QTest::newRow("data stream") << "setup.exe:hidden"
                                 << "setup.exe";
    QTest::newRow("quotes and controls") << "\"se\ttup\".msi"
                                         << "setup.msi";
    // Cut to 100 bytes of UTF-8, whole characters, the extension kept.
    QTest::newRow("long name") << QString(300, 'a') + ".exe" << QString(96, 'a') + ".exe";
    QTest::newRow("long name, package") << QString(300, 'a') + ".MSI" << QString(96, 'a') + ".MSI";
    QTest::newRow("long name, extension replaced")
        << QString(300, 'a') + ".zip" << QString(96, 'a') + ".exe";
    QTest::newRow("long name, three-byte characters")
        << QString(101, QChar(0x6f9c)) + ".exe" << QString(32, QChar(0x6f9c)) + ".exe";
    QTest::newRow("exactly 100 bytes") << QString(96, 'b') + ".exe" << QString(96, 'b') + ".exe";
}

void tst_Downloader::namingRule()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QCOMPARE(Downloader::updateFileName(given), stored);
}

void tst_Downloader::contentDispositionName_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("stored");

    QTest::newRow("unquoted") << QByteArray("attachment; filename=Setup-2.0.msi")
                              << "Setup-2.0.msi";
    QTest::newRow("quoted") << QByteArray("attachment; filename=\"setup.exe\"") << "setup.exe";
    QTest::newRow("quoted with blank")
        << QByteArray("attachment; filename=\"Quorvane Setup.exe\"") << "Quorvane Setup.exe";
    QTest::newRow("further parameter")
        << QByteArray("attachment; filename=Setup.msi; size=12") << "Setup.msi";
    QTest::newRow("percent-encoded UTF-8")
        << QByteArray("attachment; filename=%E6%9B%B4%E6%96%B0.exe") << "更新.exe";
    QTest::newRow("path") << QByteArray("attachment; filename=\"../../outside.exe\"")
                          << "outside.exe";
    QTest::newRow("encoded path") << QByteArray("attachment; filename=%2E%2E%2Foutside.exe")
                                  << "outside.exe";
    QTest::newRow("no file name") << QByteArray("inline") << "";
}

void tst_Downloader::contentDispositionName()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, stored);
    const QString announced = Downloader::contentDispositionFileName(header);
    QCOMPARE(announced.isEmpty() ? QString() : Downloader::updateFileName(announced), stored);
}

void tst_Downloader::sizesText_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    QTest::newRow("3 MB of 45 MB")
        << qint64(3 * 1048576) << qint64(45 * 1048576) << "Downloading updates (3 MB of 45 MB)";
    QTest::newRow("bytes") << qint64(0) << qint64(1023)
                           << "Downloading updates (0 bytes of 1023 bytes)";
    QTest::newRow("KB boundary") << qint64(1023) << qint64(1024)
                                 << "Downloading updates (1023 bytes of 1 KB)";
    QTest::newRow("MB boundary") << qint64(1048575) << qint64(1048576)
                                 << "Downloading updates (1023 KB of 1 MB)";
    QTest::newRow("figures truncated")
        << qint64(2047) << qint64(1048576 * 3 / 2) << "Downloading updates (1 KB of 1 MB)";
    QTest::newRow("large") << qint64(700 * 1048576) << qint64(1000 * 1048576)
                           << "Downloading updates (700 MB of 1000 MB)";
}

void tst_Downloader::sizesText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(Downloader::sizesText(received, total), text);
}

void tst_Downloader::timeRemainingText_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<uint>("elapsed");
    QTest::addColumn<QString>("text");

    // received 100 in 1 s: 100 bytes per second, so total - received = 100 * seconds left.
    QTest::newRow("90 s") << qint64(100) << qint64(100 + 9000) << 1u << "Time remaining: 2 minutes";
    QTest::newRow("75 s") << qint64(100) << qint64(100 + 7500) << 1u << "Time remaining: 1 minute";
    QTest::newRow("61 s") << qint64(100) << qint64(100 + 6100) << 1u << "Time remaining: 1 minute";
    QTest::newRow("7200 s") << qint64(100) << qint64(100 + 720000) << 1u
                            << "Time remaining: 120 minutes";
    QTest::newRow("7201 s") << qint64(100) << qint64(100 + 720100) << 1u
                            << "Time remaining: about 2 hours";
    QTest::newRow("9000 s") << qint64(100) << qint64(100 + 900000) << 1u
                            << "Time remaining: about 3 hours";
    QTest::newRow("60 s") << qint64(100) << qint64(100 + 6000) << 1u
                          << "Time remaining: 60 seconds";
    QTest::newRow("2 s") << qint64(100) << qint64(100 + 200) << 1u << "Time remaining: 2 seconds";
    QTest::newRow("1 s") << qint64(100) << qint64(100 + 100) << 1u << "Time remaining: 1 second";
    QTest::newRow("done") << qint64(100) << qint64(100) << 1u << "Time remaining: 1 second";
    // 10 bytes in 4 s truncates to 2 bytes per second: 100 bytes left take 50 s, not 40 s.
    QTest::newRow("rate truncated")
        << qint64(10) << qint64(110) << 4u << "Time remaining: 50 seconds";
    QTest::newRow("rate of zero") << qint64(5) << qint64(1000) << 10u << "Time remaining: unknown";
    QTest::newRow("nothing received")
        << qint64(0) << qint64(1000) << 3u << "Time remaining: unknown";
    QTest::newRow("first second keeps the label") << qint64(5000) << qint64(9000) << 0u << "";
    QTest::newRow("huge total") << qint64(1) << qint64(Q_INT64_C(1) << 62) << 1u
                                << "Time remaining: about 1281023894007608 hours";
}

void tst_Downloader::timeRemainingText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(uint, elapsed);
    QFETCH(QString, text);
    QCOMPARE(Downloader::timeRemainingText(received, total, elapsed), text);
}

void tst_Downloader::form()
{
    Downloader d;
    QCOMPARE(d.objectName(), QStringLiteral("Downloader"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Updater"));
    QCOMPARE(d.windowModality(), Qt::ApplicationModal);
    QCOMPARE(d.windowFlags(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QVERIFY(button(d, "openButton")->isHidden());
    QVERIFY(!button(d, "openButton")->isEnabled());
    QCOMPARE(button(d, "stopButton")->text(), QStringLiteral("Stop"));
    QCOMPARE(label(d, "downloadLabel")->text(), QStringLiteral("Downloading updates"));
    QCOMPARE(label(d, "downloadLabel")->font().weight(), QFont::Bold);
    QCOMPARE(label(d, "timeLabel")->text(), QStringLiteral("Time remaining: 0 minutes"));
    QVERIFY(label(d, "updater_icon")->minimumSize() == QSize(96, 96));
    QCOMPARE(bar(d)->minimumWidth(), 320);
    for (const char *name : {"widget", "progressFrame", "buttonFrame"})
        QVERIFY2(d.findChild<QWidget *>(QLatin1String(name)), name);
}

void tst_Downloader::sizedDownloadThenFailure()
{
    Fixture f;
    DownloadAnswer answer;
    answer.body = QByteArray(45 * 1048576, 'x');
    answer.holdAfter = 3 * 1048576;
    f.serve(answer);

    f.d.setUserAgentString(QStringLiteral("QuorvaneDesktop/1.1.9 (Qt; UpdateRegistry)"));
    f.boxes.press(QMessageBox::Ok);

    f.start();
    QVERIFY(f.d.isVisible());
    QCOMPARE(label(f.d, "timeLabel")->text(), QStringLiteral("Time remaining: unknown"));

    QTRY_COMPARE(f.server.heldCount(), 1);
    QVERIFY(trickleUntil(f.server, [&] {
        return label(f.d, "downloadLabel")->text() ==
               QStringLiteral("Downloading updates (3 MB of 45 MB)");
    }));
    QCOMPARE(bar(f.d)->maximum(), 100);
    QCOMPARE(bar(f.d)->value(), 6);
    QVERIFY(label(f.d, "timeLabel")->text().startsWith(QStringLiteral("Time remaining: ")));
    QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Stop"));
    // The data reaches the disk as it arrives: every progress report writes and flushes what
    // has come, so by the report that showed 3 MB at least that much is in the file.
    const QString partial = f.path();
    QVERIFY(QFileInfo(partial).size() >= qint64(3 * 1048576));
    QVERIFY(f.server.requests.first().contains(
        "\r\nUser-Agent: QuorvaneDesktop/1.1.9 (Qt; UpdateRegistry)\r\n"));

    f.server.drop();
    QTRY_COMPARE(f.boxes.shown.size(), 1);
    const ShownBox box = f.boxes.shown.first();
    QCOMPARE(box.title, QStringLiteral("Update Error"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, &f.d);
    QVERIFY2(box.text.startsWith(failurePrefix) && box.text.endsWith(failureSuffix),
             qPrintable(box.text));
    const QString error = box.text.mid(
        failurePrefix.size(), box.text.size() - failurePrefix.size() - failureSuffix.size());
    QVERIFY(!error.isEmpty());
    QCOMPARE(label(f.d, "timeLabel")->text(), error);
    QCOMPARE(label(f.d, "downloadLabel")->text(), QStringLiteral("Download failed"));
    QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Close"));
    QVERIFY(!QFile::exists(partial));
    QVERIFY(f.d.isVisible());
    QCOMPARE(f.done.count(), 0);

    button(f.d, "stopButton")->click();
    QVERIFY(!f.d.isVisible());
    QCOMPARE(f.boxes.dialogsSeen, 1);
}

void tst_Downloader::timeRemainingInWindow_data()
{
    QTest::addColumn<quint32>("elapsed");
    QTest::addColumn<QString>("text");

    // 3 MiB of 46 MiB: 43 MiB to go at 3 MiB per elapsed time.
    QTest::newRow("first second") << 0u << "Time remaining: unknown";
    QTest::newRow("1 s") << 1u << "Time remaining: 14 seconds";
    QTest::newRow("100 s") << 100u << "Time remaining: 24 minutes";
    QTest::newRow("1000 s") << 1000u << "Time remaining: about 4 hours";
}

// The window's time label follows its clock, here one the test sets: the estimate shown is
// the one for the bytes received so far and the time since the download started.
void tst_Downloader::timeRemainingInWindow()
{
    QFETCH(quint32, elapsed);
    QFETCH(QString, text);

    Fixture f;
    quint32 now = 1700000000;
    f.d.setClock([&now] { return now; });
    DownloadAnswer answer;
    answer.body = QByteArray(46 * 1048576, 'x');
    answer.holdAfter = 3 * 1048576 - 1;
    f.serve(answer);
    f.boxes.press(QMessageBox::Ok);

    f.start();
    QTRY_COMPARE(f.server.heldCount(), 1);
    now += elapsed;
    f.server.sendMore(1);
    QVERIFY(trickleUntil(f.server, [&] {
        return label(f.d, "downloadLabel")->text() ==
               QStringLiteral("Downloading updates (3 MB of 46 MB)");
    }));
    QCOMPARE(label(f.d, "timeLabel")->text(), text);
    f.server.drop();
    QTRY_COMPARE(f.boxes.shown.size(), 1);
}

void tst_Downloader::unsizedDownloadThenInstallDeclined()
{
    Fixture f;
    DownloadAnswer answer;
    answer.body = payload(300000);
    answer.sendLength = false;
    answer.holdAfter = 100000;
    f.serve(answer);

    f.d.setUrlId(QStringLiteral("https://updates.example/updates.json"));
    f.boxes.press(QMessageBox::Cancel);

    f.start();
    QTRY_COMPARE(f.server.heldCount(), 1);
    QVERIFY(trickleUntil(f.server, [&] {
        return label(f.d, "downloadLabel")->text() == QStringLiteral("Downloading Updates...");
    }));
    QCOMPARE(bar(f.d)->minimum(), 0);
    QCOMPARE(bar(f.d)->maximum(), 0);
    QCOMPARE(label(f.d, "timeLabel")->text(), QStringLiteral("Time Remaining: Unknown"));
    const QString path = f.path();
    QCOMPARE(QFileInfo(path).size(), qint64(0));

    f.server.release();
    QTRY_COMPARE(f.done.count(), 1);
    QCOMPARE(f.done.first().at(0).toString(),
             QStringLiteral("https://updates.example/updates.json"));
    QCOMPARE(f.done.first().at(1).toString(), path);
    QCOMPARE(contents(path), answer.body);

    QTRY_VERIFY(!f.d.isVisible());
    QCOMPARE(f.boxes.shown.size(), 1);
    const ShownBox box = f.boxes.shown.first();
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Ok);
    QCOMPARE(box.text, installText);
    QCOMPARE(box.informativeText, QStringLiteral("Click \"OK\" to begin installing the update"));
    QCOMPARE(box.parent, nullptr);
    QCOMPARE(label(f.d, "downloadLabel")->text(), QStringLiteral("Download complete!"));
    QCOMPARE(label(f.d, "timeLabel")->text(),
             QStringLiteral("Click the \"Open\" button to apply the update"));
    QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Close"));
    QVERIFY(!button(f.d, "openButton")->isHidden());
    QVERIFY(button(f.d, "openButton")->isEnabled());

    // "Open" asks again.
    f.boxes.press(QMessageBox::Cancel);
    f.d.show();
    button(f.d, "openButton")->click();
    QCOMPARE(f.boxes.shown.size(), 2);
    QCOMPARE(f.boxes.shown.at(1).text, installText);
    QVERIFY(m_opened.isEmpty());
}

void tst_Downloader::oversizedDownload_data()
{
    QTest::addColumn<bool>("sendLength");

    QTest::newRow("announced length over the bound") << true;
    QTest::newRow("no length, more bytes than the bound") << false;
}

// With the bound lowered to 64 KiB, a 200 KiB update fails like a broken transfer, with the
// reason in the box and the label, and its partial file removed.
void tst_Downloader::oversizedDownload()
{
    QFETCH(bool, sendLength);

    Fixture f;
    f.d.setInstallerLimit(65536);
    DownloadAnswer answer;
    answer.body = payload(200 * 1024);
    answer.sendLength = sendLength;
    f.serve(answer);
    f.boxes.press(QMessageBox::Ok);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^\\[Downloader\\] 更新文件超过大小上限，下载中止: \\d+ 字节$")));

    f.start();
    QTRY_COMPARE(f.boxes.shown.size(), 1);
    const QString reason = QStringLiteral("The update is larger than 65536 bytes.");
    QCOMPARE(f.boxes.shown.first().text, failurePrefix + reason + failureSuffix);
    QCOMPARE(label(f.d, "timeLabel")->text(), reason);
    QCOMPARE(label(f.d, "downloadLabel")->text(), QStringLiteral("Download failed"));
    QVERIFY(!QFile::exists(f.path()));
    QCOMPARE(f.done.count(), 0);
}

void tst_Downloader::emptyResult_data()
{
    QTest::addColumn<bool>("unwritable");
    QTest::newRow("empty body") << false;
    QTest::newRow("file cannot be m_opened") << true;
}

void tst_Downloader::emptyResult()
{
    QFETCH(bool, unwritable);
    Fixture f;
    DownloadAnswer answer;
    if (unwritable)
        answer.body = payload(1000);
    f.serve(answer);

    const QString path = f.path();
    if (unwritable) {
        // A folder in the way of the output file.
        QVERIFY(QDir(f.dir.path()).mkdir("Setup.exe"));
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("无法打开文件进行写入: \"%1\"").arg(path)));
        QTest::ignoreMessage(QtCriticalMsg, "下载的文件为空或不存在: \"\"");
    } else {
        QTest::ignoreMessage(
            QtCriticalMsg, qPrintable(QStringLiteral("下载的文件为空或不存在: \"%1\"").arg(path)));
    }
    f.boxes.press(QMessageBox::Ok);

    f.start();
    QTRY_COMPARE(f.boxes.shown.size(), 1);
    const ShownBox box = f.boxes.shown.first();
    QCOMPARE(box.title, QStringLiteral("Update Error"));
    QCOMPARE(box.text, QStringLiteral("Downloaded file is empty or missing.\nPlease try again."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, &f.d);
    QCOMPARE(f.done.count(), 0);
    QVERIFY(f.d.isVisible());
    QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Stop"));

    button(f.d, "stopButton")->click();
    QVERIFY(!f.d.isVisible());
    QCOMPARE(f.boxes.dialogsSeen, 1);
}

void tst_Downloader::renameFromContentDisposition_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("finalName");

    QTest::newRow("server name") << QByteArray("attachment; filename=Setup-2.0.msi") << false
                                 << "Setup-2.0.msi";
    QTest::newRow("replaces an existing file")
        << QByteArray("attachment; filename=Setup-2.0.msi") << true << "Setup-2.0.msi";
    QTest::newRow("quoted name") << QByteArray("attachment; filename=\"Quorvane Setup.exe\"")
                                 << false << "Quorvane Setup.exe";
    QTest::newRow("path stays inside")
        << QByteArray("attachment; filename=\"../../outside.exe\"") << false << "outside.exe";
    QTest::newRow("windows path stays inside")
        << QByteArray("attachment; filename=..\\..\\outside.exe") << true << "outside.exe";
    QTest::newRow("encoded path stays inside")
        << QByteArray("attachment; filename=%2E%2E%2F%2E%2E%2Foutside.exe") << false
        << "outside.exe";
    QTest::newRow("no name keeps the address name")
        << QByteArray("attachment") << false << "download.exe";
}

void tst_Downloader::renameFromContentDisposition()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, existing);
    QFETCH(QString, finalName);

    DownloadServer server;
    DownloadAnswer answer;
    answer.body = payload(5000);
    answer.headers.append(std::make_pair(QByteArray("Content-Disposition"), header));
    answer.holdAfter = 1000;
    server.answer("/get/download", answer);

    QTemporaryDir root;
    const QString folder = root.filePath("a/b/Downloads");
    QVERIFY(QDir().mkpath(folder));
    const QString finalPath = QDir(folder).filePath(finalName);
    if (existing) {
        QFile old(finalPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }

    Downloader d;
    d.setDownloadDir(folder);
    d.setFileName(QStringLiteral("download"));
    d.setUseCustomInstallProcedures(true);
    QSignalSpy done(&d, &Downloader::downloadFinished);
    d.startDownload(server.url("/get/download"));

    const QString first = QDir(folder).filePath("download.exe");
    QTRY_COMPARE(server.heldCount(), 1);
    QVERIFY(QFile::exists(first));
    if (finalPath != first)
        QCOMPARE(QFile::exists(finalPath), existing);
    server.release();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().at(1).toString(), finalPath);
    QCOMPARE(contents(finalPath), answer.body);
    if (finalPath != first)
        QVERIFY(!QFile::exists(first));

    QDirIterator all(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (all.hasNext())
        files.append(all.next());
    QCOMPARE(files, QStringList{finalPath});
}

void tst_Downloader::customInstallProcedures()
{
    Fixture f;
    DownloadAnswer answer;
    answer.body = payload(2000);
    f.serve(answer);

    f.d.setUseCustomInstallProcedures(true);
    f.d.setMandatoryUpdate(true);

    f.start();
    QTRY_COMPARE(f.done.count(), 1);
    QCOMPARE(f.done.first().at(1).toString(), f.path());
    // The window hides at the end of the step that would have asked, so no box is pending.
    QVERIFY(!f.d.isVisible());
    QCOMPARE(f.boxes.dialogsSeen, 0);
    QVERIFY(button(f.d, "openButton")->isHidden());
}

void tst_Downloader::defaultFolderUnderHome()
{
    DownloadServer server;
    DownloadAnswer answer;
    answer.body = payload(100);
    server.answer("/Setup.exe", answer);

    const QString folder = m_home.filePath("Downloads");
    QDir(folder).removeRecursively();
    Downloader d;
    d.setFileName(QStringLiteral("Setup.exe"));
    d.setUseCustomInstallProcedures(true);
    QSignalSpy done(&d, &Downloader::downloadFinished);
    d.startDownload(server.url("/Setup.exe"));
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(QFileInfo(done.first().at(1).toString()).canonicalFilePath(),
             QFileInfo(folder + "/Setup.exe").canonicalFilePath());
    QCOMPARE(contents(folder + "/Setup.exe"), answer.body);
}

void tst_Downloader::cancel_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("Yes stops the download") << true;
    QTest::newRow("No lets it go on") << false;
}

void tst_Downloader::cancel()
{
    QFETCH(bool, confirm);
    Fixture f;
    DownloadAnswer answer;
    answer.body = payload(5000);
    answer.holdAfter = 1000;
    f.serve(answer);

    f.start();
    const QString path = f.path();
    QTRY_COMPARE(f.server.heldCount(), 1);
    QVERIFY(QFile::exists(path));

    f.boxes.press(confirm ? QMessageBox::Yes : QMessageBox::No);
    if (confirm)
        f.boxes.press(QMessageBox::Ok);
    else
        f.boxes.press(QMessageBox::Cancel);
    button(f.d, "stopButton")->click();
    QVERIFY(!f.boxes.shown.isEmpty());
    const ShownBox ask = f.boxes.shown.first();
    QCOMPARE(ask.title, QStringLiteral("Updater"));
    QCOMPARE(ask.icon, QMessageBox::Question);
    QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(ask.text, cancelText);
    QCOMPARE(ask.parent, nullptr);

    if (confirm) {
        // Aborting ends the reply with an error, which the failure box reports.
        QCOMPARE(f.boxes.shown.size(), 2);
        QVERIFY(f.boxes.shown.at(1).text.startsWith(failurePrefix));
        QVERIFY(!f.d.isVisible());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Close"));
        QCOMPARE(f.done.count(), 0);
    } else {
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(f.d.isVisible());
        QCOMPARE(button(f.d, "stopButton")->text(), QStringLiteral("Stop"));
        f.server.release();
        QTRY_COMPARE(f.done.count(), 1);
        QCOMPARE(contents(path), answer.body);
    }
}

void tst_Downloader::declinedUpdateQuitsWhenMandatory_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("mandatory");

    for (const bool mandatory : {true, false}) {
        const char *kind = mandatory ? "mandatory" : "optional";
        QTest::addRow("%s, install box cancelled", kind) << "install" << mandatory;
        QTest::addRow("%s, download cancelled", kind) << "cancel" << mandatory;
        QTest::addRow("%s, closed after a failure", kind) << "close" << mandatory;
    }
}

void tst_Downloader::declinedUpdateQuitsWhenMandatory()
{
    QFETCH(QString, way);
    QFETCH(bool, mandatory);
    Fixture f;

    DownloadAnswer answer;
    answer.body = payload(3000);
    if (way == "cancel")
        answer.holdAfter = 1000;
    if (way != "close")
        f.serve(answer);

    f.d.setMandatoryUpdate(mandatory);
    if (way == "install") {
        f.boxes.press(QMessageBox::Cancel);
    } else if (way == "cancel") {
        f.boxes.press(QMessageBox::Yes);
        f.boxes.press(QMessageBox::Ok);
    } else {
        f.boxes.press(QMessageBox::Ok);
    }

    const bool quit = quitsApplication([&] {
        f.start();
        if (way == "install") {
            QTRY_COMPARE(f.boxes.shown.size(), 1);
        } else if (way == "cancel") {
            QTRY_COMPARE(f.server.heldCount(), 1);
            button(f.d, "stopButton")->click();
        } else {
            QTRY_COMPARE(f.boxes.shown.size(), 1);
            button(f.d, "stopButton")->click();
        }
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(quit, mandatory);
    QVERIFY(!f.d.isVisible());
    if (way == "install")
        QCOMPARE(f.boxes.shown.first().text, mandatory ? mandatoryInstallText : installText);
    if (way == "cancel")
        QCOMPARE(f.boxes.shown.first().text, mandatory ? mandatoryCancelText : cancelText);
}

void tst_Downloader::openInstaller_data()
{
    QTest::addColumn<QString>("signing");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<QString>("outcome");

    const QByteArray script = "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n";
    const QByteArray package = QByteArray("\xd0\xcf\x11\xe0 not a program\n");
    QTest::newRow("signed installer is started") << "ours" << script << false << "started";
    QTest::newRow("signed package goes to the desktop") << "ours" << package << false << "desktop";
    QTest::newRow("unsigned, optional update keeps running")
        << "none" << script << false << "rejected";
    QTest::newRow("unsigned, mandatory update quits") << "none" << script << true << "rejected";
    QTest::newRow("signed by another key") << "other" << script << false << "rejected";
    QTest::newRow("build's check refuses an unsigned file")
        << "build" << script << false << "rejected";
}

void tst_Downloader::openInstaller()
{
    QFETCH(QString, signing);
    QFETCH(QByteArray, content);
    QFETCH(bool, mandatory);
    QFETCH(QString, outcome);
    Fixture f;

    QTemporaryDir staging;
    const QString signedCopy = staging.filePath("Setup.exe");
    {
        QFile f(signedCopy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (signing == "ours" || signing == "other")
        QVERIFY(
            signWith(signing == "ours" ? m_keys.privatePem : m_otherKeys.privatePem, signedCopy));

    DownloadAnswer answer;
    answer.body = contents(signedCopy);
    f.serve(answer);

    const QString path = f.path();
    f.d.setMandatoryUpdate(mandatory);
    if (signing != "build") {
        const QByteArray publicKey = m_keys.publicPem;
        f.d.setInstallerCheck([publicKey](const QString &file, QString *reason, QString *version) {
            return verifyInstallerSignature(file, publicKey, reason, version);
        });
    }
    f.boxes.press(QMessageBox::Ok);
    f.boxes.press(QMessageBox::Ok);
    if (outcome == "rejected")
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("^\\[Downloader\\] 安装程序未通过签名校验，不予打开: "));

    const bool quit = quitsApplication([&] {
        f.start();
        QTRY_VERIFY(!f.d.isVisible());
    });
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(quit, outcome != "rejected" || mandatory);
    if (outcome == "started") {
        QTRY_VERIFY(QFile::exists(path + ".ran"));
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(f.boxes.shown.size(), 1);
    } else if (outcome == "desktop") {
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        QCOMPARE(f.boxes.shown.size(), 1);
    } else {
        QCOMPARE(f.boxes.shown.size(), 2);
        const ShownBox rejected = f.boxes.shown.at(1);
        QCOMPARE(rejected.title, QStringLiteral("Update Error"));
        QCOMPARE(rejected.icon, QMessageBox::Critical);
        QCOMPARE(rejected.parent, &f.d);
        QVERIFY2(rejected.text.contains(QDir::toNativeSeparators(path)), qPrintable(rejected.text));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(QFile::exists(path));
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ExeOwner));
        // The refusal box is shown in place of the start, so no start is pending.
        QVERIFY(!QFile::exists(path + ".ran"));
    }
}

void tst_Downloader::credentials_data()
{
    QTest::addColumn<QString>("inAddress");
    QTest::addColumn<bool>("askUser");
    QTest::addColumn<QString>("shownUser");
    QTest::addColumn<QString>("shownPassword");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("taken from the address") << "joe:pw" << false << ""
                                            << ""
                                            << "" << true;
    QTest::newRow("entered in the dialog") << "" << true << ""
                                           << ""
                                           << "joe:pw" << true;
    QTest::newRow("address corrected in the dialog") << "joe:wrong" << true << "joe"
                                                     << "wrong"
                                                     << "joe:pw" << true;
    QTest::newRow("dialog cancelled") << "" << true << ""
                                      << ""
                                      << "" << false;
}

void tst_Downloader::credentials()
{
    QFETCH(QString, inAddress);
    QFETCH(bool, askUser);
    QFETCH(QString, shownUser);
    QFETCH(QString, shownPassword);
    QFETCH(QString, entered);
    QFETCH(bool, succeeds);
    Fixture f;

    DownloadAnswer answer;
    answer.body = payload(500);
    answer.credentials = "joe:pw";
    f.serve(answer);

    f.d.setUseCustomInstallProcedures(true);

    QString seenUser;
    QString seenPassword;
    QWidget *dialogParent = nullptr;
    f.boxes.then([&](QDialog *dialog) {
        auto *ask = qobject_cast<AuthenticateDialog *>(dialog);
        if (!ask) {
            dialog->reject();
            return;
        }
        seenUser = ask->userName();
        seenPassword = ask->password();
        dialogParent = ask->parentWidget();
        if (entered.isEmpty()) {
            ask->reject();
            return;
        }
        ask->setUserName(entered.section(':', 0, 0));
        ask->setPassword(entered.section(':', 1));
        ask->accept();
    });
    f.boxes.press(QMessageBox::Ok);

    QUrl url = f.url();
    if (!inAddress.isEmpty())
        url.setUserInfo(inAddress);
    f.d.startDownload(url);

    if (succeeds) {
        QTRY_COMPARE(f.done.count(), 1);
        QCOMPARE(contents(f.path()), answer.body);
        QCOMPARE(f.boxes.shown.size(), 0);
    } else {
        QTRY_COMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(label(f.d, "downloadLabel")->text(), QStringLiteral("Download failed"));
        QCOMPARE(f.done.count(), 0);
    }
    QCOMPARE(f.boxes.dialogsSeen - f.boxes.shown.size(), askUser ? 1 : 0);
    if (askUser) {
        QCOMPARE(dialogParent, &f.d);
        QCOMPARE(seenUser, shownUser);
        QCOMPARE(seenPassword, shownPassword);
    }
}

void tst_Downloader::authenticateCopiesAcceptedValues_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("resultUser");
    QTest::addColumn<QString>("resultPassword");

    QTest::newRow("accepted") << true << "ann"
                              << "new"
                              << "ann"
                              << "new";
    QTest::newRow("accepted empty") << true << ""
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("rejected") << false << "ann"
                              << "new"
                              << "joe"
                              << "old";
}

void tst_Downloader::authenticateCopiesAcceptedValues()
{
    QFETCH(bool, accept);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, resultUser);
    QFETCH(QString, resultPassword);

    Downloader d;
    QAuthenticator authenticator;
    authenticator.setUser(QStringLiteral("joe"));
    authenticator.setPassword(QStringLiteral("old"));

    ModalBoxes boxes;
    QString shown;
    boxes.then([&](QDialog *dialog) {
        auto *ask = qobject_cast<AuthenticateDialog *>(dialog);
        QVERIFY(ask);
        shown = ask->userName() + ':' + ask->password();
        ask->setUserName(user);
        ask->setPassword(password);
        accept ? ask->accept() : ask->reject();
    });
    QVERIFY(QMetaObject::invokeMethod(&d, "authenticate", Qt::DirectConnection,
                                      Q_ARG(QNetworkReply *, nullptr),
                                      Q_ARG(QAuthenticator *, &authenticator)));
    QCOMPARE(shown, QStringLiteral("joe:old"));
    QCOMPARE(authenticator.user(), resultUser);
    QCOMPARE(authenticator.password(), resultPassword);
}

void tst_Downloader::addressCredentialsNeverShown_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("namesAddress");
    QTest::newRow("error page") << "/missing" << true;
    QTest::newRow("redirect to an address with credentials") << "/moved" << true;
    QTest::newRow("refused authentication") << "/private" << false;
}

void tst_Downloader::addressCredentialsNeverShown()
{
    QFETCH(QString, path);
    QFETCH(bool, namesAddress);
    DownloadServer server;
    DownloadAnswer moved;
    moved.status = 302;
    moved.reason = "Found";
    QUrl target = server.url("/missing");
    target.setUserName(QStringLiteral("ann"));
    target.setPassword(QStringLiteral("Other Secret"));
    moved.headers.append(std::make_pair(QByteArray("Location"), target.toEncoded()));
    server.answer("/moved", moved);
    DownloadAnswer locked;
    locked.credentials = "someone:else";
    server.answer("/private", locked);

    QUrl url = server.url(path);
    url.setUserName(QStringLiteral("joe"), QUrl::DecodedMode);
    url.setPassword(QStringLiteral("S3cret@/pw"), QUrl::DecodedMode);

    QTemporaryDir dir;
    Downloader d;
    d.setDownloadDir(dir.path());
    d.setFileName(QStringLiteral("Setup.exe"));
    ModalBoxes boxes;
    boxes.press(QMessageBox::Ok);
    boxes.key(Qt::Key_Escape);
    boxes.press(QMessageBox::Ok);

    LogCapture log;
    d.startDownload(url);
    QTRY_COMPARE(label(d, "downloadLabel")->text(), QStringLiteral("Download failed"));

    QStringList shown = log.lines();
    for (const ShownBox &box : std::as_const(boxes.shown))
        shown << box.title << box.text << box.informativeText;
    for (QLabel *one : d.findChildren<QLabel *>())
        shown << one->text();
    shown << d.windowTitle();
    const QString all = shown.join('\n');
    for (const QString &secret :
         {QStringLiteral("S3cret"), QStringLiteral("S3cret%40"), QStringLiteral("joe:"),
          QStringLiteral("Other"), QStringLiteral("ann:"), QStringLiteral("ann@")})
        QVERIFY2(!all.contains(secret), qPrintable(all));
    // The address itself is still named, without its user information.
    if (namesAddress)
        QVERIFY2(label(d, "timeLabel")->text().contains(server.url("/missing").toString()),
                 qPrintable(label(d, "timeLabel")->text()));
}

QTEST_MAIN(tst_Downloader)
#include "tst_downloader.moc"
