// The connection deadlines and the choice of the connection that makes room, on a clock the
// test moves: each row is a story of one connection (events at given times) and the verdict
// and evictability at the end.
#include "server/ConnectionPolicy.h"

#include <QTest>

Q_DECLARE_METATYPE(ConnectionPolicy::Verdict)

class tst_ConnectionPolicy : public QObject
{
    Q_OBJECT

private slots:
    void deadlines_data();
    void deadlines();
    void roomIsMadeByTheLongestWithoutProgress();
};

namespace {
ConnectionPolicy::Bounds bounds()
{
    ConnectionPolicy::Bounds b;
    b.idleTimeoutMs = 1000;
    b.requestTimeoutMs = 500;
    b.drainTimeoutMs = 2000; // in time: progress within 400 ms
    b.drainProgressBytes = 100;
    return b;
}

// "a:T" accepted, "r:T" request bytes, "s:T" answer started, "t:T:N" the peer has taken N
// bytes, "e:T:N" the peer has taken all, N bytes.
ConnectionPolicy::Clock play(const ConnectionPolicy &policy, const QString &story)
{
    ConnectionPolicy::Clock clock;
    for (const QString &event : story.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = event.split(u':');
        const qint64 at = parts.value(1).toLongLong();
        const qint64 bytes = parts.value(2).toLongLong();
        if (parts[0] == "a")
            clock = policy.accepted(at);
        else if (parts[0] == "r")
            policy.requestBytesArrived(clock, at);
        else if (parts[0] == "s")
            policy.answerStarted(clock, at);
        else
            policy.answerTaken(clock, bytes, parts[0] == "e", at);
    }
    return clock;
}
} // namespace

void tst_ConnectionPolicy::deadlines_data()
{
    using V = ConnectionPolicy::Verdict;
    QTest::addColumn<QString>("story");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<ConnectionPolicy::Verdict>("verdict");
    QTest::addColumn<bool>("evictable");

    QTest::newRow("silent, within the idle time") << "a:0" << qint64(999) << V::Keep << true;
    QTest::newRow("silent for the idle time") << "a:0" << qint64(1000) << V::Idle << true;
    QTest::newRow("first byte late, request time counts from it")
        << "a:0 r:900" << qint64(1399) << V::Keep << true;
    QTest::newRow("bytes keep coming, the request is still due from its first byte")
        << "a:0 r:100 r:300 r:500 r:590" << qint64(600) << V::RequestTooSlow << true;
    QTest::newRow("answer started late: the service's time is not the peer's")
        << "a:0 r:10 s:5000" << qint64(6999) << V::Keep << true;
    QTest::newRow("an answer just started, nothing taken yet, may make room")
        << "a:0 r:10 s:5000" << qint64(5001) << V::Keep << true;
    QTest::newRow("an answer just started and taken at once is in time")
        << "a:0 r:10 s:5000 t:5001:400" << qint64(5399) << V::Keep << false;
    QTest::newRow("a reader's first share is in time, before four shares could have come")
        << "a:0 r:10 s:5000 t:5050:100" << qint64(5449) << V::Keep << false;
    QTest::newRow("a trickle from the start keeps no slot")
        << "a:0 r:10 s:0 t:300:100 t:600:200 t:900:300 t:1200:400" << qint64(1200) << V::Keep
        << true;
    QTest::newRow("answer never taken")
        << "a:0 r:10 s:20" << qint64(2020) << V::DrainTooSlow << true;
    QTest::newRow("taken at the minimum rate")
        << "a:0 r:1 s:2 t:1500:100 t:3000:200 t:4500:300" << qint64(6499) << V::Keep << true;
    QTest::newRow("a trickle below the minimum share is no progress")
        << "a:0 r:1 s:2 t:500:40 t:1000:80 t:1500:99" << qint64(2002) << V::DrainTooSlow << true;
    QTest::newRow("the last few bytes of an answer count")
        << "a:0 r:1 s:2 t:1500:100 e:3000:130" << qint64(4999) << V::Keep << true;
    QTest::newRow("draining now is in time, never evicted")
        << "a:0 r:1 s:2 t:1000:5000" << qint64(1399) << V::Keep << false;
    QTest::newRow("a trickle keeps the drain deadline, not the slot")
        << "a:0 r:1 s:2 t:300:5000 t:700:5100 t:1100:5200 t:1500:5300" << qint64(1500) << V::Keep
        << true;
    QTest::newRow("the end of the answer is in time")
        << "a:0 r:1 s:2 t:300:5000 e:1000:5010" << qint64(1399) << V::Keep << false;
    QTest::newRow("stalled for longer than in time: may make room")
        << "a:0 r:1 s:2 t:1000:5000" << qint64(1400) << V::Keep << true;
    QTest::newRow("times never go back") << "a:0 r:300 r:100" << qint64(799) << V::Keep << true;
}

void tst_ConnectionPolicy::deadlines()
{
    QFETCH(QString, story);
    QFETCH(qint64, now);
    QFETCH(ConnectionPolicy::Verdict, verdict);
    QFETCH(bool, evictable);
    const ConnectionPolicy policy(bounds());
    const ConnectionPolicy::Clock clock = play(policy, story);
    QCOMPARE(policy.verdict(clock, now), verdict);
    QCOMPARE(policy.evictable(clock, now), evictable);
}

void tst_ConnectionPolicy::roomIsMadeByTheLongestWithoutProgress()
{
    const ConnectionPolicy policy(bounds());
    // Accepted first but sent a byte since: it goes after a later one that sent nothing.
    const ConnectionPolicy::Clock early = play(policy, "a:0 r:300");
    const ConnectionPolicy::Clock silent = play(policy, "a:100");
    const ConnectionPolicy::Clock stalled = play(policy, "a:0 r:1 s:2 t:50:1000");
    QVERIFY(ConnectionPolicy::goesBefore(silent, 2, early, 1));
    QVERIFY(!ConnectionPolicy::goesBefore(early, 1, silent, 2));
    QVERIFY(ConnectionPolicy::goesBefore(stalled, 3, silent, 2));
    // Alike in progress, the one accepted first.
    const ConnectionPolicy::Clock twin = play(policy, "a:100");
    QVERIFY(ConnectionPolicy::goesBefore(silent, 2, twin, 4));
    QVERIFY(!ConnectionPolicy::goesBefore(twin, 4, silent, 2));
    // Every bound is looked at within a quarter of it.
    QCOMPARE(policy.sweepIntervalMs(), 125);
}

QTEST_APPLESS_MAIN(tst_ConnectionPolicy)
#include "tst_connectionpolicy.moc"
