// The decision table and the exact bytes of every answer, from raw request text.
#include "quorvane/BuildSettings.h"
#include "server/ApiRouter.h"
#include "server/HttpResponse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(RequestFraming::State)

class tst_ApiRouter : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void closedWithoutAnswer_data();
    void closedWithoutAnswer();
    void analysisArguments_data();
    void analysisArguments();
    void cutSetOptions_data();
    void cutSetOptions();
    void hosts_data();
    void hosts();
    void screenedAtTheHeaderBlock_data();
    void screenedAtTheHeaderBlock();
    void refusals_data();
    void refusals();
    void reasonPhrases_data();
    void reasonPhrases();
    void requestLogLineIsBounded_data();
    void requestLogLineIsBounded();
};

namespace {
const QByteArray webApp = QUORVANE_WEBAPP_ORIGIN;
const QByteArray dev = "http://localhost:8173";
const QByteArray analysisJson = "{\"analysis\": true}\n";
const QByteArray healthJson = "{\"health\": true}\n";

// The status line and seven header lines written out by hand, as a client sees them.
QByteArray answer(const QByteArray &statusLine, const QByteArray &type, const QByteArray &allowed,
                  const QByteArray &body)
{
    return statusLine + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nAccess-Control-Allow-Origin: " + allowed +
           "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS"
           "\r\nAccess-Control-Allow-Headers: Content-Type"
           "\r\nAccess-Control-Allow-Credentials: true"
           "\r\nAccess-Control-Allow-Private-Network: true\r\n\r\n" +
           body;
}

QByteArray envelope(int code, const char *message)
{
    return "{\n    \"code\": " + QByteArray::number(code) +
           ",\n    \"data\": null,\n    \"message\": \"" + QByteArray(message) + "\"\n}\n";
}

QByteArray json(const QByteArray &statusLine, const QByteArray &allowed, const QByteArray &body)
{
    return answer(statusLine, "application/json", allowed, body);
}

struct Calls
{
    int analyze = 0;
    QString body;
    bool includePathSets = false;
    AnalysisOptions options;
};

ApiRouter::Handlers handlers(Calls &calls, int analyzeStatus = 200)
{
    return {[&calls, analyzeStatus](const QString &body, const AnalysisOptions &options) {
                ++calls.analyze;
                calls.body = body;
                calls.includePathSets = options.includePathSets;
                calls.options = options;
                return ApiEnvelope::Body{analyzeStatus, analysisJson, {}};
            },
            [] { return healthJson; }};
}

constexpr int port = 8181;

// The request as a browser on this machine sends it: with a Host line naming the service.
ApiRouter::Reply routed(const QByteArray &request, const ApiRouter::Handlers &handlers)
{
    QByteArray withHost = request;
    const qsizetype lineEnd = withHost.indexOf("\r\n");
    withHost.insert(lineEnd < 0 ? withHost.size() : lineEnd + 2, "Host: 127.0.0.1:8181\r\n");
    return ApiRouter::route(QString::fromUtf8(withHost), port, handlers);
}

QByteArray wire(const ApiRouter::Reply &reply)
{
    return HttpResponse::build(reply.status, reply.contentType, reply.body, reply.origin);
}
} // namespace

void tst_ApiRouter::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    const QByteArray notFound = "HTTP/1.1 404 Not Found";
    const QByteArray refused = envelope(403, "请求来源不被允许");
    const QByteArray missing = envelope(404, "接口不存在");
    const QByteArray tree = "{\"nodes\": []}";
    const QByteArray post = "POST /api/analyze HTTP/1.1\r\nContent-Type: application/json\r\n";

    QTest::newRow("preflight from the dev origin")
        << "OPTIONS /api/analyze HTTP/1.1\r\nOrigin: " + dev + "\r\n\r\n"
        << answer(ok, "text/plain", dev, {});
    QTest::newRow("preflight from a foreign origin names the web app")
        << QByteArray("OPTIONS /api/analyze HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n")
        << answer(ok, "text/plain", webApp, {});
    QTest::newRow("preflight on any path")
        << QByteArray("OPTIONS /nowhere HTTP/1.1\r\n\r\n") << answer(ok, "text/plain", webApp, {});
    QTest::newRow("foreign origin posting an analysis")
        << "POST /api/analyze HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n" + tree
        << json(forbidden, webApp, refused);
    QTest::newRow("foreign origin on an unknown path is refused, not missing")
        << QByteArray("GET /nowhere HTTP/1.1\r\nOrigin: http://localhost:9999\r\n\r\n")
        << json(forbidden, webApp, refused);
    QTest::newRow("allowed origin with a trailing slash is foreign")
        << "GET /api/health HTTP/1.1\r\nOrigin: " + dev + "/\r\n\r\n"
        << json(forbidden, webApp, refused);
    QTest::newRow("allowed origin in other letter case is foreign")
        << QByteArray("GET /api/health HTTP/1.1\r\nOrigin: HTTP://LOCALHOST:8173\r\n\r\n")
        << json(forbidden, webApp, refused);
    QTest::newRow("web app origin is allowed")
        << "GET /api/health HTTP/1.1\r\nOrigin: " + webApp + "\r\n\r\n"
        << json(ok, webApp, healthJson);
    QTest::newRow("lower-case indented origin header is read")
        << "GET /api/health HTTP/1.1\r\n   origin:   " + dev + "  \r\n\r\n"
        << json(ok, dev, healthJson);
    QTest::newRow("empty origin counts as none")
        << QByteArray("GET /api/health HTTP/1.1\r\nOrigin:\r\n\r\n")
        << json(ok, webApp, healthJson);
    QTest::newRow("no origin, as from a command-line client")
        << QByteArray("GET /api/health HTTP/1.1\r\n\r\n") << json(ok, webApp, healthJson);
    QTest::newRow("first origin header wins")
        << "GET /api/health HTTP/1.1\r\nOrigin: " + dev + "\r\nOrigin: https://evil.example\r\n\r\n"
        << json(ok, dev, healthJson);
    QTest::newRow("origin line in the body is not a header")
        << post + "\r\nOrigin: https://evil.example" << json(ok, webApp, analysisJson);
    QTest::newRow("analysis with an empty body")
        << post + "Origin: " + dev + "\r\n\r\n"
        << json("HTTP/1.1 400 Bad Request", dev, envelope(400, "请求体为空"));
    QTest::newRow("analysis") << post + "Origin: " + dev + "\r\n\r\n" + tree
                              << json(ok, dev, analysisJson);
    QTest::newRow("analysis in absolute form")
        << "POST http://127.0.0.1:8181/api/analyze?includePathSets=true HTTP/1.1\r\n\r\n" + tree
        << json(ok, webApp, analysisJson);
    QTest::newRow("health") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n")
                            << json(ok, webApp, healthJson);
    QTest::newRow("health with query and fragment")
        << QByteArray("GET /api/health?x=1#top HTTP/1.1\r\n\r\n") << json(ok, webApp, healthJson);
    QTest::newRow("health with an encoded path")
        << QByteArray("GET /api/%68ealth HTTP/1.1\r\n\r\n") << json(ok, webApp, healthJson);
    QTest::newRow("an HTTP/1.0 request is answered in HTTP/1.1")
        << QByteArray("GET /api/health HTTP/1.0\r\n\r\n") << json(ok, webApp, healthJson);
    QTest::newRow("get on the analysis route")
        << QByteArray("GET /api/analyze HTTP/1.1\r\n\r\n") << json(notFound, webApp, missing);
    QTest::newRow("post on the health route")
        << QByteArray("POST /api/health HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
        << json(notFound, webApp, missing);
    QTest::newRow("health with a trailing slash")
        << QByteArray("GET /api/health/ HTTP/1.1\r\n\r\n") << json(notFound, webApp, missing);
    QTest::newRow("head on health")
        << QByteArray("HEAD /api/health HTTP/1.1\r\n\r\n") << json(notFound, webApp, missing);
    QTest::newRow("lower-case method")
        << QByteArray("get /api/health HTTP/1.1\r\n\r\n") << json(notFound, webApp, missing);
    QTest::newRow("double blank shifts the target")
        << QByteArray("GET  /api/health HTTP/1.1\r\n\r\n") << json(notFound, webApp, missing);
    QTest::newRow("unknown path") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                                  << json(notFound, webApp, missing);
}

void tst_ApiRouter::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    Calls calls;
    const ApiRouter::Reply reply = routed(request, handlers(calls));
    QVERIFY(reply.answered);
    QCOMPARE(wire(reply), expected);
    QCOMPARE(calls.analyze, expected.endsWith(analysisJson) ? 1 : 0);
}

void tst_ApiRouter::closedWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("method and path without version")
        << QByteArray("GET /api/health\r\nOrigin: http://localhost:8173\r\n\r\n");
    QTest::newRow("method only") << QByteArray("OPTIONS\r\n\r\n");
    QTest::newRow("empty request line") << QByteArray("\r\n\r\n");
}

void tst_ApiRouter::closedWithoutAnswer()
{
    QFETCH(QByteArray, request);
    Calls calls;
    QVERIFY(!routed(request, handlers(calls)).answered);
}

void tst_ApiRouter::analysisArguments_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("includePathSets");
    QTest::newRow("no query") << QByteArray("/api/analyze") << QByteArray("{}") << false;
    QTest::newRow("true") << QByteArray("/api/analyze?includePathSets=true") << QByteArray("{}")
                          << true;
    QTest::newRow("TRUE") << QByteArray("/api/analyze?includePathSets=TRUE") << QByteArray("{}")
                          << false;
    QTest::newRow("digit") << QByteArray("/api/analyze?includePathSets=1") << QByteArray("{}")
                           << false;
    QTest::newRow("empty value") << QByteArray("/api/analyze?includePathSets=") << QByteArray("{}")
                                 << false;
    QTest::newRow("first item decides")
        << QByteArray("/api/analyze?a=b&includePathSets=true&includePathSets=false")
        << QByteArray("{}") << true;
    QTest::newRow("flag in the body is not read")
        << QByteArray("/api/analyze") << QByteArray("{\"includePathSets\": true}") << false;
    QTest::newRow("body passed as text, multi-byte characters intact")
        << QByteArray("/api/analyze") << QByteArray("{\"名\": \"泵\"}\r\n\r\n") << false;
}

// The cut-set items: absent, the options of today's answer; a wrong value, 400 before any
// analysis.
void tst_ApiRouter::cutSetOptions_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("limitOrder");     // -1: none
    QTest::addColumn<double>("cutOff");      // -1: none
    QTest::addColumn<int>("includeCutSets"); // -1: none, 0 false, 1 true
    QTest::newRow("none") << QByteArray("") << 200 << -1 << -1.0 << -1;
    QTest::newRow("limit") << QByteArray("?limitOrder=6") << 200 << 6 << -1.0 << -1;
    QTest::newRow("limit 0 and a cut-off")
        << QByteArray("?limitOrder=0&cutOff=1e-10") << 200 << 0 << 1e-10 << -1;
    QTest::newRow("cut-off 1, without the list, with path sets")
        << QByteArray("?cutOff=1&includeCutSets=false&includePathSets=true") << 200 << -1
        << 1.0 << 0;
    QTest::newRow("the list asked for") << QByteArray("?includeCutSets=true") << 200 << -1 << -1.0
                                        << 1;
    QTest::newRow("first item decides")
        << QByteArray("?limitOrder=2&limitOrder=x") << 200 << 2 << -1.0 << -1;
    const int bad = 400;
    QTest::newRow("negative limit") << QByteArray("?limitOrder=-1") << bad << -1 << -1.0 << -1;
    QTest::newRow("fractional limit") << QByteArray("?limitOrder=2.5") << bad << -1 << -1.0 << -1;
    QTest::newRow("empty limit") << QByteArray("?limitOrder=") << bad << -1 << -1.0 << -1;
    QTest::newRow("cut-off above 1") << QByteArray("?cutOff=2") << bad << -1 << -1.0 << -1;
    QTest::newRow("cut-off not a number") << QByteArray("?cutOff=nan") << bad << -1 << -1.0 << -1;
    QTest::newRow("list flag neither true nor false")
        << QByteArray("?includeCutSets=no") << bad << -1 << -1.0 << -1;
}

void tst_ApiRouter::cutSetOptions()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(int, limitOrder);
    QFETCH(double, cutOff);
    QFETCH(int, includeCutSets);
    Calls calls;
    const ApiRouter::Reply reply =
        routed("POST /api/analyze" + query + " HTTP/1.1\r\n\r\n{}", handlers(calls));
    QCOMPARE(reply.status, status);
    if (status != 200) {
        QCOMPARE(calls.analyze, 0);
        const QByteArray name = query.mid(1, query.indexOf('=') - 1);
        QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("message").toString(),
                 QStringLiteral("查询参数无效: ") + QString::fromLatin1(name));
        return;
    }
    QCOMPARE(calls.analyze, 1);
    QCOMPARE(calls.options.truncation.limitOrder.value_or(-1), limitOrder);
    QCOMPARE(calls.options.truncation.cutOff.value_or(-1.0), cutOff);
    QCOMPARE(calls.options.includeCutSets ? int(*calls.options.includeCutSets) : -1,
             includeCutSets);
    QCOMPARE(calls.options.includePathSets, query.contains("includePathSets=true"));
}

void tst_ApiRouter::analysisArguments()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(bool, includePathSets);
    Calls calls;
    routed("POST " + target + " HTTP/1.1\r\n\r\n" + body, handlers(calls));
    QCOMPARE(calls.analyze, 1);
    QCOMPARE(calls.body, QString::fromUtf8(body));
    QCOMPARE(calls.includePathSets, includePathSets);

    // A failed analysis keeps its status.
    const ApiRouter::Reply failed =
        routed("POST " + target + " HTTP/1.1\r\n\r\n" + body, handlers(calls, 500));
    QCOMPARE(failed.status, 500);
}

void tst_ApiRouter::hosts_data()
{
    QTest::addColumn<QByteArray>("hostLines");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("127.0.0.1") << QByteArray("Host: 127.0.0.1\r\n") << true;
    QTest::newRow("127.0.0.1 with the port") << QByteArray("Host: 127.0.0.1:8181\r\n") << true;
    QTest::newRow("localhost with the port") << QByteArray("Host: localhost:8181\r\n") << true;
    QTest::newRow("localhost in capitals") << QByteArray("HOST:  LocalHost \r\n") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("Host: [::1]\r\n") << true;
    QTest::newRow("IPv6 loopback with the port") << QByteArray("host: [::1]:8181\r\n") << true;
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("Host:\r\n") << false;
    QTest::newRow("a rebinding name") << QByteArray("Host: rebind.example:8181\r\n") << false;
    QTest::newRow("loopback name as a suffix")
        << QByteArray("Host: localhost.rebind.example\r\n") << false;
    QTest::newRow("another port") << QByteArray("Host: 127.0.0.1:8182\r\n") << false;
    QTest::newRow("another loopback address") << QByteArray("Host: 127.0.0.2\r\n") << false;
    QTest::newRow("the port twice") << QByteArray("Host: localhost:8181:8181\r\n") << false;
    QTest::newRow("two Host lines")
        << QByteArray("Host: 127.0.0.1\r\nHost: rebind.example\r\n") << false;
}

void tst_ApiRouter::hosts()
{
    QFETCH(QByteArray, hostLines);
    QFETCH(bool, allowed);
    const QByteArray forbidden =
        json("HTTP/1.1 403 Forbidden", webApp, envelope(403, "请求主机不被允许"));
    const QByteArray head = "POST /api/analyze HTTP/1.1\r\n" + hostLines;
    const QByteArray tree = "{\"nodes\": []}";
    Calls calls;
    const ApiRouter::Reply reply =
        ApiRouter::route(QString::fromUtf8(head + "\r\n" + tree), port, handlers(calls));
    QCOMPARE(calls.analyze, allowed ? 1 : 0);
    QCOMPARE(wire(reply), allowed ? json("HTTP/1.1 200 OK", webApp, analysisJson) : forbidden);
    // Preflights get no exception, and the refusal is known from the header block alone.
    QCOMPARE(ApiRouter::route(
                 QString::fromUtf8("OPTIONS /api/analyze HTTP/1.1\r\n" + hostLines + "\r\n"), port,
                 handlers(calls))
                 .status,
             allowed ? 200 : 403);
    const std::optional<ApiRouter::Reply> screened = ApiRouter::screen(head, port);
    QCOMPARE(screened.has_value(), !allowed);
    if (screened)
        QCOMPARE(wire(*screened), forbidden);
}

void tst_ApiRouter::screenedAtTheHeaderBlock_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status"); // 0: nothing decided before the body
    const QByteArray host = "\r\nHost: localhost";
    QTest::newRow("foreign origin")
        << "POST /api/analyze HTTP/1.1" + host + "\r\nOrigin: https://evil.example" << 403;
    QTest::newRow("allowed origin waits for the body")
        << "POST /api/analyze HTTP/1.1" + host + "\r\nOrigin: " + dev << 0;
    QTest::newRow("no origin waits for the body") << "POST /api/analyze HTTP/1.1" + host << 0;
    QTest::newRow("preflight from a foreign origin waits")
        << "OPTIONS /api/analyze HTTP/1.1" + host + "\r\nOrigin: https://evil.example" << 0;
    QTest::newRow("unusable request line is left to the complete request")
        << QByteArray("POST /api/analyze\r\nHost: rebind.example") << 0;
}

void tst_ApiRouter::screenedAtTheHeaderBlock()
{
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    const std::optional<ApiRouter::Reply> screened = ApiRouter::screen(header, port);
    QCOMPARE(screened ? screened->status : 0, status);
}

void tst_ApiRouter::refusals_data()
{
    QTest::addColumn<RequestFraming::State>("state");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("header too large, origin from what arrived")
        << RequestFraming::State::HeaderTooLarge
        << "POST /api/analyze HTTP/1.1\r\nOrigin: " + dev + "\r\nX-Filler: xxxxxxxx"
        << json("HTTP/1.1 431 Request Header Fields Too Large", dev, envelope(431, "请求头过大"));
    QTest::newRow("body too large")
        << RequestFraming::State::BodyTooLarge
        << "POST /api/analyze HTTP/1.1\r\nOrigin: " + dev + "\r\nContent-Length: 1073741824"
        << json("HTTP/1.1 413 Payload Too Large", dev, envelope(413, "请求体过大"));
    QTest::newRow("negative length")
        << RequestFraming::State::BadContentLength
        << QByteArray("POST /api/analyze HTTP/1.1\r\nContent-Length: -1")
        << json("HTTP/1.1 400 Bad Request", webApp, envelope(400, "请求长度无效"));
}

void tst_ApiRouter::refusals()
{
    QFETCH(RequestFraming::State, state);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, expected);
    const ApiRouter::Reply reply = ApiRouter::refusal(state, header);
    QVERIFY(reply.answered);
    QCOMPARE(wire(reply), expected);
}

void tst_ApiRouter::reasonPhrases_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("500") << 500 << "Internal Server Error";
    QTest::newRow("503") << 503 << "Service Unavailable";
    QTest::newRow("unlisted") << 418 << "Unknown";
    QTest::newRow("zero") << 0 << "Unknown";
}

void tst_ApiRouter::reasonPhrases()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QCOMPARE(HttpResponse::reasonPhrase(code), reason);
}

void tst_ApiRouter::requestLogLineIsBounded_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("line");

    const QByteArray longTarget = "/api/health?" + QByteArray(61440 - 12, 'a');
    QTest::newRow("an ordinary target, whole") << QByteArray("GET") << QByteArray("/api/health?x=1")
                                               << "HTTP请求: \"GET\" \"/api/health?x=1\"";
    QTest::newRow("a 60 KB target, cut with its length")
        << QByteArray("GET") << longTarget
        << "HTTP请求: \"GET\" \"" + QString::fromLatin1(longTarget.left(256)) +
               "…（已截断，共 61440 字符）\"";
    QTest::newRow("a long method, cut too")
        << QByteArray(5000, 'G') << QByteArray("/")
        << "HTTP请求: \"" + QString(32, u'G') + "…（已截断，共 5000 字符）\" \"/\"";
    // The cut falls inside a character outside the basic plane: it goes whole.
    QTest::newRow("no half character")
        << QByteArray("GET") << "/" + QByteArray(254, 'b') + "\xF0\x9F\x98\x80" + QByteArray(9, 'c')
        << "HTTP请求: \"GET\" \"/" + QString(254, u'b') + "…（已截断，共 266 字符）\"";
}

void tst_ApiRouter::requestLogLineIsBounded()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QString, line);
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.startsWith("HTTP请求:"))
                lines << text;
        });
    Calls calls;
    routed(method + " " + target + " HTTP/1.1\r\n\r\n", handlers(calls));
    qInstallMessageHandler(previous);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(), line);
}

QTEST_APPLESS_MAIN(tst_ApiRouter)
#include "tst_apirouter.moc"
