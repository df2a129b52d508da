// Tests of SelfUpdateWiring: one check at start, then one per timeout of the re-check timer
// (driven by hand, and for real with a short interval against a server that trickles), the
// handler connected to the registry, nothing left connected to a destroyed wiring, and the
// configuration the application runs with: no prompts, no download window, its module name,
// the silent path acting on a newer version.
#include "LogCapture.h"
#include "ModalBoxes.h"
#include "TestHttpServer.h"
#include "quorvane/BuildSettings.h"
#include "updater/SelfUpdateWiring.h"
#include "updater/SilentUpdater.h"
#include "updater/UpdateRegistry.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <algorithm>

class tst_SelfUpdateWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productManifestUrl();
    void checksAtStartAndHourly();
    void tricklingServerDelaysNoCheck();
    void configuredAsTheApplicationRunsIt();

private:
    TestHttpServer m_server;
};

// The names the application's entry function gives itself before the wiring is built.
void tst_SelfUpdateWiring::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void tst_SelfUpdateWiring::productManifestUrl()
{
    QCOMPARE(SelfUpdateWiring::updateManifestUrl(),
             QStringLiteral(QUORVANE_TEST_WEBAPP_ORIGIN "/updates.json"));
}

void tst_SelfUpdateWiring::checksAtStartAndHourly()
{
    m_server.setBody("/updates.json", R"({"updates":{"windows":{"latest-version":"1.1.9"}}})");
    const QString manifest = m_server.url("/updates.json").toString();
    const QString handled = QStringLiteral("[Updater] checkingFinished, updateAvailable: false");
    LogCapture log;
    QSystemTrayIcon trayIcon;

    auto wiring = std::make_unique<SelfUpdateWiring>(&trayIcon, manifest);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/updates.json"), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(handled), 1, 5000);

    QTimer *timer = wiring->recheckTimer();
    QCOMPARE(timer->parent(), QCoreApplication::instance());
    QCOMPARE(timer->interval(), QUORVANE_UPDATE_INTERVAL_SECONDS * 1000);
    QCOMPARE(SelfUpdateWiring::recheckIntervalMs(), QUORVANE_UPDATE_INTERVAL_SECONDS * 1000);
    // A check has ended before the next is due.
    QCOMPARE(UpdateRegistry::instance()->registered(manifest)->checkDeadline(),
             std::min(30000, QUORVANE_UPDATE_INTERVAL_SECONDS * 1000 / 2));
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive());

    for (int hour = 1; hour <= 2; ++hour) {
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/updates.json"), 1 + hour, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(handled), 1 + hour, 5000);
    }
    for (const TestHttpServer::Request &request : m_server.requests())
        QCOMPARE(request.path, QByteArray("/updates.json"));

    // After shut-down the timer lives on with the application object; a late check must not
    // reach the destroyed SilentUpdater.
    wiring.reset();
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server.requestCount("/updates.json"), 4);
    QCOMPARE(log.count(handled), 3);
    delete timer;
}

// A server that sends the manifest a byte every 20 ms, for ever: with a re-check interval of
// 1 s (the deadline shortened to 150 ms, so that a timer firing late on a loaded machine still
// finds the check ended), every timeout of the timer sends a new request, and every check ends.
void tst_SelfUpdateWiring::tricklingServerDelaysNoCheck()
{
    TestHttpServer::Response trickled;
    trickled.parts = {"{"};
    trickled.contentLength = -2;
    trickled.endless = true;
    trickled.trickleMs = 20;
    m_server.setResponse("/trickled/updates.json", trickled);
    const QString manifest = m_server.url("/trickled/updates.json").toString();
    QSystemTrayIcon trayIcon;
    LogCapture log;
    const QString deadline =
        QStringLiteral("[Updater] 更新清单未在 150 毫秒内收完，检查失败: \"%1\"").arg(manifest);
    for (int check = 0; check < 4; ++check)
        QTest::ignoreMessage(QtWarningMsg, deadline.toUtf8().constData());

    SelfUpdateWiring wiring(&trayIcon, manifest, 1000);
    QCOMPARE(wiring.recheckTimer()->interval(), 1000);
    QCOMPARE(UpdateRegistry::instance()->registered(manifest)->checkDeadline(), 500);
    UpdateRegistry::instance()->setCheckDeadline(manifest, 150);
    int ticks = 0;
    // Connected after the wiring, so the third timeout still checks.
    QTimer *timer = wiring.recheckTimer();
    QObject::connect(timer, &QTimer::timeout, [&ticks, timer] {
        if (++ticks == 3)
            timer->stop();
    });
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(deadline), 4, 5000);
    QCOMPARE(m_server.requestCount("/trickled/updates.json"), 1 + ticks);
    QCOMPARE(log.count(QStringLiteral("[Updater] checkingFinished, updateAvailable: false")), 4);
}

// A newer version is announced: no box is shown and no window opens, the module name is the
// service's, and the silent path starts the download.
void tst_SelfUpdateWiring::configuredAsTheApplicationRunsIt()
{
    const QString installer = m_server.url("/app/Setup.exe").toString();
    m_server.setBody("/app/updates.json",
                     QStringLiteral(R"({"updates":{"windows":{"latest-version":"99.0.0",)"
                                    R"("download-url":"%1","mandatory-update":true}}})")
                         .arg(installer)
                         .toUtf8());
    const QString manifest = m_server.url("/app/updates.json").toString();
    LogCapture log;
    ModalBoxes boxes;
    QSystemTrayIcon trayIcon;

    SelfUpdateWiring wiring(&trayIcon, manifest);
    const Updater *updater = UpdateRegistry::instance()->registered(manifest);
    QVERIFY(updater);
    QCOMPARE(updater->moduleName(), QString::fromUtf8("澜衡计算服务"));
    QVERIFY(!updater->notifyOnUpdate());
    QVERIFY(!updater->notifyOnFinish());
    QVERIFY(!updater->downloaderEnabled());
    QCOMPARE(updater->moduleVersion(), QStringLiteral(QUORVANE_VERSION));
    QCOMPARE(updater->transferTimeout(), Updater::defaultTransferTimeoutMs);
    QCOMPARE(wiring.silentUpdater()->quitTimer().interval(), 1500);

    // The installer is not there; the silent path's download fails with its usual lines.
    const QString failed =
        QStringLiteral("[SilentUpdater] 网络错误: QNetworkReply::ContentNotFoundError");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(failed));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[SilentUpdater\\] \".+\"$")));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(failed), 1, 5000);
    QCOMPARE(m_server.requestCount("/app/Setup.exe"), 1);
    QVERIFY(updater->updateAvailable());
    QVERIFY(updater->mandatoryUpdate());
    QCOMPARE(boxes.dialogsSeen, 0);
    for (const QWidget *window : QApplication::topLevelWidgets())
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
}

QTEST_MAIN(tst_SelfUpdateWiring)
#include "tst_selfupdatewiring.moc"
