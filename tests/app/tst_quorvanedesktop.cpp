// The application as a process: it serves while it runs, a second start of the same user
// leaves at once with exit code 0, another user's start (another runtime folder, the same
// temporary folder) runs beside it, and a termination request runs the normal shut-down
// (server stopped once, lock file removed). Each run gets its own folders, so its own lock.
#include "quorvane/BuildSettings.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class tst_QuorvaneDesktop : public QObject
{
    Q_OBJECT

private slots:
    void singleInstanceAndShutDown_data();
    void singleInstanceAndShutDown();
    void oneInstancePerUser();
};

namespace {
QProcessEnvironment environmentFor(const QString &temporary, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", temporary);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void startApp(QProcess &process, const QTemporaryDir &dir, const QString &runtime = {})
{
    process.setProcessEnvironment(
        environmentFor(dir.path(), runtime.isEmpty() ? dir.path() : runtime));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUORVANE_DESKTOP_PATH), QStringList());
}

// The port from the server's start-up lines, once it has started.
int waitForPort(QProcess &process, QByteArray &output)
{
    static const QRegularExpression started("(?:已启动|已自动切换到端口)[^\\n]*?(\\d+)\\n");
    QRegularExpressionMatch match;
    const bool found = QTest::qWaitFor(
        [&] {
            output += process.readAll();
            match = started.match(QString::fromUtf8(output));
            return match.hasMatch() && output.contains("健康检查");
        },
        20000);
    return found ? match.captured(1).toInt() : 0;
}

QJsonObject health(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}
} // namespace

void tst_QuorvaneDesktop::singleInstanceAndShutDown_data()
{
    QTest::addColumn<bool>("hold8181");
    QTest::newRow("port as found") << false;
    QTest::newRow("8181 taken by another program") << true;
}

void tst_QuorvaneDesktop::singleInstanceAndShutDown()
{
    QFETCH(bool, hold8181);
    QTcpServer holder;
    if (hold8181)
        holder.listen(QHostAddress::LocalHost, 8181); // already taken elsewhere is as good

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lockPath = dir.path() + "/QuorvaneApp.lock";

    QProcess first;
    startApp(first, dir);
    QByteArray output;
    const int port = waitForPort(first, output);
    QVERIFY2(port > 0, output.constData());
    if (hold8181) {
        QVERIFY(port >= 8100 && port <= 8199 && port != 8181);
        QVERIFY(
            output.contains("原端口 8181 被占用，已自动切换到端口: " + QByteArray::number(port)));
    }
    QVERIFY(QFile::exists(lockPath));
    QCOMPARE(health(port).value("data")["version"].toString(), QUORVANE_VERSION);
    // A build without self-update says so and never checks.
    QTRY_VERIFY((output += first.readAll()).contains("此版本不自动更新") == !QUORVANE_SELF_UPDATE);

    QProcess second;
    startApp(second, dir);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray secondOutput = second.readAll();
    QVERIFY2(secondOutput.contains("程序已在运行中，退出"), secondOutput.constData());
    QVERIFY(!secondOutput.contains("HTTP API服务器已启动"));
    QCOMPARE(health(port).value("code"), QJsonValue(0));

    first.terminate();
    QVERIFY(first.waitForFinished(10000));
    output += first.readAll();
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(output.count("HTTP API服务器已停止"), 1);
    QVERIFY(!QFile::exists(lockPath));
}

void tst_QuorvaneDesktop::oneInstancePerUser()
{
    // Two users share the temporary folder; each has a runtime folder of their own.
    QTemporaryDir shared;
    QTemporaryDir mine;
    QTemporaryDir theirs;
    QVERIFY(shared.isValid() && mine.isValid() && theirs.isValid());
    QProcess first;
    startApp(first, shared, mine.path());
    QByteArray output;
    const int port = waitForPort(first, output);
    QVERIFY2(port > 0, output.constData());
    QVERIFY(QFile::exists(mine.path() + "/QuorvaneApp.lock"));
    QVERIFY(QDir(shared.path()).entryList({"*.lock"}).isEmpty());

    QProcess second;
    startApp(second, shared, theirs.path());
    QByteArray secondOutput;
    const int secondPort = waitForPort(second, secondOutput);
    QVERIFY2(secondPort > 0 && secondPort != port, secondOutput.constData());
    QVERIFY(QFile::exists(theirs.path() + "/QuorvaneApp.lock"));

    for (QProcess *process : {&first, &second}) {
        process->terminate();
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitCode(), 0);
    }
    QVERIFY(!QFile::exists(mine.path() + "/QuorvaneApp.lock"));
    QVERIFY(!QFile::exists(theirs.path() + "/QuorvaneApp.lock"));
}

QTEST_GUILESS_MAIN(tst_QuorvaneDesktop)
#include "tst_quorvanedesktop.moc"
