// The server on real loopback sockets: port choice and fallback, start and stop with their
// signals and log lines, answers to real clients, and the connection bounds.
#include "analysis/FaultTreeAnalyzer.h"
#include "quorvane/BuildSettings.h"
#include "server/ApiEnvelope.h"
#include "server/HttpApiServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#endif
#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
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
    void slowClientsBesideANormalOne();
    void connectionLimitClosesTheLongestWithoutProgress();
    void floodBeyondTheCapKeepsServingAClient();
    void hostHeader_data();
    void hostHeader();
    void foreignRequestAnsweredBeforeItsBody();
    void unreadAnswerStaysBoundedAndIsClosed();
    void streamedAnswerArrivesWhole();
    void slowReaderIsNotTooSlow();
    void streamedAnswersShareABudget();
    void requestBudgetRefusesTheOneThatCrossesIt();
    void announcedLengthsWithoutBodies();
    void stalledAnswersDoNotDelayANormalOne();
    void starvedStreamIsNotTheReadersDelay();
    void otherUsersConnectionRefused();
    void memoryHandedBackAfterManyMidSizeAnswers();
    void silentConnectionClosedWhileAnalysesRun();
    void newConnectionMakesRoomByAStalledAnswer_data();
    void newConnectionMakesRoomByAStalledAnswer();
    void requestOfAPeerGoneIsNotAnalysed_data();
    void requestOfAPeerGoneIsNotAnalysed();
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
    enum class Reading
    {
        All,
        Nothing, // a tiny receive window, never read: the answer backs up into the server
        // Never read either, but the system takes a good share of the answer into its receive
        // buffer first, as it does for any client that did not shrink it.
        NothingButBuffered,
    };
    explicit Client(quint16 port, const QHostAddress &address = QHostAddress::LocalHost,
                    Reading reading = Reading::All)
    {
        const int receiveBuffer = reading == Reading::Nothing ? 4096 : 512 * 1024;
        if (reading == Reading::All) {
            QObject::connect(&socket, &QTcpSocket::readyRead,
                             [this] { received += socket.readAll(); });
        } else {
            socket.setReadBufferSize(1024);
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        }
        socket.connectToHost(address, port);
        (void)QTest::qWaitFor(
            [this] {
                return socket.state() == QAbstractSocket::ConnectedState ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        // Qt applies the option to the system socket only once it exists.
        if (reading != Reading::All)
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // Bytes of the answer that arrived, in Qt's buffer or still in the system's.
    qint64 arrived()
    {
        qint64 pending = 0;
        const qintptr fd = socket.socketDescriptor();
#if defined(Q_OS_WIN)
        u_long count = 0;
        if (fd >= 0 && ::ioctlsocket(SOCKET(fd), FIONREAD, &count) == 0)
            pending = qint64(count);
#else
        int count = 0;
        if (fd >= 0 && ::ioctl(int(fd), FIONREAD, &count) == 0)
            pending = count;
#endif
        return received.size() + socket.bytesAvailable() + pending;
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        (void)QTest::qWaitFor([this] { return socket.bytesToWrite() == 0; }, 5000);
    }
    // Lets the server run for a moment without expecting anything.
    void settle(int ms = 50)
    {
        QTest::qWait(ms);
    }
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

// (e1 or f1) and ... and (eN or fN): 2^N cut sets of N events each, an answer that grows
// much faster than the tree.
QByteArray wideTree(int n)
{
    QByteArray nodes = R"({"id": "top", "type": "and-gate", "data": {"eventSn": "TOP"}})";
    QByteArray edges;
    for (int i = 0; i < n; ++i) {
        const QByteArray g = "g" + QByteArray::number(i);
        nodes +=
            R"(, {"id": ")" + g + R"(", "type": "or-gate", "data": {"eventSn": ")" + g + R"("}})";
        edges += QByteArray(i ? ", " : "") + R"({"source": "top", "target": ")" + g + "\"}";
        for (const char *side : {"e", "f"}) {
            const QByteArray e = side + QByteArray::number(i);
            nodes += R"(, {"id": ")" + e + R"(", "type": "basic-event", "data": {"eventSn": ")" +
                     e + R"(", "unavailability": 0.01}})";
            edges += R"(, {"source": ")" + g + R"(", "target": ")" + e + "\"}";
        }
    }
    return "{\"nodes\": [" + nodes + "], \"edges\": [" + edges + "]}";
}

// Collects the log lines that begin with `prefix` while it lives; the others go on as before.
struct LogLines
{
    explicit LogLines(const QString &prefix)
    {
        s_prefix = prefix;
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.startsWith(s_prefix))
            s_lines.append(text);
        else if (s_previous)
            s_previous(type, context, text);
    }
    QStringList lines() const { return s_lines; }
    static inline QString s_prefix;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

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

Q_DECLARE_METATYPE(Client::Reading)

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
    // The cut-off between {a, c} (0.05) and {b, c} (0.1).
    QTest::newRow("truncated")
        << QByteArray("/api/analyze?limitOrder=2&cutOff=0.07")
        << QJsonObject{{"minimalCutSets", sets({{"b", "c"}})},
                       {"cutSetSummary", QJsonObject{{"status", "OK"},
                                                     {"limitOrder", 2},
                                                     {"cutOff", 0.07},
                                                     {"products", 1},
                                                     {"distribution", QJsonArray{0, 1}},
                                                     {"rareEvent", 0.2 * 0.5},
                                                     {"minCutUpperBound", 1 - (1 - 0.2 * 0.5)}}}};
    QTest::newRow("without the list")
        << QByteArray("/api/analyze?includeCutSets=false")
        << QJsonObject{{"minimalCutSets", QJsonArray()},
                       {"cutSetSummary", QJsonObject{{"status", "NOT_REQUESTED"},
                                                     {"products", 2},
                                                     {"distribution", QJsonArray{0, 2}}}}};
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
    QCOMPARE(data.contains("cutSetSummary"), expected.contains("cutSetSummary"));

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
        << QByteArrayList{"POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n" +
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

void tst_HttpApiServer::slowClientsBesideANormalOne()
{
    // A client that never sends, one that sends its header a byte at a time and never ends
    // it, and one that posts an analysis and never reads the answer: each goes by its own
    // deadline, while a normal client is served throughout.
    HttpApiServer::Limits limits;
    limits.idleTimeoutMs = 400;
    limits.requestTimeoutMs = 400;
    limits.drainTimeoutMs = 400;
    limits.answerBytesPerConnection = 64 * 1024;
    Fixture f(limits);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^连接空闲超时，已关闭，连接数: 1 超时毫秒: 400"));
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression("^请求未在时限内完整到达，已关闭，连接数: 1 时限毫秒: 400"));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^应答读取过慢，已关闭，连接数: 1 时限毫秒: 400"));
    Client silent(f.port());
    Client dripping(f.port());
    dripping.send("G"); // under way before the analysis below holds the server up
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { dripping.socket.write("G"); });
    drip.start(40);
    Client stalled(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing);
    stalled.send(post("/api/analyze", wideTree(15)));
    // The normal client starts once that analysis is over: running in this thread, it could not
    // send its request while the analysis held the thread, and would look silent itself.
    QTRY_VERIFY_WITH_TIMEOUT(stalled.arrived() > 0, 60000);

    QElapsedTimer elapsed;
    elapsed.start();
    int served = 0;
    // The client that reads nothing does not see its connection go: the server's count does.
    while ((silent.connected() || dripping.connected() || f.server.connectionCount() > 0) &&
           elapsed.elapsed() < 10000) {
        QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
        ++served;
    }
    drip.stop();
    QVERIFY(!silent.connected() && !dripping.connected());
    QCOMPARE(f.server.connectionCount(), 0);
    QVERIFY(served > 0);
    QVERIFY(silent.received.isEmpty() && dripping.received.isEmpty());
    QCOMPARE(f.server.answerBytesHeld(), 0);
}

void tst_HttpApiServer::connectionLimitClosesTheLongestWithoutProgress()
{
    HttpApiServer::Limits limits;
    limits.maxConnections = 4;
    Fixture f(limits);
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<Client>(f.port()));
        QTRY_COMPARE(f.server.connectionCount(), i + 1);
    }
    open[0]->settle(20);
    open[0]->send("GET /api/he"); // its byte is newer than the others' acceptance
    open[0]->settle(20);

    QTest::ignoreMessage(QtWarningMsg,
                         "连接数达到上限，已关闭最久无进展的连接或让新连接等待，上限: 4 次数: 1");
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
    QVERIFY(open[1]->waitClosed(3000)); // the oldest that sent nothing
    QVERIFY(open[0]->connected());
    QVERIFY(open[2]->connected());
    QVERIFY(open[3]->connected());

    // A request under way that has not moved for longest makes room too.
    open[1] = std::make_unique<Client>(f.port());
    QTRY_COMPARE(f.server.connectionCount(), 4);
    open[1]->settle(20);
    for (int i : {2, 3, 1, 0}) {
        open[i]->send(i == 0 ? "a" : "GET /api/he");
        open[i]->settle(20);
    }
    // (Its warning is due a second after the first one.)
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
    QVERIFY(open[2]->waitClosed(3000));
    for (int i : {0, 1, 3})
        QVERIFY(open[i]->connected());
    open[0]->send("lth HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(open[0]->answer().status, 200);
}

void tst_HttpApiServer::floodBeyondTheCapKeepsServingAClient()
{
    // A client whose request is still on its way when the flood has passed the cap again is
    // as silent as a flood connection: the cap must leave a busy machine time to send it.
    HttpApiServer::Limits limits;
    limits.maxConnections = 128;
    Fixture f(limits);
    const quint16 port = f.port();
    // Collects the cap lines for as long as the test runs, whichever way it ends.
    static QStringList warnings;
    warnings.clear();
    struct Capture
    {
        Capture()
            : previous(qInstallMessageHandler(
                  [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                      if (type == QtWarningMsg && text.startsWith("连接数达到上限"))
                          warnings.append(text);
                  }))
        {
        }
        ~Capture() { qInstallMessageHandler(previous); }
        QtMessageHandler previous;
    } capture;

    // Other processes on the machine: one floods with connections that never send, one is a
    // normal client asking for its health answer back to back. Both use blocking sockets on
    // their own threads while the server runs in this one.
    std::atomic<bool> stop{false};
    std::atomic<int> floodConnects{0};
    std::thread flood([&] {
        std::vector<std::unique_ptr<QTcpSocket>> held;
        while (!stop) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            if (socket->waitForConnected(1000))
                ++floodConnects;
            held.push_back(std::move(socket));
            if (held.size() > 300)
                held.erase(held.begin());
        }
    });
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            QByteArray raw;
            if (socket.waitForConnected(5000)) {
                socket.write(healthRequest);
                socket.waitForBytesWritten(5000);
                while (socket.waitForReadyRead(5000))
                    raw += socket.readAll();
                raw += socket.readAll();
            }
            if (parseAnswer(raw).status == 200)
                ++answered;
            else
                ++failed;
        }
        done = true;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const auto joinBoth = [&] {
        stop = true;
        if (flood.joinable())
            flood.join();
        if (client.joinable())
            client.join();
    };
    struct Joiner
    {
        std::function<void()> join;
        ~Joiner() { join(); }
    } joiner{joinBoth};
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    joinBoth();
    const qint64 seconds = elapsed.elapsed() / 1000;
    QVERIFY2(floodConnects > limits.maxConnections, "the flood did not exceed the cap");
    QCOMPARE(failed.load(), 0);
    QCOMPARE(answered.load(), 100);
    // One line a second at most (plus the closing one), and every closed or refused
    // connection counted in one of them.
    QTRY_VERIFY(!warnings.isEmpty());
    QVERIFY2(warnings.size() <= seconds + 2, qPrintable(QString::number(warnings.size())));
}

void tst_HttpApiServer::hostHeader_data()
{
    QTest::addColumn<QByteArray>("hostLine");
    QTest::addColumn<int>("status");
    QTest::newRow("127.0.0.1") << QByteArray("Host: 127.0.0.1\r\n") << 200;
    QTest::newRow("localhost with the port") << QByteArray("Host: localhost:%1\r\n") << 200;
    QTest::newRow("IPv6 loopback with the port") << QByteArray("Host: [::1]:%1\r\n") << 200;
    QTest::newRow("letter case") << QByteArray("host: LOCALHOST:%1\r\n") << 200;
    QTest::newRow("a rebinding name") << QByteArray("Host: rebind.example:%1\r\n") << 403;
    QTest::newRow("another port") << QByteArray("Host: 127.0.0.1:1\r\n") << 403;
    QTest::newRow("missing") << QByteArray() << 403;
}

void tst_HttpApiServer::hostHeader()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(int, status);
    Fixture f;
    hostLine.replace("%1", QByteArray::number(f.port()));
    const QByteArray request = "POST /api/analyze HTTP/1.1\r\n" + hostLine +
                               "Content-Length: " + QByteArray::number(tree.size()) + "\r\n\r\n" +
                               tree;
    const Answer answer = exchange(f.port(), {request});
    QCOMPARE(answer.status, status);
    if (status == 403) {
        QCOMPARE(answer.json.value("code"), QJsonValue(403));
        QCOMPARE(answer.json.value("message"), QJsonValue("请求主机不被允许"));
        QVERIFY(answer.json.value("data").isNull());
    } else {
        QCOMPARE(answer.json["data"]["minimalCutSets"], QJsonValue(sets({{"a", "c"}, {"b", "c"}})));
    }
}

void tst_HttpApiServer::foreignRequestAnsweredBeforeItsBody()
{
    Fixture f;
    for (const QByteArray &header :
         {QByteArray("Host: 127.0.0.1\r\nOrigin: https://evil.example\r\n"),
          QByteArray("Host: rebind.example\r\nOrigin: http://localhost:8173\r\n")}) {
        Client client(f.port());
        client.send("POST /api/analyze HTTP/1.1\r\n" + header + "Content-Length: 50000000\r\n\r\n" +
                    QByteArray(1000, ' '));
        QVERIFY(client.waitClosed());
        QCOMPARE(parseAnswer(client.received).status, 403);
        QCOMPARE(f.server.requestBytesHeld(), 0);
    }
}

void tst_HttpApiServer::unreadAnswerStaysBoundedAndIsClosed()
{
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024;
    limits.drainTimeoutMs = 400;
    Fixture f(limits);
    const QByteArray big = wideTree(15); // about 15 MB of answer, beyond the system buffers
    Client reader(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing);
    reader.send(post("/api/analyze", big));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^应答读取过慢，已关闭"));
    QTRY_VERIFY(f.server.answerBytesHeld() > 0);
    // The client reads nothing, so only the server sees the close.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.connectionCount(), 0, 10000);
    // Never more than the stream's queue and one piece, far below the answer's size.
    QVERIFY2(f.server.largestAnswerHeld() <= 256 * 1024 + 64 * 1024 + 4096,
             qPrintable(QString::number(f.server.largestAnswerHeld())));
    QCOMPARE(f.server.answerBytesHeld(), 0);
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
}

void tst_HttpApiServer::streamedAnswerArrivesWhole()
{
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024;
    limits.answerBytesTotal = 512 * 1024; // two answers in flight share it
    Fixture f(limits);
    const QByteArray big = wideTree(11);
    // The oracle: the same analysis built whole in process.
    FaultTreeAnalyzer analyzer;
    const ApiEnvelope::Body whole =
        ApiEnvelope::analysis([&] { return analyzer.analyze(QString::fromUtf8(big), false); });
    QVERIFY(whole.json.size() > 4 * limits.answerBytesPerConnection);

    Client first(f.port());
    Client second(f.port());
    first.socket.write(post("/api/analyze", big));
    second.socket.write(post("/api/analyze", big));
    for (Client *client : {&first, &second}) {
        const Answer answer = client->answer();
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.headers.value("Content-Length").toLongLong(), whole.json.size());
        QCOMPARE(answer.raw.mid(answer.raw.indexOf("\r\n\r\n") + 4), whole.json);
    }
    QVERIFY(f.server.largestAnswerHeld() <= 256 * 1024 + 64 * 1024 + 4096);
    QTRY_COMPARE(f.server.answerBytesHeld(), 0);
}

void tst_HttpApiServer::slowReaderIsNotTooSlow()
{
    // A client that reads its answer slowly, in small bites, keeps up the minimum rate however
    // long the answer takes: only a peer that takes too little for the drain time is closed. The
    // answer is larger than what the system buffers, so the server holds its rest for a while.
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024;
    // Reading the answer takes several drain times, while a busy machine may still hold up
    // one bite for a good part of one.
    limits.drainTimeoutMs = 1000;
    Fixture f(limits);
    const QByteArray request = post("/api/analyze", wideTree(15));
    QTcpSocket socket;
    socket.setReadBufferSize(64 * 1024);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray received;
    QTimer bites;
    QObject::connect(&bites, &QTimer::timeout, [&] { received += socket.read(32 * 1024); });
    bites.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(
        socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0, 60000);
    const Answer answer = parseAnswer(received);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.raw.size() > 10 * 1024 * 1024);
    QCOMPARE(answer.raw.size() - answer.raw.indexOf("\r\n\r\n") - 4,
             answer.headers.value("Content-Length").toLongLong());
}

void tst_HttpApiServer::streamedAnswersShareABudget()
{
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024;
    Fixture sizing;
    const QByteArray big = post("/api/analyze", wideTree(15));
    const Answer whole = exchange(sizing.port(), {big});
    const qint64 size = whole.headers.value("Content-Length").toLongLong();
    QVERIFY(size > 10 * 1024 * 1024);
    limits.streamedAnswerBytesTotal = size * 3 / 2;
    Fixture f(limits);

    // One answer of any size is served even when it alone is over the budget.
    limits.streamedAnswerBytesTotal = size / 2;
    Fixture alone(limits);
    QCOMPARE(exchange(alone.port(), {big}).status, 200);

    // A client that reads nothing keeps its result; a second large answer would double it.
    auto stalled =
        std::make_unique<Client>(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing);
    stalled->send(big);
    QTRY_VERIFY(f.server.answerBytesHeld() > 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^大应答总量达到上限，已拒绝请求"));
    const Answer refused = exchange(f.port(), {big});
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.json.value("message"), QJsonValue("服务器繁忙，请稍后重试"));
    // Small answers are not affected.
    QCOMPARE(exchange(f.port(), {post("/api/analyze", tree)}).status, 200);
    // Once the stalled client is gone, its share is free again.
    stalled.reset();
    QTRY_COMPARE(f.server.connectionCount(), 0);
    QCOMPARE(exchange(f.port(), {big}).status, 200);
}

void tst_HttpApiServer::requestBudgetRefusesTheOneThatCrossesIt()
{
    // Three bodies of 330 KB, 300 KB of each sent: about 1 MB held together. A complete
    // request also needs room for its text (two bytes a character) while it is decoded.
    HttpApiServer::Limits limits;
    limits.requestBudgetBytes = 1792 * 1024;
    Fixture f(limits);
    const auto padded = [](qsizetype size) {
        QByteArray body = tree;
        body.append(QByteArray(size - tree.size(), ' '));
        return post("/api/analyze", body);
    };
    const QByteArray request = padded(330 * 1024);
    const qsizetype split = request.size() - 30 * 1024;
    std::vector<std::unique_ptr<Client>> partial;
    for (int i = 0; i < 3; ++i) {
        partial.push_back(std::make_unique<Client>(f.port()));
        partial.back()->send(request.left(split));
    }
    QTRY_VERIFY(f.server.requestBytesHeld() >= 3 * split);
    // Held as the bytes came, never more than the announced requests.
    const qint64 held = f.server.requestBytesHeld();
    QVERIFY2(held <= 3 * request.size(), qPrintable(QString::number(held)));

    QTest::ignoreMessage(QtWarningMsg, "请求缓冲总量达到上限，已拒绝请求，上限字节数: 1835008");
    Client crossing(f.port());
    crossing.send(padded(800 * 1024));
    const Answer refused = crossing.answer();
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.json.value("message"), QJsonValue("服务器繁忙，请稍后重试"));
    QCOMPARE(f.server.requestBytesHeld(), held);

    for (auto &client : partial) {
        QVERIFY(client->connected());
        client->send(request.mid(split));
        QCOMPARE(client->answer().status, 200);
    }
    QCOMPARE(f.server.requestBytesHeld(), 0);
}

void tst_HttpApiServer::announcedLengthsWithoutBodies()
{
    // Each announces a body of 64 MB, within the body bound, and sends none of it: together
    // they announce 4 GB against a budget of 1 MiB, and hold only their header lines.
    HttpApiServer::Limits limits;
    limits.requestBudgetBytes = 1024 * 1024;
    limits.requestTimeoutMs = 500;
    Fixture f(limits);
    const QByteArray head = "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: 64000000\r\n\r\n";
    std::vector<std::unique_ptr<Client>> announcing;
    for (int i = 0; i < 64; ++i) {
        announcing.push_back(std::make_unique<Client>(f.port()));
        announcing.back()->socket.write(head);
    }
    QTRY_COMPARE(f.server.requestBytesHeld(), qint64(64 * head.size()));
    // The budget is untouched for everyone else.
    QCOMPARE(exchange(f.port(), {post("/api/analyze", tree)}).status, 200);
    // And the whole request is due within its time from its first byte.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^请求未在时限内完整到达，已关闭"));
    QTRY_COMPARE_WITH_TIMEOUT(f.server.connectionCount(), 0, 5000);
    for (const auto &client : announcing)
        QVERIFY(client->waitClosed(1000) && client->received.isEmpty());
    QCOMPARE(f.server.requestBytesHeld(), 0);
}

namespace {
// A user made for one test and removed with it.
struct TestUser
{
    QString name;
    QString uid;
    QString error; // why it could not be made
    TestUser()
    {
        name = QStringLiteral("qvtest%1").arg(QCoreApplication::applicationPid());
        QProcess add;
        add.start("useradd", {"--system", "--no-create-home", "--user-group", "--shell",
                              "/usr/sbin/nologin", name});
        if (!add.waitForFinished(20000) || add.exitCode() != 0) {
            error = "useradd failed: " + QString::fromLocal8Bit(add.readAllStandardError());
            name.clear();
            return;
        }
        QProcess id;
        id.start("id", {"-u", name});
        id.waitForFinished(5000);
        uid = QString::fromLatin1(id.readAllStandardOutput()).trimmed();
    }
    ~TestUser()
    {
        if (!name.isEmpty())
            QProcess::execute("userdel", {name});
    }
};

// Runs bash's own TCP client, as `uid` when given, and waits (with the event loop running, so
// that the server in this thread answers) for what it printed.
QByteArray askAs(const QString &uid, quint16 port, const QByteArray &request)
{
    const QString script =
        QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/$0 || exit 1; printf '%s' \"$1\" >&3; "
                       "head -c 1000 /dev/zero >&3 2>/dev/null; timeout 10 cat <&3");
    QStringList arguments{"-c", script, QString::number(port), QString::fromLatin1(request)};
    QString program = "bash";
    if (!uid.isEmpty()) {
        arguments.prepend(program);
        arguments = QStringList{"--reuid=" + uid, "--regid=" + uid, "--clear-groups"} + arguments;
        program = "setpriv";
    }
    QProcess client;
    client.start(program, arguments);
    if (!client.waitForStarted(5000))
        return {};
    (void)QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 15000);
    return client.readAllStandardOutput();
}
} // namespace

void tst_HttpApiServer::stalledAnswersDoNotDelayANormalOne()
{
    // Clients that post and never read fill the room for answers; a normal client's small
    // answer is built whole and sent at once, not streamed behind them until they are closed.
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 256 * 1024;
    limits.answerBytesTotal = 512 * 1024;
    limits.drainTimeoutMs = 60000;
    Fixture f(limits);
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(
            std::make_unique<Client>(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing));
        stalled.back()->send(post("/api/analyze", wideTree(14)));
    }
    QTRY_VERIFY(f.server.answerBytesHeld() >= limits.answerBytesTotal);
    const Answer answer = exchange(f.port(), {post("/api/analyze", tree)});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json["data"]["minimalCutSets"], QJsonValue(sets({{"a", "c"}, {"b", "c"}})));
    QCOMPARE(f.server.connectionCount(), 4); // no one was closed to let it through
}

void tst_HttpApiServer::starvedStreamIsNotTheReadersDelay()
{
    // A streamed answer of a reading client that waits for room behind clients that do not
    // read: its drain time runs only while there is something for it to take.
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024;
    limits.answerBytesTotal = 400 * 1024;
    limits.drainTimeoutMs = 400;
    Fixture f(limits);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^应答读取过慢，已关闭"));
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(
            std::make_unique<Client>(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing));
        stalled.back()->send(post("/api/analyze", wideTree(14)));
    }
    QTRY_VERIFY(f.server.answerBytesHeld() >= limits.answerBytesTotal);
    // Its answer waits until the stalled ones go (their drain time), then arrives whole.
    const Answer answer = exchange(f.port(), {post("/api/analyze", wideTree(11))});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.raw.size() - answer.raw.indexOf("\r\n\r\n") - 4,
             answer.headers.value("Content-Length").toLongLong());
}

void tst_HttpApiServer::otherUsersConnectionRefused()
{
#if !defined(Q_OS_LINUX)
    QSKIP("the test user is made with useradd, which this system does not have");
#else
    if (::geteuid() != 0)
        QSKIP("making a test user needs root");
    if (QStandardPaths::findExecutable("useradd").isEmpty() ||
        QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("useradd or setpriv is missing");
    TestUser user;
    if (user.name.isEmpty())
        QSKIP(qPrintable(user.error));
    Fixture f;
    // The same client as this user is served.
    QCOMPARE(parseAnswer(askAs({}, f.port(), healthRequest)).status, 200);

    // As the other user it is refused, the body announced never read.
    const QByteArray announcing =
        "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Origin: http://localhost:8173\r\nContent-Length: 50000000\r\n\r\n";
    QTest::ignoreMessage(QtWarningMsg, "已拒绝其他用户进程的连接，次数: 1");
    for (const QByteArray &request : {healthRequest, announcing}) {
        const Answer answer = parseAnswer(askAs(user.uid, f.port(), request));
        QCOMPARE(answer.status, 403);
        QCOMPARE(answer.json.value("message"), QJsonValue("其他用户的连接不被允许"));
        QVERIFY(answer.json.value("data").isNull());
        QCOMPARE(f.server.requestBytesHeld(), 0);
    }
#endif
}

void tst_HttpApiServer::memoryHandedBackAfterManyMidSizeAnswers()
{
    // Answers of about 3 MB each, none large on its own, held at once for clients that do not
    // read yet: together they are, and once they are gone free memory goes back.
    HttpApiServer::Limits limits;
    limits.answerBytesPerConnection = 64 * 1024; // streamed: the results stay behind them
    Fixture f(limits);
    const QByteArray request = post("/api/analyze", wideTree(14));
    QCOMPARE(exchange(f.port(), {request}).status, 200);
    QCOMPARE(f.server.trimCount(), 0); // one mid-size answer is not worth a walk over the heap
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(
            std::make_unique<Client>(f.port(), QHostAddress::LocalHost, Client::Reading::Nothing));
        waiting.back()->send(request);
    }
    QTRY_VERIFY(f.server.heldBytes() > 16 * 1024 * 1024);
    QCOMPARE(f.server.trimCount(), 0);
    waiting.clear();
    QTRY_COMPARE(f.server.connectionCount(), 0);
    QTRY_COMPARE(f.server.trimCount(), 1);
}

void tst_HttpApiServer::silentConnectionClosedWhileAnalysesRun()
{
    HttpApiServer::Limits limits;
    limits.idleTimeoutMs = 300;
    Fixture f(limits);
    const QByteArray request = post("/api/analyze", wideTree(9));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^连接空闲超时，已关闭"));
    Client silent(f.port());
    QTRY_COMPARE(f.server.connectionCount(), 1);
    // Analyses back to back keep the server busy nearly all the time; the silent connection
    // still goes about one timeout after its last byte, not after that much idle server time.
    QElapsedTimer elapsed;
    elapsed.start();
    int analyses = 0;
    while (silent.connected() && elapsed.elapsed() < 20000) {
        QCOMPARE(exchange(f.port(), {request}).status, 200);
        ++analyses;
    }
    QVERIFY(!silent.connected());
    QVERIFY(analyses > 0);
    QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
}

void tst_HttpApiServer::newConnectionMakesRoomByAStalledAnswer_data()
{
    // The clients in the two slots: "reader" reads its answer slowly, "stalled" reads nothing,
    // "buffered" reads nothing but its system takes a good share of the answer first.
    QTest::addColumn<QStringList>("occupants");
    QTest::newRow("two stalled answers") << QStringList{"stalled", "stalled"};
    QTest::newRow("two stalled answers, a share of each buffered by the peer's system")
        << QStringList{"buffered", "buffered"};
    QTest::newRow("a slow reader and a stalled answer") << QStringList{"reader", "stalled"};
    QTest::newRow("two slow readers: the new one waits for room")
        << QStringList{"reader", "reader"};
}

void tst_HttpApiServer::newConnectionMakesRoomByAStalledAnswer()
{
    // Every slot holds an answer. One its peer has not taken (beyond what its system buffered)
    // makes room for a new connection at once, however recent; an answer being read is never
    // the one to go, and when all are, the new connection waits for room instead of being
    // turned away.
    QFETCH(QStringList, occupants);
    HttpApiServer::Limits limits;
    limits.maxConnections = 2;
    // Far beyond the test: no answer is closed for its slowness, and one drained in time stays
    // so for a fifth of this.
    limits.drainTimeoutMs = 60000;
    limits.answerBytesPerConnection = 64 * 1024;
    Fixture f(limits);
    const QByteArray request = post("/api/analyze", wideTree(14));

    struct Reader
    {
        QTcpSocket socket;
        QByteArray read;
        QTimer bites;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<std::unique_ptr<Client>> stalled;
    for (const QString &occupant : occupants) {
        if (occupant == "reader") {
            auto reader = std::make_unique<Reader>();
            Reader *r = reader.get();
            r->socket.setReadBufferSize(32 * 1024);
            r->socket.connectToHost(QHostAddress::LocalHost, f.port());
            QVERIFY(r->socket.waitForConnected(5000));
            r->socket.write(request);
            // About 1.6 MB/s: the answer takes a second or more to read.
            QObject::connect(&r->bites, &QTimer::timeout,
                             [r] { r->read += r->socket.read(32 * 1024); });
            r->bites.start(20);
            QTRY_VERIFY(!r->read.isEmpty());
            readers.push_back(std::move(reader));
            continue;
        }
        const bool buffered = occupant == "buffered";
        stalled.push_back(std::make_unique<Client>(f.port(), QHostAddress::LocalHost,
                                                   buffered ? Client::Reading::NothingButBuffered
                                                            : Client::Reading::Nothing));
        Client &client = *stalled.back();
        client.send(request);
        // Its answer under way, and as much of it buffered as a reader's first bites would be.
        const qint64 least = buffered ? 128 * 1024 : 1;
        QTRY_VERIFY2(client.arrived() >= least, qPrintable(QString::number(client.arrived())));
    }
    QCOMPARE(f.server.connectionCount(), 2);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^连接数达到上限，已关闭最久无进展的"
                                                          "连接或让新连接等待，上限: 2 次数: 1$"));
    const Answer answer = exchange(f.port(), {healthRequest});
    QCOMPARE(answer.status, 200);
    for (const auto &reader : readers) {
        QTRY_VERIFY_WITH_TIMEOUT(reader->socket.state() == QAbstractSocket::UnconnectedState &&
                                     reader->socket.bytesAvailable() == 0,
                                 60000);
        const Answer whole = parseAnswer(reader->read);
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.raw.size() - whole.raw.indexOf("\r\n\r\n") - 4,
                 whole.headers.value("Content-Length").toLongLong());
    }
    // A stalled answer made room, or none was there: only a stalled one may be left. (Its
    // client reads nothing, so only the server sees the close.)
    QTRY_COMPARE(f.server.connectionCount(), int(stalled.size()) - (stalled.empty() ? 0 : 1));
}

void tst_HttpApiServer::requestOfAPeerGoneIsNotAnalysed_data()
{
    QTest::addColumn<bool>("closed"); // else it only ends its sending side and still reads
    QTest::newRow("closed") << true;
    QTest::newRow("done sending, still reading") << false;
}

void tst_HttpApiServer::requestOfAPeerGoneIsNotAnalysed()
{
    // A client that posts and closes its socket before the server got to its request (its
    // page was closed while the server was busy) can take no answer: its analysis would only
    // delay the others. One that merely ended its sending side is answered.
#if !defined(Q_OS_LINUX)
    QSKIP("whether the peer's socket is still open is asked of Linux's socket diagnostics");
#else
    QFETCH(bool, closed);
    Fixture f;
    const LogLines requests(QStringLiteral("HTTP请求:"));
    // All of it happens in the system while the server's event loop does not run.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(f.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const QByteArray request = post("/api/analyze", tree);
    QCOMPARE(::send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    if (closed)
        ::close(fd);
    else
        ::shutdown(fd, SHUT_WR);

    // A normal client behind it is accepted after it.
    QCOMPARE(exchange(f.port(), {healthRequest}).status, 200);
    QTRY_COMPARE(f.server.connectionCount(), 0);
    if (closed) {
        QCOMPARE(requests.lines(), QStringList{"HTTP请求: \"GET\" \"/api/health\""});
        return;
    }
    QByteArray raw;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        raw.append(buffer, got);
    ::close(fd);
    const Answer answer = parseAnswer(raw);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json["data"]["minimalCutSets"], QJsonValue(sets({{"a", "c"}, {"b", "c"}})));
#endif
}

QTEST_MAIN(tst_HttpApiServer)
#include "tst_httpapiserver.moc"
