// Tests of the update prompts that an Updater shows when a check ends: which box each
// combination of flags brings up, its exact texts, and what each answer does (browser,
// download window, quitting on a refused mandatory update), and the version the window's
// installer must be signed as. Manifests and files come from a real HTTP server on 127.0.0.1.
#include "DownloadServer.h"
#include "ModalBoxes.h"
#include "TestKeys.h"
#include "updater/Downloader.h"
#include "updater/InstallerVerifier.h"
#include "updater/Updater.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString moduleName = QStringLiteral("澜衡计算服务");

QList<Downloader *> downloadWindows()
{
    QList<Downloader *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Downloader *>(widget))
            found.append(window);
    }
    return found;
}

QByteArray manifest(const QString &version, bool mandatory, const QString &openUrl,
                    const QString &changelog, const QString &downloadUrl)
{
    const QJsonObject entry{{QStringLiteral("latest-version"), version},
                            {QStringLiteral("mandatory-update"), mandatory},
                            {QStringLiteral("open-url"), openUrl},
                            {QStringLiteral("changelog"), changelog},
                            {QStringLiteral("download-url"), downloadUrl}};
    return QJsonDocument(QJsonObject{{QStringLiteral("updates"),
                                      QJsonObject{{QStringLiteral("windows"), entry}}}})
        .toJson();
}

QString offerTitle(const QString &version)
{
    return QStringLiteral("<h3>%1 %2  版本已经发布!</h3>").arg(moduleName, version);
}

} // namespace

class tst_UpdaterPrompts : public QObject
{
    Q_OBJECT

public slots:
    void openedUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void promptsByFlags_data();
    void promptsByFlags();
    void acceptedOfferStartsDownloadWindow_data();
    void acceptedOfferStartsDownloadWindow();
    void ownsHiddenDownloadWindow();
    void downloadWindowAppliesTheVersionRule_data();
    void downloadWindowAppliesTheVersionRule();

private:
    QList<QUrl> m_opened;
    int m_manifests = 0;
};

void tst_UpdaterPrompts::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
    // As in the tray host: closing the last box must not end the application by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openedUrl");
}

void tst_UpdaterPrompts::cleanupTestCase()
{
    for (const char *scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void tst_UpdaterPrompts::init()
{
    m_opened.clear();
}

void tst_UpdaterPrompts::promptsByFlags_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("notifyOnUpdate");
    QTest::addColumn<bool>("notifyOnFinish");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<bool>("downloaderEnabled");
    QTest::addColumn<QString>("openUrl");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<bool>("quits");

    const QString news = QStringLiteral("https://www.quorvane.example/news/2.0");
    const QString download = QStringLiteral("https://www.quorvane.example/files/setup.exe?id=7");
    const QString log = QStringLiteral("<ul><li>Faster <b>BDD</b> analysis</li></ul>");

    QTest::newRow("newer, no notification")
        << "newer" << false << false << false << true << "" << log << ""
        << ""
        << "" << false;
    QTest::newRow("offer with changelog, declined")
        << "newer" << true << false << false << true << "" << log << "no"
        << "offer"
        << "" << false;
    QTest::newRow("offer without changelog, declined")
        << "newer" << true << false << false << true << ""
        << ""
        << "no"
        << "offer"
        << "" << false;
    QTest::newRow("offer on notifyOnFinish alone")
        << "newer" << false << true << false << true << "" << log << "no"
        << "offer"
        << "" << false;
    QTest::newRow("optional offer closed with Escape")
        << "newer" << true << false << false << true << ""
        << ""
        << "escape"
        << "offer"
        << "" << false;
    QTest::newRow("mandatory offer refused quits")
        << "newer" << true << false << true << true << "" << log << "no"
        << "offer"
        << "" << true;
    QTest::newRow("mandatory offer closed with Escape quits")
        << "newer" << true << false << true << true << ""
        << ""
        << "escape"
        << "offer"
        << "" << true;
    QTest::newRow("accepted with open-url: only the browser")
        << "newer" << true << false << true << true << news << log << "yes"
        << "offer" << news << false;
    QTest::newRow("accepted without the window: browser on the download")
        << "newer" << true << false << false << false << ""
        << ""
        << "yes"
        << "offer" << download << false;
    QTest::newRow("current, notifyOnFinish: notice")
        << "current" << false << true << false << true << "" << log << "close"
        << "notice"
        << "" << false;
    QTest::newRow("current, notifyOnUpdate only: nothing")
        << "current" << true << false << true << true << "" << log << ""
        << ""
        << "" << false;
    QTest::newRow("failed check, notifyOnFinish: notice")
        << "failed" << true << true << false << true << ""
        << ""
        << "close"
        << "notice"
        << "" << false;
    QTest::newRow("failed check, notifyOnFinish off: nothing")
        << "failed" << true << false << true << true << ""
        << ""
        << ""
        << ""
        << "" << false;
}

void tst_UpdaterPrompts::promptsByFlags()
{
    QFETCH(QString, result);
    QFETCH(bool, notifyOnUpdate);
    QFETCH(bool, notifyOnFinish);
    QFETCH(bool, mandatory);
    QFETCH(bool, downloaderEnabled);
    QFETCH(QString, openUrl);
    QFETCH(QString, changelog);
    QFETCH(QString, answer);
    QFETCH(QString, box);
    QFETCH(QString, browser);
    QFETCH(bool, quits);

    const QString download = QStringLiteral("https://www.quorvane.example/files/setup.exe?id=7");
    DownloadServer server;
    const QString path = QStringLiteral("/updates-%1.json").arg(++m_manifests);
    if (result != "failed") {
        DownloadAnswer served;
        served.body =
            manifest(result == "newer" ? QStringLiteral("2.0.0") : QStringLiteral("1.1.9"),
                     mandatory, openUrl, changelog, download);
        server.answer(path, served);
    }

    Updater updater;
    updater.setUrl(server.url(path).toString());
    updater.setModuleName(moduleName);
    updater.setNotifyOnUpdate(notifyOnUpdate);
    updater.setNotifyOnFinish(notifyOnFinish);
    updater.setDownloaderEnabled(downloaderEnabled);
    updater.setMandatoryUpdate(mandatory);

    ModalBoxes boxes;
    if (answer == "yes")
        boxes.press(QMessageBox::Yes);
    else if (answer == "no")
        boxes.press(QMessageBox::No);
    else if (answer == "close")
        boxes.press(QMessageBox::Close);
    else if (answer == "escape")
        boxes.key(Qt::Key_Escape);
    int boxesWhenFinished = -1;
    connect(&updater, &Updater::checkingFinished, this,
            [&] { boxesWhenFinished = boxes.dialogsSeen; });

    const bool quit = quitsApplication([&] {
        updater.checkForUpdates();
        QTRY_VERIFY(boxesWhenFinished >= 0);
    });
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(quit, quits);
    // A box is closed before checkingFinished, so the caller reads the answered state.
    QCOMPARE(boxesWhenFinished, box.isEmpty() ? 0 : 1);
    QCOMPARE(boxes.dialogsSeen, boxesWhenFinished);
    QCOMPARE(updater.updateAvailable(), result == "newer");
    QCOMPARE(m_opened, browser.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(browser)});
    for (Downloader *window : downloadWindows())
        QVERIFY(!window->isVisible());
    if (box.isEmpty())
        return;

    const ShownBox shown = boxes.shown.first();
    QCOMPARE(shown.title, QString());
    QCOMPARE(shown.icon, QMessageBox::Information);
    QCOMPARE(shown.textFormat, Qt::RichText);
    QCOMPARE(shown.parent, nullptr);
    if (box == "offer") {
        QString informative = mandatory ? QStringLiteral("这是一个强制更新, 不更新不能进入程序！"
                                                         "<br />现在下载更新吗? ")
                                        : QStringLiteral("现在下载更新吗?");
        informative += QStringLiteral("<br/><br/>");
        if (!changelog.isEmpty())
            informative += QStringLiteral("<strong>更新日志:</strong><br/>") + changelog;
        QCOMPARE(shown.text, offerTitle(QStringLiteral("2.0.0")));
        QCOMPARE(shown.informativeText, informative);
        QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown.defaultButton, QMessageBox::Yes);
    } else {
        QCOMPARE(shown.text, QStringLiteral("<h3>Congratulations! You are running the latest "
                                            "version of 澜衡计算服务</h3>"));
        QCOMPARE(shown.informativeText, QStringLiteral("No updates are available for the moment"));
        QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    }
}

void tst_UpdaterPrompts::acceptedOfferStartsDownloadWindow_data()
{
    QTest::addColumn<bool>("mandatory");
    QTest::newRow("optional") << false;
    QTest::newRow("mandatory") << true;
}

void tst_UpdaterPrompts::acceptedOfferStartsDownloadWindow()
{
    QFETCH(bool, mandatory);
    const QByteArray credentials = "joe:p@ss w%rd";

    DownloadServer server;
    DownloadAnswer file;
    file.body = QByteArray(4000, 'i');
    file.credentials = credentials;
    file.holdAfter = 100;
    server.answer("/files/setup.exe", file);
    DownloadAnswer served;
    served.body = manifest(QStringLiteral("2.0.0"), mandatory, QString(), QString(),
                           server.url("/files/setup.exe?id=7").toString());
    server.answer("/updates.json", served);

    QTemporaryDir dir;
    const QString manifestUrl = server.url("/updates.json").toString();
    Updater updater;
    updater.setUrl(manifestUrl);
    updater.setModuleName(moduleName);
    updater.setDownloadDir(dir.path());
    updater.setUseCustomInstallProcedures(true);
    updater.setUserAgentString(QStringLiteral("Probe/2.0"));
    updater.setDownloadUserName(QStringLiteral("joe"));
    updater.setDownloadPassword(QStringLiteral("p@ss w%rd"));
    QSignalSpy checked(&updater, &Updater::checkingFinished);
    QSignalSpy done(&updater, &Updater::downloadFinished);

    ModalBoxes boxes;
    boxes.press(QMessageBox::Yes);
    boxes.press(QMessageBox::No);
    updater.checkForUpdates();
    QTRY_COMPARE(checked.count(), 1);

    const QList<Downloader *> windows = downloadWindows();
    QCOMPARE(windows.size(), 1);
    Downloader *window = windows.first();
    QVERIFY(window->isVisible());
    QTRY_COMPARE(server.heldCount(), 1);

    // The mandatory flag reached the window: cancelling asks with the mandatory wording.
    window->findChild<QPushButton *>(QStringLiteral("stopButton"))->click();
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.at(1).text,
             mandatory ? QStringLiteral("Are you sure you want to cancel the download? This is a "
                                        "mandatory update, exiting now will close the application")
                       : QStringLiteral("Are you sure you want to cancel the download?"));

    server.release();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toString(), manifestUrl);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("setup.exe"));
    QCOMPARE(done.first().at(1).toString(), path);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file.body);
    QVERIFY(!window->isVisible());
    // No credentials dialog: the configured user name and password were in the address.
    QCOMPARE(boxes.dialogsSeen, 2);
    const QByteArray request = server.requests.last() + "\r\n";
    QVERIFY(request.startsWith("GET /files/setup.exe?id=7 "));
    QVERIFY(request.contains("\r\nUser-Agent: Probe/2.0\r\n"));
    QVERIFY(request.contains("\r\nAuthorization: Basic " + credentials.toBase64() + "\r\n"));
    QVERIFY(m_opened.isEmpty());
}

void tst_UpdaterPrompts::ownsHiddenDownloadWindow()
{
    QVERIFY(downloadWindows().isEmpty());
    QPointer<Downloader> window;
    DownloadServer server;
    DownloadAnswer file;
    file.body = "x";
    server.answer("/Update.exe", file);
    {
        Updater updater;
        QSignalSpy done(&updater, &Updater::downloadFinished);
        const QList<Downloader *> windows = downloadWindows();
        QCOMPARE(windows.size(), 1);
        window = windows.first();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->parent(), nullptr);

        // The default User-Agent reaches the window's requests.
        QTemporaryDir dir;
        updater.setDownloadDir(dir.path());
        updater.setUseCustomInstallProcedures(true);
        window->setFileName(QString());
        window->startDownload(server.url("/Update.exe"));
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(server.requests.first().contains(
            "\r\nUser-Agent: QuorvaneDesktop/1.1.9 (Qt; UpdateRegistry)\r\n"));
    }
    QVERIFY(window.isNull());
}

void tst_UpdaterPrompts::downloadWindowAppliesTheVersionRule_data()
{
    QTest::addColumn<QString>("signedVersion");
    QTest::addColumn<bool>("started");

    QTest::newRow("signed as the announced release") << "2.0.0" << true;
    QTest::newRow("signed as an older release") << "1.0.3" << false;
    QTest::newRow("signed as the running release") << "1.1.9" << false;
    QTest::newRow("signed as another newer release") << "2.0.1" << false;
}

// The update offer is accepted and the window downloads an installer signed with the key its
// check trusts: it is started only when signed as the release the manifest announced (2.0.0,
// newer than the running 1.1.9), as on the silent path; otherwise the window says why.
void tst_UpdaterPrompts::downloadWindowAppliesTheVersionRule()
{
    QFETCH(QString, signedVersion);
    QFETCH(bool, started);

    QTemporaryDir staging;
    const QString installer = staging.filePath(QStringLiteral("setup.exe"));
    {
        QFile file(installer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n");
    }
    const TestKeyPair keys = makeEd25519Keys();
    QVERIFY(signWith(keys.privatePem, installer, signedVersion));
    DownloadServer server;
    DownloadAnswer file;
    {
        QFile signedFile(installer);
        QVERIFY(signedFile.open(QIODevice::ReadOnly));
        file.body = signedFile.readAll();
    }
    server.answer("/files/setup.exe", file);
    DownloadAnswer served;
    served.body = manifest(QStringLiteral("2.0.0"), false, QString(), QString(),
                           server.url("/files/setup.exe").toString());
    server.answer("/updates.json", served);

    QTemporaryDir dir;
    Updater updater;
    updater.setUrl(server.url("/updates.json").toString());
    updater.setModuleName(moduleName);
    updater.setDownloadDir(dir.path());
    QCOMPARE(updater.moduleVersion(), QStringLiteral("1.1.9"));
    QSignalSpy done(&updater, &Updater::downloadFinished);
    const QList<Downloader *> windows = downloadWindows();
    QCOMPARE(windows.size(), 1);
    Downloader *window = windows.first();
    const QByteArray publicKey = keys.publicPem;
    window->setInstallerCheck([publicKey](const QString &path, QString *reason, QString *version) {
        return verifyInstallerSignature(path, publicKey, reason, version);
    });

    ModalBoxes boxes;
    boxes.press(QMessageBox::Yes);
    boxes.press(QMessageBox::Ok);
    boxes.press(QMessageBox::Ok);
    if (!started)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^\\[Downloader\\] 安装程序的签名版本不符，不予打开: .* 签名版本: "
                               "\"%1\" 更新清单: \"2.0.0\" 当前版本: \"1.1.9\"$")
                    .arg(QRegularExpression::escape(signedVersion))));
    const bool quit = quitsApplication([&] {
        updater.checkForUpdates();
        QTRY_COMPARE(done.count(), 1);
        QTRY_VERIFY(!window->isVisible());
    });
    if (QTest::currentTestFailed())
        return;

    const QString path = QDir(dir.path()).filePath(QStringLiteral("setup.exe"));
    QCOMPARE(quit, started);
    if (started) {
        QTRY_VERIFY(QFile::exists(path + ".ran"));
        QCOMPARE(boxes.shown.size(), 2);
    } else {
        QCOMPARE(boxes.shown.size(), 3);
        QCOMPARE(boxes.shown.at(2).title, QStringLiteral("Update Error"));
        QVERIFY2(boxes.shown.at(2).text.contains(
                     QStringLiteral("It is signed as version %1, but the update is version 2.0.0")
                         .arg(signedVersion)),
                 qPrintable(boxes.shown.at(2).text));
        QVERIFY(!QFile::exists(path + ".ran"));
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ExeOwner));
    }
}

QTEST_MAIN(tst_UpdaterPrompts)
#include "tst_updaterprompts.moc"
