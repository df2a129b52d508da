// Tests of DownloadPace: the time by which a download must have more than it has, from the
// bytes received and the announced size, against figures worked out by hand.
#include "updater/DownloadPace.h"

#include <QtTest>

class tst_DownloadPace : public QObject
{
    Q_OBJECT

private slots:
    void deadline_data();
    void deadline();
};

void tst_DownloadPace::deadline_data()
{
    QTest::addColumn<qint64>("graceMs");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("deadlineMs");

    const qint64 gib = qint64(1) << 30;
    QTest::newRow("defaults, nothing yet")
        << qint64(30000) << qint64(16384) << qint64(0) << qint64(-1) << qint64(30000);
    QTest::newRow("one second's worth")
        << qint64(30000) << qint64(16384) << qint64(16384) << qint64(-1) << qint64(31000);
    QTest::newRow("a byte buys less than a millisecond")
        << qint64(30000) << qint64(16384) << qint64(1) << qint64(-1) << qint64(30000);
    QTest::newRow("1 GiB at 16 KiB/s")
        << qint64(30000) << qint64(16384) << gib << qint64(-1) << qint64(30000 + 65536000);
    QTest::newRow("announced size bounds the whole transfer")
        << qint64(30000) << qint64(16384) << qint64(16384) << qint64(8192) << qint64(30500);
    QTest::newRow("announced empty")
        << qint64(30000) << qint64(16384) << qint64(0) << qint64(0) << qint64(30000);
    QTest::newRow("huge announced size, no overflow")
        << qint64(30000) << qint64(16384) << qint64(0) << (qint64(1) << 62) << qint64(30000);
    QTest::newRow("huge count, no overflow") << qint64(0) << qint64(16384) << (qint64(1) << 62)
                                             << qint64(-1) << (qint64(1) << 48) * 1000;
    QTest::newRow("short test pace")
        << qint64(200) << qint64(1000) << qint64(500) << qint64(-1) << qint64(700);
    QTest::newRow("rate 0 counts as 1 byte/s")
        << qint64(0) << qint64(0) << qint64(3) << qint64(-1) << qint64(3000);
}

void tst_DownloadPace::deadline()
{
    QFETCH(qint64, graceMs);
    QFETCH(qint64, rate);
    QFETCH(qint64, received);
    QFETCH(qint64, announced);
    QFETCH(qint64, deadlineMs);

    DownloadPace pace;
    pace.graceMs = graceMs;
    pace.minimumBytesPerSecond = rate;
    QCOMPARE(pace.deadlineMs(received, announced), deadlineMs);
}

QTEST_APPLESS_MAIN(tst_DownloadPace)
#include "tst_downloadpace.moc"
