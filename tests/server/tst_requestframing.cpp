// Framing of raw byte streams into one request, read by read, including the bounds.
#include "server/RequestFraming.h"

#include <QTest>

#include <algorithm>

using State = RequestFraming::State;
Q_DECLARE_METATYPE(RequestFraming::State)

class tst_RequestFraming : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void stateIsFinalOnceLeftCollecting_data();
    void stateIsFinalOnceLeftCollecting();
    void contentLength_data();
    void contentLength();
    void heldGrowsWithTheBytes_data();
    void heldGrowsWithTheBytes();
};

namespace {
const QByteArray postHead = "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\n";

QByteArrayList bytewise(const QByteArray &bytes)
{
    QByteArrayList pieces;
    for (char c : bytes)
        pieces.append(QByteArray(1, c));
    return pieces;
}
} // namespace

void tst_RequestFraming::framing_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<qsizetype>("maxHeader");
    QTest::addColumn<qint64>("maxBody");
    QTest::addColumn<State>("state");
    QTest::addColumn<QByteArray>("request");

    const qsizetype h = RequestFraming::DefaultMaxHeaderBytes;
    const qint64 b = RequestFraming::DefaultMaxBodyBytes;
    const QByteArray get = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray post = postHead + "Content-Length: 7\r\n\r\n{\"a\":1}";

    QTest::newRow("get at its blank line")
        << QByteArrayList{get} << h << b << State::Complete << get;
    QTest::newRow("get without the blank line waits")
        << QByteArrayList{get.chopped(2)} << h << b << State::Collecting << QByteArray();
    QTest::newRow("post split across segments")
        << QByteArrayList{post.left(10), post.mid(10, post.indexOf("\r\n\r\n") + 3 - 10),
                          post.mid(post.indexOf("\r\n\r\n") + 3, 3),
                          post.mid(post.indexOf("\r\n\r\n") + 6)}
        << h << b << State::Complete << post;
    QTest::newRow("post one byte per read") << bytewise(post) << h << b << State::Complete << post;
    QTest::newRow("body one byte short waits")
        << QByteArrayList{post.chopped(1)} << h << b << State::Collecting << QByteArray();
    QTest::newRow("lower-case length honoured")
        << QByteArrayList{postHead + "content-length: 2\r\n\r\n{}"} << h << b << State::Complete
        << postHead + "content-length: 2\r\n\r\n{}";
    QTest::newRow("blanks around the number ignored")
        << QByteArrayList{postHead + "Content-Length: \t 2  \r\n\r\n{}"} << h << b
        << State::Complete << postHead + "Content-Length: \t 2  \r\n\r\n{}";
    QTest::newRow("leading blank makes the length 0")
        << QByteArrayList{postHead + " Content-Length: 2\r\n\r\n{}"} << h << b << State::Complete
        << postHead + " Content-Length: 2\r\n\r\n";
    QTest::newRow("longer body cut to the announced length")
        << QByteArrayList{post + "trailing", "more"} << h << b << State::Complete << post;
    QTest::newRow("second of two requests back to back dropped")
        << QByteArrayList{get + get} << h << b << State::Complete << get;
    QTest::newRow("chunked without length handed on at the blank line")
        << QByteArrayList{postHead +
                          "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n"}
        << h << b << State::Complete << postHead + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("non-numeric length reads as 0")
        << QByteArrayList{postHead + "Content-Length: 12abc\r\n\r\nxyz"} << h << b
        << State::Complete << postHead + "Content-Length: 12abc\r\n\r\n";
    QTest::newRow("only the first length line counts")
        << QByteArrayList{postHead + "Content-Length: 1\r\nContent-Length: 3\r\n\r\nabc"} << h << b
        << State::Complete << postHead + "Content-Length: 1\r\nContent-Length: 3\r\n\r\na";
    QTest::newRow("blank line inside the body is body")
        << QByteArrayList{postHead + "Content-Length: 6\r\n\r\na\r\n\r\nb"} << h << b
        << State::Complete << postHead + "Content-Length: 6\r\n\r\na\r\n\r\nb";
    QTest::newRow("negative length refused")
        << QByteArrayList{postHead + "Content-Length: -5\r\n\r\n"} << h << b
        << State::BadContentLength << QByteArray();
    QTest::newRow("negative beyond 64 bits refused")
        << QByteArrayList{postHead + "Content-Length: -99999999999999999999\r\n\r\n"} << h << b
        << State::BadContentLength << QByteArray();
    QTest::newRow("length beyond 32 bits refused at the blank line")
        << QByteArrayList{postHead + "Content-Length: 4294967297\r\n\r\n"} << h << b
        << State::BodyTooLarge << QByteArray();
    QTest::newRow("length beyond 64 bits refused")
        << QByteArrayList{postHead + "Content-Length: 99999999999999999999999\r\n\r\n"} << h << b
        << State::BodyTooLarge << QByteArray();
    QTest::newRow("body exactly at its bound")
        << QByteArrayList{postHead + "Content-Length: 8\r\n\r\n12345678"} << h << qint64(8)
        << State::Complete << postHead + "Content-Length: 8\r\n\r\n12345678";
    QTest::newRow("body one byte over its bound")
        << QByteArrayList{postHead + "Content-Length: 9\r\n\r\n"} << h << qint64(8)
        << State::BodyTooLarge << QByteArray();
    QTest::newRow("header block exactly at its bound")
        << QByteArrayList{get} << get.size() << b << State::Complete << get;
    QTest::newRow("header block one byte over, arriving whole")
        << QByteArrayList{get} << get.size() - 1 << b << State::HeaderTooLarge << QByteArray();
    QTest::newRow("endless header refused once past the bound")
        << QByteArrayList{"GET / HTTP/1.1\r\n", QByteArray(40, 'x'), QByteArray(40, 'x')}
        << qsizetype(64) << b << State::HeaderTooLarge << QByteArray();
    QTest::newRow("endless header below the bound waits")
        << QByteArrayList{"GET / HTTP/1.1\r\n", QByteArray(40, 'x')} << qsizetype(64) << b
        << State::Collecting << QByteArray();
}

// Every read but the last leaves the framing collecting; the last one gives the state.
void tst_RequestFraming::framing()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(qsizetype, maxHeader);
    QFETCH(qint64, maxBody);
    QFETCH(State, state);
    QFETCH(QByteArray, request);

    RequestFraming framing(maxHeader, maxBody);
    for (qsizetype i = 0; i + 1 < reads.size(); ++i) {
        if (framing.append(reads[i]) != State::Collecting)
            break;
    }
    QCOMPARE(framing.append(reads.last()), state);
    QCOMPARE(framing.state(), state);
    QCOMPARE(framing.takeRequest(), request);
}

void tst_RequestFraming::stateIsFinalOnceLeftCollecting_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<State>("state");
    QTest::newRow("complete") << QByteArray("GET / HTTP/1.1\r\n\r\n") << State::Complete;
    QTest::newRow("refused") << postHead + "Content-Length: -1\r\n\r\n" << State::BadContentLength;
}

void tst_RequestFraming::stateIsFinalOnceLeftCollecting()
{
    QFETCH(QByteArray, first);
    QFETCH(State, state);
    RequestFraming framing;
    QCOMPARE(framing.append(first), state);
    QCOMPARE(framing.append("GET /again HTTP/1.1\r\n\r\n"), state);
    QCOMPARE(framing.headerBlock(), first.chopped(4));
}

void tst_RequestFraming::contentLength_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("value");
    using CL = RequestFraming::ContentLength;
    QTest::newRow("absent") << QByteArray("GET / HTTP/1.1\r\nHost: x") << int(CL::Value)
                            << qint64(0);
    QTest::newRow("empty") << QByteArray("POST / HTTP/1.1\r\nContent-Length:") << int(CL::Value)
                           << qint64(0);
    QTest::newRow("mixed case") << QByteArray("POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:42")
                                << int(CL::Value) << qint64(42);
    QTest::newRow("plus sign") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +3")
                               << int(CL::Value) << qint64(3);
    QTest::newRow("hexadecimal reads as 0")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0x10") << int(CL::Value) << qint64(0);
    QTest::newRow("other header with the name inside")
        << QByteArray("POST / HTTP/1.1\r\nX-Content-Length: 9") << int(CL::Value) << qint64(0);
    QTest::newRow("negative") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1")
                              << int(CL::Negative) << qint64(-1);
    QTest::newRow("over the bound")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 101") << int(CL::TooLarge) << qint64(101);
}

void tst_RequestFraming::contentLength()
{
    QFETCH(QByteArray, header);
    QFETCH(int, kind);
    QFETCH(qint64, value);
    const RequestFraming::ContentLength length = RequestFraming::parseContentLength(header, 100);
    QCOMPARE(int(length.kind), kind);
    QCOMPARE(length.value, value);
}

void tst_RequestFraming::heldGrowsWithTheBytes_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("segments") << 7000;
    QTest::newRow("reads of the socket's size") << 65536;
}

void tst_RequestFraming::heldGrowsWithTheBytes()
{
    // A length announced is no length held: the buffer follows what arrives, and each
    // growth is announced first (growthFor), so that a budget can refuse it.
    QFETCH(int, piece);
    const qint64 announced = 300000;
    const QByteArray head =
        postHead + "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n";
    const qint64 required = head.size() + announced;
    RequestFraming framing(64 * 1024, 64 * 1024 * 1024);
    for (const QByteArray &bytes : bytewise(head))
        framing.append(bytes);
    QVERIFY(framing.headerComplete());
    QVERIFY2(framing.heldBytes() <= 2 * head.size(),
             qPrintable(QString::number(framing.heldBytes())));

    const QByteArray body(announced, ' ');
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray bytes = body.mid(at, piece);
        const qsizetype before = framing.heldBytes();
        const qsizetype growth = framing.growthFor(bytes.size());
        QCOMPARE(framing.append(bytes),
                 at + piece >= body.size() ? State::Complete : State::Collecting);
        QCOMPARE(framing.heldBytes(), growth > 0 ? growth : before);
        QVERIFY(framing.heldBytes() >= framing.bufferedBytes());
        QVERIFY(framing.heldBytes() <= std::max<qsizetype>(2 * before, framing.bufferedBytes()));
        QVERIFY(framing.heldBytes() <= required);
    }
    QCOMPARE(framing.growthFor(1), 0); // complete: nothing more is taken
    QCOMPARE(framing.takeRequest().size(), required);
}

QTEST_APPLESS_MAIN(tst_RequestFraming)
#include "tst_requestframing.moc"
