// Tests of Updater: the version rule, reading the manifest over real HTTP, failures, custom
// appcast mode, the User-Agent header and redirects.
#include "TestHttpServer.h"
#include "updater/Updater.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

const char *const fullManifest = R"({"updates": {"windows": {)"
                                 R"("open-url": "https://example.test/news",)"
                                 R"("changelog": "<b>Faster</b> analysis",)"
                                 R"("download-url": "http://example.test/files/Setup%20v2.exe",)"
                                 R"("latest-version": "1.2.0", "mandatory-update": true}}})";

// A finished reply that reports a redirect target without having followed it.
class ReportedRedirectReply : public QNetworkReply
{
public:
    ReportedRedirectReply(const QUrl &from, const QUrl &target)
    {
        setUrl(from);
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

class tst_Updater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void isNewerVersion_data();
    void isNewerVersion();
    void manifestEntry_data();
    void manifestEntry();
    void failedCheckKeepsResults_data();
    void failedCheckKeepsResults();
    void mandatoryFlag_data();
    void mandatoryFlag();
    void platformKeySelectsEntry();
    void customAppcastHandsOverRawBody();
    void userAgentHeader_data();
    void userAgentHeader();
    void redirectFollowedByNetworkLayer();
    void redirectReportedInReply_data();
    void redirectReportedInReply();
    void lessSafeReportedRedirectIsRefused();
    void overlappingChecksShareOneRequest();
    void stalledManifest();
    void trickledManifest_data();
    void trickledManifest();
    void manifestBound_data();
    void manifestBound();

private:
    // Starts a check and waits for its checkingFinished; the spy then holds exactly one.
    static bool check(Updater &updater, QSignalSpy &spy);

    TestHttpServer m_server;
};

bool tst_Updater::check(Updater &updater, QSignalSpy &spy)
{
    const qsizetype before = spy.count();
    // The check itself is under test; an update offer would wait for an answer.
    updater.setNotifyOnUpdate(false);
    updater.checkForUpdates();
    return QTest::qWaitFor([&] { return spy.count() > before; }, 5000) && spy.count() == before + 1;
}

void tst_Updater::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.9"));
}

void tst_Updater::isNewerVersion_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");

    QTest::newRow("minor step") << "1.2.0"
                                << "1.1.9" << true;
    QTest::newRow("major only") << "2"
                                << "1.1.9" << true;
    QTest::newRow("numbers not text") << "1.1.10"
                                      << "1.1.9" << true;
    QTest::newRow("equal") << "1.1.9"
                           << "1.1.9" << false;
    QTest::newRow("v prefix equal") << "v1.1.9"
                                    << "1.1.9" << false;
    QTest::newRow("v prefix newer") << "v2"
                                    << "1.9" << true;
    QTest::newRow("fourth component ignored") << "1.1.9.1"
                                              << "1.1.9" << false;
    QTest::newRow("older") << "1.1.8"
                           << "1.1.9" << false;
    QTest::newRow("missing patch is 0") << "1.1"
                                        << "1.1.0" << false;
    QTest::newRow("explicit patch 0") << "1.1.0"
                                      << "1.1" << false;
    QTest::newRow("leading zeros") << "1.02.0"
                                   << "1.1.9" << true;
    QTest::newRow("release beats pre-release") << "1.2.0"
                                               << "1.2.0-beta" << true;
    QTest::newRow("pre-release below release") << "1.2.0-beta"
                                               << "1.2.0" << false;
    QTest::newRow("rc after beta") << "1.2.0-rc"
                                   << "1.2.0-beta" << true;
    QTest::newRow("beta before rc") << "1.2.0-beta"
                                    << "1.2.0-rc" << false;
    QTest::newRow("suffix order is textual") << "1.2.0-beta10"
                                             << "1.2.0-beta2" << false;
    QTest::newRow("suffix order is textual, reversed") << "1.2.0-beta2"
                                                       << "1.2.0-beta10" << true;
    QTest::newRow("upper case sorts first") << "1.2.0-Beta"
                                            << "1.2.0-alpha" << false;
    QTest::newRow("lower after upper") << "1.2.0-alpha"
                                       << "1.2.0-Beta" << true;
    QTest::newRow("equal suffixes") << "1.2.0-beta2"
                                    << "1.2.0-beta2" << false;
    QTest::newRow("longer suffix after its prefix") << "1.2.3-rc1"
                                                    << "1.2.3-rc" << true;
    QTest::newRow("dash without suffix") << "1.2.0-"
                                         << "1.2.0" << false;
    QTest::newRow("blank before suffix ends the match") << "1.2.0 beta"
                                                        << "1.2.0" << false;
    QTest::newRow("numbers win over suffixes") << "1.2.1-alpha"
                                               << "1.2.0" << true;
    QTest::newRow("words around the version") << "Version 2.0 (stable)"
                                              << "1.1.9" << true;
    QTest::newRow("first match counts") << "Version 2.0 (stable)"
                                        << "2.0.1" << false;
    QTest::newRow("match inside a word") << "release-1.2.0"
                                         << "1.1.9" << true;
    QTest::newRow("upper V is not the prefix") << "V1.2"
                                               << "1.1.9" << true;
    QTest::newRow("empty candidate") << ""
                                     << "1.1.9" << false;
    QTest::newRow("empty current") << "1.2.0"
                                   << "" << false;
    QTest::newRow("no digit at all") << "latest"
                                     << "1.1.9" << false;
    QTest::newRow("beyond 32 bits counts as 0") << "99999999999.0"
                                                << "1.0" << false;
    QTest::newRow("current beyond 32 bits is 0") << "1.0"
                                                 << "99999999999.0" << true;
    QTest::newRow("largest 32-bit number") << "2147483647"
                                           << "2147483646" << true;
    QTest::newRow("non-ASCII digits are no digits") << QString::fromUtf8("２.0") << "1.0" << false;
}

void tst_Updater::isNewerVersion()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(::isNewerVersion(candidate, current), newer);
}

void tst_Updater::manifestEntry_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("latestVersion");
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<QString>("openUrl");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<bool>("available");

    QTest::newRow("complete entry") << QByteArray(fullManifest) << "1.2.0"
                                    << "http://example.test/files/Setup%20v2.exe"
                                    << "https://example.test/news"
                                    << "<b>Faster</b> analysis" << true;
    QTest::newRow("same version")
        << QByteArray(R"({"updates":{"windows":{"latest-version":"1.1.9","download-url":"u"}}})")
        << "1.1.9"
        << "u"
        << ""
        << "" << false;
    QTest::newRow("newer without download address")
        << QByteArray(R"({"updates":{"windows":{"latest-version":"2.0"}}})") << "2.0"
        << ""
        << ""
        << "" << true;
    QTest::newRow("no updates object")
        << QByteArray(R"({"windows":{"latest-version":"2.0"}})") << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("updates not an object")
        << QByteArray(R"({"updates":[{"latest-version":"2.0"}]})") << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("another platform only")
        << QByteArray(R"({"updates":{"linux":{"latest-version":"2.0","download-url":"u"}}})") << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("platform key is case-sensitive")
        << QByteArray(R"({"updates":{"Windows":{"latest-version":"2.0"}}})") << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("entry not an object") << QByteArray(R"({"updates":{"windows":"2.0"}})") << ""
                                         << ""
                                         << ""
                                         << "" << false;
    QTest::newRow("strings of other types")
        << QByteArray(R"({"updates":{"windows":{"latest-version":2.5,"download-url":["u"],)"
                      R"("open-url":true,"changelog":{"a":1}}}})")
        << ""
        << ""
        << ""
        << "" << false;
    QTest::newRow("empty latest version")
        << QByteArray(R"({"updates":{"windows":{"latest-version":"","download-url":"u"}}})") << ""
        << "u"
        << ""
        << "" << false;
    QTest::newRow("array root reads as empty object") << QByteArray("[1, 2]") << ""
                                                      << ""
                                                      << ""
                                                      << "" << false;
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"x":1,"updates":{"windows":{"latest-version":"1.1.10","y":[]}}})")
        << "1.1.10"
        << ""
        << ""
        << "" << true;
}

void tst_Updater::manifestEntry()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, latestVersion);
    QFETCH(QString, downloadUrl);
    QFETCH(QString, openUrl);
    QFETCH(QString, changelog);
    QFETCH(bool, available);

    m_server.setBody("/entry.json", manifest);
    Updater updater;
    updater.setUrl(m_server.url("/entry.json").toString());
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));

    QCOMPARE(finished.at(0).at(0).toString(), updater.url());
    QCOMPARE(updater.latestVersion(), latestVersion);
    QCOMPARE(updater.downloadUrl(), downloadUrl);
    QCOMPARE(updater.openUrl(), openUrl);
    QCOMPARE(updater.changelog(), changelog);
    QCOMPARE(updater.updateAvailable(), available);
}

void tst_Updater::failedCheckKeepsResults_data()
{
    QTest::addColumn<QString>("path");

    m_server.setBody("/unreadable.json", "{\"updates\": {\"windows\": ");
    m_server.setBody("/empty.json", "");
    m_server.setBody("/server-error.json", fullManifest, 500);
    QTest::newRow("unreadable JSON") << "/unreadable.json";
    QTest::newRow("empty body") << "/empty.json";
    QTest::newRow("not found") << "/missing.json";
    QTest::newRow("server error with a manifest body") << "/server-error.json";
    QTest::newRow("connection refused") << "refused";
}

void tst_Updater::failedCheckKeepsResults()
{
    QFETCH(QString, path);

    m_server.setBody("/good.json", fullManifest);
    Updater updater;
    updater.setUrl(m_server.url("/good.json").toString());
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));
    QVERIFY(updater.updateAvailable());

    QString failing = m_server.url(path).toString();
    if (path == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        failing = QStringLiteral("http://127.0.0.1:%1/updates.json").arg(closed.serverPort());
    }
    updater.setUrl(failing);
    QVERIFY(check(updater, finished));

    QCOMPARE(finished.at(1).at(0).toString(), failing);
    QCOMPARE(updater.updateAvailable(), false);
    QCOMPARE(updater.latestVersion(), QStringLiteral("1.2.0"));
    QCOMPARE(updater.downloadUrl(), QStringLiteral("http://example.test/files/Setup%20v2.exe"));
    QCOMPARE(updater.openUrl(), QStringLiteral("https://example.test/news"));
    QCOMPARE(updater.changelog(), QStringLiteral("<b>Faster</b> analysis"));
    QCOMPARE(updater.mandatoryUpdate(), true);
}

void tst_Updater::mandatoryFlag_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("after");

    QTest::newRow("absent keeps true") << true << QByteArray() << true;
    QTest::newRow("absent keeps false") << false << QByteArray() << false;
    QTest::newRow("true") << false << QByteArray(R"(,"mandatory-update":true)") << true;
    QTest::newRow("false") << true << QByteArray(R"(,"mandatory-update":false)") << false;
    QTest::newRow("string is false")
        << true << QByteArray(R"(,"mandatory-update":"true")") << false;
    QTest::newRow("number is false") << true << QByteArray(R"(,"mandatory-update":1)") << false;
    QTest::newRow("null is false") << true << QByteArray(R"(,"mandatory-update":null)") << false;
}

void tst_Updater::mandatoryFlag()
{
    QFETCH(bool, before);
    QFETCH(QByteArray, member);
    QFETCH(bool, after);

    m_server.setBody("/mandatory.json",
                     R"({"updates":{"windows":{"latest-version":"1.2.0")" + member + "}}}");
    Updater updater;
    updater.setUrl(m_server.url("/mandatory.json").toString());
    updater.setMandatoryUpdate(before);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));
    QCOMPARE(updater.mandatoryUpdate(), after);
}

void tst_Updater::platformKeySelectsEntry()
{
    m_server.setBody("/platforms.json",
                     R"({"updates":{"windows":{"latest-version":"1.1.5","download-url":"w"},)"
                     R"("linux":{"latest-version":"1.3.0","download-url":"l"}}})");
    Updater updater;
    updater.setUrl(m_server.url("/platforms.json").toString());
    QSignalSpy finished(&updater, &Updater::checkingFinished);

    QVERIFY(check(updater, finished));
    QCOMPARE(updater.downloadUrl(), QStringLiteral("w"));
    QCOMPARE(updater.updateAvailable(), false);

    updater.setPlatformKey(QStringLiteral("linux"));
    QVERIFY(check(updater, finished));
    QCOMPARE(updater.downloadUrl(), QStringLiteral("l"));
    QCOMPARE(updater.latestVersion(), QStringLiteral("1.3.0"));
    QCOMPARE(updater.updateAvailable(), true);

    updater.setModuleVersion(QStringLiteral("1.3.0"));
    QVERIFY(check(updater, finished));
    QCOMPARE(updater.updateAvailable(), false);
}

void tst_Updater::customAppcastHandsOverRawBody()
{
    m_server.setBody("/good.json", fullManifest);
    const QByteArray raw = "<rss><item version=\"7.0\"/></rss>";
    m_server.setBody("/appcast.xml", raw);

    Updater updater;
    updater.setUrl(m_server.url("/good.json").toString());
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));
    QVERIFY(updater.updateAvailable());

    QStringList order;
    connect(&updater, &Updater::appcastDownloaded, this,
            [&](const QString &url, const QByteArray &data) {
                order << QStringLiteral("appcast ") + url;
                QCOMPARE(data, raw);
            });
    connect(&updater, &Updater::checkingFinished, this,
            [&](const QString &url) { order << QStringLiteral("finished ") + url; });

    const QString appcastUrl = m_server.url("/appcast.xml").toString();
    updater.setUrl(appcastUrl);
    updater.setUseCustomAppcast(true);
    QVERIFY(check(updater, finished));

    QCOMPARE(order, QStringList({QStringLiteral("appcast ") + appcastUrl,
                                 QStringLiteral("finished ") + appcastUrl}));
    QCOMPARE(updater.updateAvailable(), true);
    QCOMPARE(updater.latestVersion(), QStringLiteral("1.2.0"));

    // A failed request in appcast mode is an ordinary failed check: no raw body is handed over.
    QSignalSpy appcasts(&updater, &Updater::appcastDownloaded);
    updater.setUrl(m_server.url("/missing.xml").toString());
    QVERIFY(check(updater, finished));
    QCOMPARE(appcasts.count(), 0);
    QCOMPARE(updater.updateAvailable(), false);
}

void tst_Updater::userAgentHeader_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<bool>("setAgent");
    QTest::addColumn<QString>("moduleName");

    QTest::newRow("default from application name and version") << QString() << false << QString();
    QTest::newRow("module name does not enter it")
        << QString() << false << QString::fromUtf8("澜衡计算服务");
    QTest::newRow("set by the caller") << QStringLiteral("Probe/3 (ä)") << true << QString();
}

void tst_Updater::userAgentHeader()
{
    QFETCH(QString, agent);
    QFETCH(bool, setAgent);
    QFETCH(QString, moduleName);

    m_server.setBody("/agent.json", fullManifest);
    Updater updater;
    updater.setUrl(m_server.url("/agent.json").toString());
    if (!moduleName.isEmpty())
        updater.setModuleName(moduleName);
    if (setAgent)
        updater.setUserAgentString(agent);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));

    const QByteArray expected =
        setAgent ? agent.toUtf8() : QByteArray("QuorvaneDesktop/1.1.9 (Qt; UpdateRegistry)");
    QCOMPARE(m_server.requests().constLast().headers.value("user-agent"), expected);
}

void tst_Updater::redirectFollowedByNetworkLayer()
{
    m_server.setBody("/moved-here.json", fullManifest);
    m_server.setRedirect("/old.json", "/moved-here.json", 301);
    Updater updater;
    const QString registered = m_server.url("/old.json").toString();
    updater.setUrl(registered);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    QVERIFY(check(updater, finished));

    QCOMPARE(finished.at(0).at(0).toString(), registered);
    QCOMPARE(updater.url(), registered);
    QCOMPARE(updater.latestVersion(), QStringLiteral("1.2.0"));
    QVERIFY(updater.updateAvailable());
}

void tst_Updater::redirectReportedInReply_data()
{
    QTest::addColumn<QByteArray>("location");

    QTest::newRow("absolute target") << m_server.url("/target.json").toEncoded();
    QTest::newRow("relative target") << QByteArray("/target.json");
}

void tst_Updater::redirectReportedInReply()
{
    QFETCH(QByteArray, location);

    m_server.setBody("/target.json", fullManifest);
    m_server.setRedirect("/reported.json", location, 302);

    // A reply that was not followed by the network layer carries the target as an attribute.
    QNetworkAccessManager manager;
    QNetworkRequest request(m_server.url("/reported.json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy replyDone(reply, &QNetworkReply::finished);
    QVERIFY(replyDone.wait(5000));
    QVERIFY(!reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isEmpty());
    reply->setParent(nullptr);

    Updater updater;
    updater.setUrl(m_server.url("/reported.json").toString());
    updater.setNotifyOnUpdate(false);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    const int targetRequests = m_server.requestCount("/target.json");
    QVERIFY(QMetaObject::invokeMethod(&updater, "onReply", Q_ARG(QNetworkReply *, reply)));
    QCOMPARE(finished.count(), 0);

    const QString target = m_server.url("/target.json").toString();
    QCOMPARE(updater.url(), target);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), target);
    QCOMPARE(m_server.requestCount("/target.json"), targetRequests + 1);
    QVERIFY(updater.updateAvailable());
}

void tst_Updater::lessSafeReportedRedirectIsRefused()
{
    const QString registered = QStringLiteral("https://updates.example.test/updates.json");
    Updater updater;
    updater.setUrl(registered);
    updater.setMandatoryUpdate(true);
    QSignalSpy finished(&updater, &Updater::checkingFinished);

    auto *reply = new ReportedRedirectReply(QUrl(registered), m_server.url("/target.json"));
    QVERIFY(QMetaObject::invokeMethod(&updater, "onReply", Q_ARG(QNetworkReply *, reply)));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), registered);
    QCOMPARE(updater.url(), registered);
    QCOMPARE(updater.updateAvailable(), false);
    QCOMPARE(updater.mandatoryUpdate(), true);
}

// A check asked for while one is in flight adds no request; the running one reports once.
// Once it has, the next check goes out again.
void tst_Updater::overlappingChecksShareOneRequest()
{
    m_server.setBody("/twice.json", fullManifest);
    Updater updater;
    updater.setUrl(m_server.url("/twice.json").toString());
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    const int before = m_server.requestCount("/twice.json");

    updater.setNotifyOnUpdate(false);
    updater.checkForUpdates();
    updater.checkForUpdates();
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server.requestCount("/twice.json"), before + 1);
    QVERIFY(updater.updateAvailable());

    QVERIFY(check(updater, finished));
    QCOMPARE(m_server.requestCount("/twice.json"), before + 2);
    QCOMPARE(finished.count(), 2);
}

// A server that accepts and never answers: the check fails after the transfer timeout
// (shortened here), the hourly checks in between add no connection, and once the server
// answers again the next check succeeds.
void tst_Updater::stalledManifest()
{
    TestHttpServer::Response stalled;
    stalled.stall = true;
    m_server.setResponse("/stalled.json", stalled);
    Updater updater;
    updater.setUrl(m_server.url("/stalled.json").toString());
    updater.setNotifyOnUpdate(false);
    updater.setTransferTimeout(200);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    const int before = m_server.requestCount("/stalled.json");

    for (int hour = 0; hour < 6; ++hour)
        updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/stalled.json"), before + 1, 5000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!updater.updateAvailable());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);
    QCOMPARE(m_server.requestCount("/stalled.json"), before + 1);

    m_server.setBody("/stalled.json", fullManifest);
    QVERIFY(check(updater, finished));
    QVERIFY(updater.updateAvailable());
    QCOMPARE(updater.defaultTransferTimeoutMs, 60000);
}

void tst_Updater::trickledManifest_data()
{
    QTest::addColumn<bool>("endless");

    QTest::newRow("a manifest one byte at a time") << false;
    QTest::newRow("endless, one byte at a time, no length") << true;
}

// A server that keeps the transfer alive with a byte every 20 ms cannot stretch the check past
// its deadline (shortened here): the check fails with its log line, its connection is closed,
// and the next check goes out at once.
void tst_Updater::trickledManifest()
{
    QFETCH(bool, endless);

    TestHttpServer::Response trickled;
    trickled.parts = {fullManifest};
    trickled.trickleMs = 20;
    trickled.endless = endless;
    if (endless)
        trickled.contentLength = -2;
    const QByteArray path = endless ? "/trickled-endless.json" : "/trickled.json";
    m_server.setResponse(path, trickled);
    Updater updater;
    updater.setUrl(m_server.url(QString::fromLatin1(path)).toString());
    QCOMPARE(updater.checkDeadline(), Updater::defaultCheckDeadlineMs);
    QCOMPARE(Updater::defaultCheckDeadlineMs, 30000);
    updater.setCheckDeadline(300);
    QSignalSpy finished(&updater, &Updater::checkingFinished);

    QTest::ignoreMessage(QtWarningMsg,
                         QStringLiteral("[Updater] 更新清单未在 300 毫秒内收完，检查失败: \"%1\"")
                             .arg(updater.url())
                             .toUtf8()
                             .constData());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(check(updater, finished));
    // A coarse timer may fire up to 5 % early.
    QVERIFY(clock.elapsed() >= 280);
    QVERIFY(m_server.trickledBytes() > 0);
    QVERIFY(!updater.updateAvailable());
    QCOMPARE(updater.latestVersion(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);

    const int before = m_server.requestCount(path);
    m_server.setBody(path, fullManifest);
    QVERIFY(check(updater, finished));
    QCOMPARE(m_server.requestCount(path), before + 1);
    QVERIFY(updater.updateAvailable());
}

void tst_Updater::manifestBound_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("exactly at the bound") << "at bound" << true;
    QTest::newRow("one byte over, with its length") << "over" << false;
    QTest::newRow("one byte over, no length") << "over, no length" << false;
    QTest::newRow("announced length over the bound") << "announced" << false;
    QTest::newRow("endless") << "endless" << false;
}

// The manifest is read up to the build's bound (1 MiB); beyond it the check fails with its
// log line and nothing of the manifest is taken over, in custom appcast mode as well.
void tst_Updater::manifestBound()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QCOMPARE(Updater::manifestLimit(), qint64(1048576));

    // The manifest padded with blanks, which JSON allows after the value.
    QByteArray body = fullManifest;
    body += QByteArray(Updater::manifestLimit() - body.size() + (kind == "at bound" ? 0 : 1), ' ');
    TestHttpServer::Response response;
    response.parts = {body};
    if (kind == QLatin1String("over, no length"))
        response.contentLength = -2;
    if (kind == QLatin1String("announced")) {
        response.parts = {fullManifest};
        response.contentLength = Updater::manifestLimit() + 1;
        response.partsUpFront = 0;
    }
    if (kind == QLatin1String("endless")) {
        response.parts = {fullManifest};
        response.contentLength = -2;
        response.endless = true;
    }
    const QByteArray path =
        "/bounded-" + kind.toLatin1().replace(' ', '-').replace(',', "") + ".json";
    m_server.setResponse(path, response);

    Updater updater;
    updater.setUrl(m_server.url(QString::fromLatin1(path)).toString());
    updater.setNotifyOnUpdate(false);
    QSignalSpy finished(&updater, &Updater::checkingFinished);
    if (!accepted)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[Updater\\] 更新清单超过 1048576 字节上限（至少 "
                                              "\\d+ 字节），检查失败: \"%1\"$")
                                   .arg(QRegularExpression::escape(updater.url()))));
    QVERIFY(check(updater, finished));
    QCOMPARE(updater.updateAvailable(), accepted);
    QCOMPARE(updater.latestVersion(), accepted ? QStringLiteral("1.2.0") : QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);
}

QTEST_MAIN(tst_Updater)
#include "tst_updater.moc"
