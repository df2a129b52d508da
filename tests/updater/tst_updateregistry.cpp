// Tests of UpdateRegistry: lookup by exact URL text, settings applied to the right Updater,
// relayed signals and the getters, all against a real local HTTP server.
#include "TestHttpServer.h"
#include "UpdateRegistry.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QByteArray manifest =
    R"({"updates":{"windows":{"latest-version":"1.2.0","download-url":"http://example.test/Setup.exe"},)"
    R"("linux":{"latest-version":"1.0.0","download-url":"http://example.test/setup.run"}}})";
}

class TestUpdateRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gettersBeforeAnyCheck();
    void checkRelaysSignalAndResults();
    void settingsReachOnlyTheirUrl_data();
    void settingsReachOnlyTheirUrl();
    void userAgentReachesRequest();
    void appcastRelayedBeforeFinish();
    void emptyUrlIsAnEntryToo();

private:
    QString url(const char *path) const { return server.url(QString::fromLatin1(path)).toString(); }
    static bool finish(UpdateRegistry *registry, const QString &url);

    TestHttpServer server;
};

bool TestUpdateRegistry::finish(UpdateRegistry *registry, const QString &url)
{
    QSignalSpy finished(registry, &UpdateRegistry::checkingFinished);
    // The check itself is under test; an update offer would wait for an answer.
    registry->setNotifyOnUpdate(url, false);
    registry->checkForUpdates(url);
    return QTest::qWaitFor([&] { return finished.count() > 0; }, 5000) && finished.count() == 1 &&
           finished.at(0).at(0).toString() == url;
}

void TestUpdateRegistry::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
    for (const char *path : {"/a.json", "/Case.json", "/case.json", "/agent.json", "/appcast"})
        server.setBody(path, manifest);
}

void TestUpdateRegistry::gettersBeforeAnyCheck()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QCOMPARE(UpdateRegistry::instance(), registry);
    QCOMPARE(registry->downloadUrl(url("/never.json")), QString());
    QCOMPARE(registry->latestVersion(url("/never.json")), QString());
    QCOMPARE(registry->updateAvailable(url("/never.json")), false);
}

void TestUpdateRegistry::checkRelaysSignalAndResults()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QVERIFY(finish(registry, url("/a.json")));
    QCOMPARE(registry->updateAvailable(url("/a.json")), true);
    QCOMPARE(registry->latestVersion(url("/a.json")), QStringLiteral("1.2.0"));
    QCOMPARE(registry->downloadUrl(url("/a.json")),
             QStringLiteral("http://example.test/Setup.exe"));
}

void TestUpdateRegistry::settingsReachOnlyTheirUrl_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("configuredAvailable");
    QTest::addColumn<QString>("configuredVersion");

    QTest::newRow("module version") << "moduleVersion" << false << "1.2.0";
    QTest::newRow("platform key") << "platformKey" << false << "1.0.0";
}

// Each setting is made before the URL is first mentioned, on a URL that differs from a second
// one only in letter case: the configured Updater is created with the setting applied, and the
// other keeps the defaults.
void TestUpdateRegistry::settingsReachOnlyTheirUrl()
{
    QFETCH(QString, setting);
    QFETCH(bool, configuredAvailable);
    QFETCH(QString, configuredVersion);

    UpdateRegistry *registry = UpdateRegistry::instance();
    const QString configured = url("/Case.json") + QStringLiteral("?") + setting;
    const QString plain = url("/case.json") + QStringLiteral("?") + setting;
    if (setting == QLatin1String("moduleVersion"))
        registry->setModuleVersion(configured, QStringLiteral("1.2.0"));
    else
        registry->setPlatformKey(configured, QStringLiteral("linux"));

    QVERIFY(finish(registry, configured));
    QVERIFY(finish(registry, plain));
    QCOMPARE(registry->updateAvailable(configured), configuredAvailable);
    QCOMPARE(registry->latestVersion(configured), configuredVersion);
    QCOMPARE(registry->updateAvailable(plain), true);
    QCOMPARE(registry->latestVersion(plain), QStringLiteral("1.2.0"));
}

void TestUpdateRegistry::userAgentReachesRequest()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    registry->setUserAgentString(url("/agent.json"), QStringLiteral("Probe/1"));
    QVERIFY(finish(registry, url("/agent.json")));
    QCOMPARE(server.requests().constLast().headers.value("user-agent"), QByteArray("Probe/1"));
}

void TestUpdateRegistry::appcastRelayedBeforeFinish()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    const QString appcast = url("/appcast");
    QStringList order;
    QObject context;
    connect(registry, &UpdateRegistry::appcastDownloaded, &context,
            [&](const QString &from, const QByteArray &data) {
                order << QStringLiteral("appcast ") + from;
                QCOMPARE(data, manifest);
            });
    connect(registry, &UpdateRegistry::checkingFinished, &context,
            [&](const QString &from) { order << QStringLiteral("finished ") + from; });

    registry->setUseCustomAppcast(appcast, true);
    QVERIFY(finish(registry, appcast));
    QCOMPARE(order, QStringList({QStringLiteral("appcast ") + appcast,
                                 QStringLiteral("finished ") + appcast}));
    QCOMPARE(registry->updateAvailable(appcast), false);
}

void TestUpdateRegistry::emptyUrlIsAnEntryToo()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QVERIFY(finish(registry, QString()));
    QCOMPARE(registry->updateAvailable(QString()), false);
}

QTEST_MAIN(TestUpdateRegistry)
#include "tst_updateregistry.moc"
