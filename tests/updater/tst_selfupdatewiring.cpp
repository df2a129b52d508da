// Tests of SelfUpdateWiring: one check at start, then one per timeout of the hourly timer
// (driven by hand), the handler connected to the registry, and nothing left connected to a
// destroyed wiring.
#include "LogCapture.h"
#include "SelfUpdateWiring.h"
#include "TestHttpServer.h"
#include "UpdateRegistry.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

class tst_SelfUpdateWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productManifestUrl();
    void checksAtStartAndHourly();

private:
    TestHttpServer server;
};

void tst_SelfUpdateWiring::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
}

void tst_SelfUpdateWiring::productManifestUrl()
{
    QCOMPARE(SelfUpdateWiring::updateManifestUrl(),
             QStringLiteral(QUORVANE_TEST_WEBAPP_ORIGIN "/updates.json"));
}

void tst_SelfUpdateWiring::checksAtStartAndHourly()
{
    server.setBody("/updates.json", R"({"updates":{"windows":{"latest-version":"1.1.9"}}})");
    const QString manifest = server.url("/updates.json").toString();
    const QString handled = QStringLiteral("[Updater] checkingFinished, updateAvailable: false");
    LogCapture log;
    QSystemTrayIcon trayIcon;

    auto wiring = std::make_unique<SelfUpdateWiring>(&trayIcon, manifest);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/updates.json"), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(handled), 1, 5000);

    QTimer *timer = wiring->recheckTimer();
    QCOMPARE(timer->parent(), QCoreApplication::instance());
    QCOMPARE(timer->interval(), 3600000);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive());

    for (int hour = 1; hour <= 2; ++hour) {
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/updates.json"), 1 + hour, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(handled), 1 + hour, 5000);
    }
    for (const TestHttpServer::Request &request : server.requests())
        QCOMPARE(request.path, QByteArray("/updates.json"));

    // After shut-down the timer lives on with the application object; a late check must not
    // reach the destroyed SilentUpdater.
    wiring.reset();
    QSignalSpy finished(UpdateRegistry::instance(), &UpdateRegistry::checkingFinished);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.requestCount("/updates.json"), 4);
    QCOMPARE(log.count(handled), 3);
    delete timer;
}

QTEST_MAIN(tst_SelfUpdateWiring)
#include "tst_selfupdatewiring.moc"
