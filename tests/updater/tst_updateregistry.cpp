// Tests of UpdateRegistry: lookup by exact URL text, settings applied to the right Updater,
// relayed signals and the getters, all against a real local HTTP server.
#include "TestHttpServer.h"
#include "updater/UpdateRegistry.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QByteArray manifest =
    R"({"updates":{"windows":{"latest-version":"1.2.0","download-url":"http://example.test/Setup.exe"},)"
    R"("linux":{"latest-version":"1.0.0","download-url":"http://example.test/setup.run"}}})";
}

class tst_UpdateRegistry : public QObject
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
    QString url(const char *path) const
    {
        return m_server.url(QString::fromLatin1(path)).toString();
    }
    static bool finish(UpdateRegistry *registry, const QString &url);

    TestHttpServer m_server;
};

bool tst_UpdateRegistry::finish(UpdateRegistry *registry, const QString &url)
{
    QSignalSpy finished(registry, &UpdateRegistry::checkingFinished);
    // The check itself is under test; an update offer would wait for an answer.
    registry->setNotifyOnUpdate(url, false);
    registry->checkForUpdates(url);
    return QTest::qWaitFor([&] { return finished.count() > 0; }, 5000) && finished.count() == 1 &&
           finished.at(0).at(0).toString() == url;
}

void tst_UpdateRegistry::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
    for (const char *path : {"/a.json", "/Case.json", "/case.json", "/agent.json", "/appcast"})
        m_server.setBody(path, manifest);
}

void tst_UpdateRegistry::gettersBeforeAnyCheck()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QCOMPARE(UpdateRegistry::instance(), registry);
    QCOMPARE(registry->downloadUrl(url("/never.json")), QString());
    QCOMPARE(registry->latestVersion(url("/never.json")), QString());
    QCOMPARE(registry->updateAvailable(url("/never.json")), false);
}

void tst_UpdateRegistry::checkRelaysSignalAndResults()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QVERIFY(finish(registry, url("/a.json")));
    QCOMPARE(registry->updateAvailable(url("/a.json")), true);
    QCOMPARE(registry->latestVersion(url("/a.json")), QStringLiteral("1.2.0"));
    QCOMPARE(registry->downloadUrl(url("/a.json")),
             QStringLiteral("http://example.test/Setup.exe"));
}

void tst_UpdateRegistry::settingsReachOnlyTheirUrl_data()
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
void tst_UpdateRegistry::settingsReachOnlyTheirUrl()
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

void tst_UpdateRegistry::userAgentReachesRequest()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    registry->setUserAgentString(url("/agent.json"), QStringLiteral("Probe/1"));
    QVERIFY(finish(registry, url("/agent.json")));
    QCOMPARE(m_server.requests().constLast().headers.value("user-agent"), QByteArray("Probe/1"));
}

void tst_UpdateRegistry::appcastRelayedBeforeFinish()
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

void tst_UpdateRegistry::emptyUrlIsAnEntryToo()
{
    UpdateRegistry *registry = UpdateRegistry::instance();
    QVERIFY(finish(registry, QString()));
    QCOMPARE(registry->updateAvailable(QString()), false);
}

QTEST_MAIN(tst_UpdateRegistry)
#include "tst_updateregistry.moc"
