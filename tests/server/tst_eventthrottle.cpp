// The rate limit of recurring log lines, driven by explicit times: which events report at
// once, which are held back, and that every event is counted in exactly one report.
#include "server/EventThrottle.h"

#include <QTest>

class tst_EventThrottle : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
};

using Times = QList<qint64>;

void tst_EventThrottle::reports_data()
{
    QTest::addColumn<Times>("events");   // times of the events, in order
    QTest::addColumn<Times>("reported"); // what record() returns for each
    QTest::addColumn<qint64>("flushAt");
    QTest::addColumn<qint64>("flushed"); // what a flush at flushAt reports

    QTest::newRow("the first event at once, even at time 0")
        << Times{0} << Times{1} << qint64(5000) << qint64(0);
    QTest::newRow("a burst: one line, the rest when the interval is over")
        << Times{10, 11, 12, 500, 999} << Times{1, 0, 0, 0, 0} << qint64(1010) << qint64(4);
    QTest::newRow("held back until the interval is over, not a moment before")
        << Times{10, 20} << Times{1, 0} << qint64(1009) << qint64(0);
    QTest::newRow("a steady flood: one line a second, each with its count")
        << Times{0, 400, 800, 1000, 1400, 2000, 2001} << Times{1, 0, 0, 3, 0, 2, 0} << qint64(3000)
        << qint64(1);
    QTest::newRow("events far apart each report alone")
        << Times{100, 5000, 9000} << Times{1, 1, 1} << qint64(20000) << qint64(0);
}

void tst_EventThrottle::reports()
{
    QFETCH(Times, events);
    QFETCH(Times, reported);
    QFETCH(qint64, flushAt);
    QFETCH(qint64, flushed);
    EventThrottle throttle(1000);
    Times got;
    for (qint64 at : events)
        got << throttle.record(at);
    QCOMPARE(got, reported);
    QCOMPARE(throttle.flush(flushAt), flushed);
    // Every event counted once: what was reported plus what is still pending.
    qint64 total = flushed + throttle.pending();
    for (qint64 n : got)
        total += n;
    QCOMPARE(total, qint64(events.size()));
}

QTEST_APPLESS_MAIN(tst_EventThrottle)
#include "tst_eventthrottle.moc"
