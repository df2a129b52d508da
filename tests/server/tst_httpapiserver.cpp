// The server on real loopback sockets: port choice and fallback, start and stop with their
// signals and log lines, answers to real clients, and the connection bounds.
#include "analysis/FaultTreeAnalyzer.h"
#include "quorvane/BuildSettings.h"
#include "server/HttpApiServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

class tst_HttpApiServer : public QObject
{
    Q_OBJECT

private slots:
    void startsOnTheRequestedPortWhenFree();
    void fallsBackWhenTheRequestedPortIsTaken();
    void secondStartIsRefused();
    void stopSignalsOnceAndKeepsThePort();
    void acceptedConnectionFinishesAfterStop();
    void listensOnLoopbackOnly();
    void health();
    void analysis_data();
    void analysis();
    void withoutAnalyzer();
    void foreignOriginRefused();
    void framing_data();
    void framing();
    void largeBodyOverManyReads();
    void refusedAtTheBounds_data();
    void refusedAtTheBounds();
    void idleConnectionClosed();
    void connectionLimitEvictsTheLeastRecentlyActive();
};

namespace {
// Records the server's signals in the order they arrive, until it goes.
struct SignalLog
{
    explicit SignalLog(HttpApiServer &server)
    {
        QObject::connect(&server, &HttpApiServer::portChanged, &context,
                         [this] { names << "port"; });
        QObject::connect(&server, &HttpApiServer::statusChanged, &context,
                         [this] { names << "status"; });
        QObject::connect(&server, &HttpApiServer::portChangedDueToConflict, &context,
                         [this](int port) {
                             names << "conflict";
                             conflictPort = port;
                         });
    }
    QObject context;
    QStringList names;
    int conflictPort = 0;
};

struct Answer
{
    QByteArray raw;
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QJsonObject json;
};

Answer parseAnswer(const QByteArray &raw)
{
    Answer answer;
    answer.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        answer.headers.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    answer.json = QJsonDocument::fromJson(raw.mid(end + 4)).object();
    return answer;
}

// A client on its own connection; the event loop runs while it waits, so the server in the
// same thread gets to read and answer.
class Client
{
public:
    explicit Client(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(address, port);
        (void)QTest::qWaitFor(
            [this] {
                return socket.state() == QAbstractSocket::ConnectedState ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        (void)QTest::qWaitFor([this] { return socket.bytesToWrite() == 0; }, 5000);
    }
    // Lets the server run for a moment without expecting anything.
    void settle(int ms = 50) { QTest::qWait(ms); }
    bool waitClosed(int ms = 10000)
    {
        return QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
    Answer answer()
    {
        waitClosed();
        return parseAnswer(received);
    }
    QTcpSocket socket;
    QByteArray received;
};

Answer exchange(quint16 port, const QByteArrayList &writes)
{
    Client client(port);
    for (const QByteArray &bytes : writes) {
        client.send(bytes);
        client.settle(20);
    }
    return client.answer();
}

const QByteArray tree = R"({"nodes": [
  {"id": "top", "type": "and-gate", "data": {"eventSn": "TOP"}},
  {"id": "g", "type": "or-gate", "data": {"eventSn": "G"}},
  {"id": "a", "type": "basic-event", "data": {"eventSn": "a", "unavailability": 0.1}},
  {"id": "b", "type": "basic-event", "data": {"eventSn": "b", "unavailability": 0.2}},
  {"id": "c", "type": "basic-event", "data": {"eventSn": "c", "unavailability": 0.5}}],
 "edges": [{"source": "top", "target": "g"}, {"source": "top", "target": "c"},
           {"source": "g", "target": "a"}, {"source": "g", "target": "b"}]})";

QByteArray post(const QByteArray &target, const QByteArray &body, const QByteArray &extra = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QByteArray healthRequest = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

QJsonArray sets(std::initializer_list<QStringList> lists)
{
    QJsonArray array;
    for (const QStringList &list : lists)
        array.append(QJsonArray::fromStringList(list));
    return array;
}

// A server on an ephemeral port with an analyzer.
struct Fixture
{
    explicit Fixture(const HttpApiServer::Limits &limits = {})
    {
        server.setAnalyzer(&analyzer);
        server.setLimits(limits);
        server.start(0);
    }
    quint16 port() const { return quint16(server.port()); }
    FaultTreeAnalyzer analyzer;
    HttpApiServer server;
};
} // namespace

void tst_HttpApiServer::startsOnTheRequestedPortWhenFree()
{
    if (!HttpApiServer::isPortAvailable(8181))
        QSKIP("port 8181 is taken on this machine");
    HttpApiServer server;
    SignalLog log(server);
    QTest::ignoreMessage(QtDebugMsg, "HTTP API服务器已启动，端口: 8181");
    QTest::ignoreMessage(QtDebugMsg, "分析接口: POST http://localhost: 8181 /api/analyze");
    QTest::ignoreMessage(QtDebugMsg, "健康检查: GET  http://localhost: 8181 /api/health");
    QVERIFY(server.start(8181));
    QCOMPARE(server.port(), 8181);
    QVERIFY(server.isRunning());
    QCOMPARE(log.names, QStringList({"port", "status"}));
}

void tst_HttpApiServer::fallsBackWhenTheRequestedPortIsTaken()
{
    QTcpServer holder; // fails harmlessly when another program already holds the port
    holder.listen(QHostAddress::LocalHost, 8181);
    QVERIFY(!HttpApiServer::isPortAvailable(8181));

    HttpApiServer server;
    SignalLog log(server);
    QTest::ignoreMessage(QtDebugMsg, "端口 8181 被占用，查找备用端口...");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^找到可用端口: 81\\d\\d$"));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^原端口 8181 被占用，已自动切换到端口: 81\\d\\d$"));
    QVERIFY(server.start(8181));
    QCOMPARE(log.names, QStringList({"port", "conflict", "status"}));
    QCOMPARE(log.conflictPort, server.port());
    QVERIFY(server.port() >= 8100 && server.port() <= 8199);
    QVERIFY(server.port() != 8181);
    QCOMPARE(exchange(quint16(server.port()), {healthRequest}).status, 200);
}

void tst_HttpApiServer::secondStartIsRefused()
{
    Fixture f;
    const int port = f.server.port();
    SignalLog log(f.server);
    QTest::ignoreMessage(QtWarningMsg, "HTTP服务器已经在运行中");
    QVERIFY(!f.server.start(0));
    QVERIFY(log.names.isEmpty());
    QCOMPARE(f.server.port(), port);
    QVERIFY(f.server.isRunning());
}

void tst_HttpApiServer::stopSignalsOnceAndKeepsThePort()
{
    Fixture f;
    const int port = f.server.port();
    SignalLog log(f.server);
    QTest::ignoreMessage(QtDebugMsg, "HTTP API服务器已停止");
    f.server.stop();
    QCOMPARE(log.names, QStringList({"status"}));
    QVERIFY(!f.server.isRunning());
    QCOMPARE(f.server.port(), port);

    f.server.stop();
    QCOMPARE(log.names, QStringList({"status"}));
    QVERIFY(!Client(quint16(port)).connected());
}

void tst_HttpApiServer::acceptedConnectionFinishesAfterStop()
{
    Fixture f;
    Client client(f.port());
    client.send(healthRequest.left(10));
    client.settle();
    f.server.stop();
    client.send(healthRequest.mid(10));
    QCOMPARE(client.answer().status, 200);
}

void tst_HttpApiServer::listensOnLoopbackOnly()
{
    Fixture f;
    QVERIFY(Client(f.port()).connected());
    QVERIFY(!Client(f.port(), QHostAddress("127.0.0.2")).connected());
}

void tst_HttpApiServer::health()
{
    Fixture f;
    const Answer answer = exchange(f.port(), {healthRequest});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headers.size(), 7);
    QCOMPARE(answer.headers.value("Content-Type"), "application/json");
    QCOMPARE(answer.headers.value("Access-Control-Allow-Origin"), QUORVANE_WEBAPP_ORIGIN);
    QCOMPARE(answer.json.value("code"), QJsonValue(0));
    const QJsonObject data = answer.json.value("data").toObject();
    QCOMPARE(data.value("status"), QJsonValue("ok"));
    QCOMPARE(data.value("version"), QJsonValue(QUORVANE_VERSION));
    QCOMPARE(data.value("analyzer_ready"), QJsonValue(true));
}

void tst_HttpApiServer::analysis_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QJsonObject>("expected"); // members of "data" to check

    // top = (a or b) and c: cut sets {a,c} {b,c}; path sets {a,b} {c}.
    QTest::newRow("cut sets") << QByteArray("/api/analyze")
                              << QJsonObject{{"minimalCutSets", sets({{"a", "c"}, {"b", "c"}})},
                                             {"monotonic", true}};
    QTest::newRow("with path sets")
        << QByteArray("/api/analyze?includePathSets=true")
        << QJsonObject{{"minimalCutSets", sets({{"a", "c"}, {"b", "c"}})},
                       {"minimalPathSets", sets({{"a", "b"}, {"c"}})},
                       {"pathSetStatus", "OK"}};
}

void tst_HttpApiServer::analysis()
{
    QFETCH(QByteArray, target);
    QFETCH(QJsonObject, expected);
    Fixture f;
    const Answer answer =
        exchange(f.port(), {post(target, tree, "Origin: http://localhost:8173\r\n")});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headers.value("Access-Control-Allow-Origin"), "http://localhost:8173");
    QCOMPARE(answer.json.value("message"), QJsonValue("Success"));
    const QJsonObject data = answer.json.value("data").toObject();
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(data.value(it.key()), it.value());
    QCOMPARE(data.contains("pathSetStatus"), expected.contains("pathSetStatus"));

    const Answer failed = exchange(f.port(), {post(target, "{not json")});
    QCOMPARE(failed.status, 500);
    QCOMPARE(failed.json.value("code"), QJsonValue(500));
    QVERIFY(failed.json.value("message").toString().startsWith("分析失败: "));
    QVERIFY(failed.json.value("data").isNull());
}

void tst_HttpApiServer::withoutAnalyzer()
{
    HttpApiServer server;
    server.start(0);
    const Answer health = exchange(quint16(server.port()), {healthRequest});
    QCOMPARE(health.status, 200);
    QCOMPARE(health.json.value("data")["analyzer_ready"], QJsonValue(false));
    const Answer analysis = exchange(quint16(server.port()), {post("/api/analyze", tree)});
    QCOMPARE(analysis.status, 500);
    QCOMPARE(analysis.json.value("message"), QJsonValue("故障树分析器未初始化"));
}

void tst_HttpApiServer::foreignOriginRefused()
{
    Fixture f;
    const Answer answer =
        exchange(f.port(), {post("/api/analyze", tree, "Origin: https://evil.example\r\n")});
    QCOMPARE(answer.status, 403);
    QCOMPARE(answer.json.value("message"), QJsonValue("请求来源不被允许"));
    QCOMPARE(answer.headers.value("Access-Control-Allow-Origin"), QUORVANE_WEBAPP_ORIGIN);
}

void tst_HttpApiServer::framing_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("firstCutSet");

    const QByteArray whole = post("/api/analyze", tree);
    const qsizetype blank = whole.indexOf("\r\n\r\n");
    QTest::newRow("header and body in several segments")
        << QByteArrayList{whole.left(7), whole.mid(7, blank - 5), whole.mid(blank + 2, 30),
                          whole.mid(blank + 32)}
        << 200 << QByteArray("[\"a\",\"c\"]");
    QTest::newRow("two requests back to back, the second dropped")
        << QByteArrayList{healthRequest + whole} << 200 << QByteArray();
    QTest::newRow("longer body than announced")
        << QByteArrayList{whole + "]]]] trailing garbage"} << 200 << QByteArray("[\"a\",\"c\"]");
    QTest::newRow("chunked body ignored, empty body refused")
        << QByteArrayList{"POST /api/analyze HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          QByteArray::number(tree.size(), 16) + "\r\n" + tree + "\r\n0\r\n\r\n"}
        << 400 << QByteArray();
    QTest::newRow("expect 100-continue gets no interim answer")
        << QByteArrayList{whole.left(blank) + "\r\nExpect: 100-continue\r\n\r\n",
                          whole.mid(blank + 4)}
        << 200 << QByteArray("[\"a\",\"c\"]");
}

void tst_HttpApiServer::framing()
{
    QFETCH(QByteArrayList, writes);
    QFETCH(int, status);
    QFETCH(QByteArray, firstCutSet);
    Fixture f;
    Client client(f.port());
    for (const QByteArray &bytes : writes) {
        QVERIFY2(client.received.isEmpty(), "answered before the request was complete");
        client.send(bytes);
        client.settle(30);
    }
    const Answer answer = client.answer();
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.raw.count("HTTP/1.1 "), 1);
    QVERIFY(!answer.raw.contains("100 Continue"));
    if (!firstCutSet.isEmpty()) {
        const QJsonArray first = answer.json["data"]["minimalCutSets"].toArray().first().toArray();
        QCOMPARE(QJsonDocument(first).toJson(QJsonDocument::Compact), firstCutSet);
    }
}

void tst_HttpApiServer::largeBodyOverManyReads()
{
    Fixture f;
    QByteArray body = tree;
    body.append(QByteArray(3 * 1024 * 1024, ' '));
    const Answer answer = exchange(f.port(), {post("/api/analyze", body)});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json["data"]["minimalCutSets"], QJsonValue(sets({{"a", "c"}, {"b", "c"}})));
}

void tst_HttpApiServer::refusedAtTheBounds_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("log");

    QTest::newRow("header block over its bound")
        << "GET /api/health HTTP/1.1\r\nX-Filler: " + QByteArray(2000, 'x') << 431
        << "请求头超过上限，已拒绝并关闭连接，上限字节数: 1024";
    QTest::newRow("announced body over its bound, refused before it is sent")
        << QByteArray("POST /api/analyze HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n") << 413
        << "请求体超过上限，已拒绝并关闭连接，声明长度: 1073741824 上限字节数: 4096";
    QTest::newRow("negative length")
        << QByteArray("POST /api/analyze HTTP/1.1\r\nContent-Length: -20\r\n\r\n") << 400
        << "Content-Length 为负数，已拒绝并关闭连接: -20";
}

void tst_HttpApiServer::refusedAtTheBounds()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, log);
    HttpApiServer::Limits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 4096;
    Fixture f(limits);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(log));
    Client client(f.port());
    client.send(request);
    QVERIFY(client.waitClosed());
    QCOMPARE(parseAnswer(client.received).status, status);
    // The service keeps serving.
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
}

void tst_HttpApiServer::idleConnectionClosed()
{
    HttpApiServer::Limits limits;
    limits.idleTimeoutMs = 300;
    Fixture f(limits);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^连接空闲超时，已关闭"));
    Client silent(f.port());
    Client slow(f.port());
    slow.send("GET /api/health");
    QTRY_COMPARE_WITH_TIMEOUT(f.server.connectionCount(), 2, 2000);
    QVERIFY(silent.waitClosed(3000));
    QVERIFY(slow.waitClosed(3000));
    QVERIFY(silent.received.isEmpty() && slow.received.isEmpty());
    QTRY_COMPARE(f.server.connectionCount(), 0);
}

void tst_HttpApiServer::connectionLimitEvictsTheLeastRecentlyActive()
{
    HttpApiServer::Limits limits;
    limits.maxConnections = 4;
    Fixture f(limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Client>(f.port()));
        QTRY_COMPARE(f.server.connectionCount(), i + 1);
        idle.back()->settle(5);
    }
    idle[0]->send("G"); // now the second one has been quiet longest
    idle[0]->settle(20);

    QTest::ignoreMessage(QtWarningMsg, "连接数达到上限，关闭最久未活动的连接，上限: 4");
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
    QVERIFY(idle[1]->waitClosed(3000));
    QVERIFY(idle[0]->connected());
    QVERIFY(idle[2]->connected());
    QVERIFY(idle[3]->connected());
    QVERIFY(f.server.connectionCount() <= 4);
}

QTEST_MAIN(tst_HttpApiServer)
#include "tst_httpapiserver.moc"
