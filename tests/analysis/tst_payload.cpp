// The analysis "data" object: its members, and the streaming writer's bytes against
// QJsonDocument's indented serialisation of the same object.
#include "TreeFixtures.h"
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/JsonStreamWriter.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

QByteArray streamed(const QVariantMap &result, int indent = -1)
{
    QByteArray out;
    const auto sink = [&out](const char *data, qsizetype size) {
        out.append(data, size);
        return true;
    };
    if (indent < 0)
        AnalysisPayload::writeAnalysisDocument(result, sink);
    else
        AnalysisPayload::writeAnalysisData(result, sink, indent);
    return out;
}

QByteArray reference(const QVariantMap &result)
{
    return QJsonDocument(AnalysisPayload::analysisData(result)).toJson(QJsonDocument::Indented);
}

// The text QJsonDocument writes for a number, and the stream writer's text for it by each
// of its three ways in.
QByteArray qtNumberText(double value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

enum class NumberPath
{
    Double,
    Variant,
    JsonValue
};

QByteArray streamedNumberText(double value, NumberPath path)
{
    QByteArray out;
    JsonStreamWriter writer([&out](const char *data, qsizetype size) {
        out.append(data, size);
        return true;
    });
    switch (path) {
    case NumberPath::Double:
        writer.writeDouble(value);
        break;
    case NumberPath::Variant:
        writer.writeVariant(QVariant(value), 0);
        break;
    case NumberPath::JsonValue:
        writer.writeJsonValue(QJsonValue(value), 0);
        break;
    }
    writer.flush();
    return out;
}

QVariant compact(const QVariantList &sets)
{
    return CompactSetList(CompactSetList::streamOf(QVariant(sets))).toVariant();
}

QVariantMap importance(const QString &sn, const QVariant &value)
{
    return {{QStringLiteral("eventSn"), sn},
            {QStringLiteral("eventDescription"), sn},
            {QStringLiteral("importance"), value}};
}

} // namespace

class tst_Payload : public QObject
{
    Q_OBJECT

private slots:
    void members()
    {
        const QVariantMap full{
            {QStringLiteral("minimalCutSets"), QVariantList{QStringList{QStringLiteral("A")}}},
            {QStringLiteral("monotonic"), true},
            {QStringLiteral("pathSetStatus"), QStringLiteral("TOO_MANY")},
            {QStringLiteral("error"), QStringLiteral("ignored")},
            {QStringLiteral("somethingElse"), 1}};
        const QJsonObject data = AnalysisPayload::analysisData(full);
        QCOMPARE(
            data.keys(),
            (QStringList{
                QStringLiteral("criticalityImportance"), QStringLiteral("eventProbabilities"),
                QStringLiteral("fussellVeselyImportance"), QStringLiteral("minimalCutSets"),
                QStringLiteral("monotonic"), QStringLiteral("pathSetStatus"),
                QStringLiteral("probabilityImportance"), QStringLiteral("structuralImportance")}));
        QCOMPARE(data.value(QStringLiteral("minimalCutSets")).toArray(),
                 (QJsonArray{QJsonValue(QJsonArray{QStringLiteral("A")})}));
        QCOMPARE(data.value(QStringLiteral("eventProbabilities")).toArray(), QJsonArray());
        QCOMPARE(data.value(QStringLiteral("monotonic")).toBool(), true);

        const QJsonObject empty = AnalysisPayload::analysisData({});
        QCOMPARE(empty.value(QStringLiteral("monotonic")), QJsonValue(false));
        QVERIFY(!empty.contains(QStringLiteral("minimalPathSets")));
        QVERIFY(!empty.contains(QStringLiteral("pathSetStatus")));
    }

    void bytes_data()
    {
        QTest::addColumn<QVariantMap>("result");

        QTest::newRow("empty map") << QVariantMap();

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QVariantList numbers;
        const double values[] = {0.0,
                                 -0.0,
                                 1.0,
                                 0.1,
                                 0.28,
                                 1.0 / 3.0,
                                 1e-300,
                                 5e-324,
                                 1e20,
                                 1e21,
                                 1.5e300,
                                 123456789.125,
                                 9007199254740993.0,
                                 -2.5,
                                 0.02,
                                 1e-7,
                                 8.615e-12,
                                 nan,
                                 inf,
                                 -inf};
        for (double v : values)
            numbers.append(importance(QStringLiteral("n"), v));
        numbers.append(importance(QStringLiteral("int"), 42));
        numbers.append(importance(QStringLiteral("long"), qint64(1) << 60));
        numbers.append(importance(QStringLiteral("ulong"), quint64(1) << 63));
        numbers.append(importance(QStringLiteral("float"), 0.1f));
        numbers.append(importance(QStringLiteral("bool"), false));
        numbers.append(importance(QStringLiteral("invalid"), QVariant()));
        QTest::newRow("numbers") << QVariantMap{{QStringLiteral("probabilityImportance"), numbers},
                                                {QStringLiteral("monotonic"), true}};

        QVariantList texts;
        const QString samples[] = {QString(),
                                   QStringLiteral("plain"),
                                   QStringLiteral("泵站 ¬A"),
                                   QStringLiteral("emoji \U0001F600"),
                                   QStringLiteral("quote \" backslash \\ slash /"),
                                   QStringLiteral("\b\f\n\r\t"),
                                   QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) +
                                       QChar(0x2028) + QChar(0xfffe),
                                   QString(QChar(0xd800)) + QStringLiteral("lone high"),
                                   QStringLiteral("lone low") + QChar(0xdc00),
                                   QString(QChar(0xdbff)) + QChar(0xdbff) + QChar(0xdfff)};
        for (const QString &s : samples)
            texts.append(QVariant(QStringList{s, s + s}));
        QTest::newRow("strings") << QVariantMap{
            {QStringLiteral("minimalCutSets"), texts},
            {QStringLiteral("pathSetStatus"), QStringLiteral("OK")},
            {QStringLiteral("minimalPathSets"),
             QVariantList{QStringList{}, QStringList{QStringLiteral("x")}}}};

        // The compact form writes the bytes of the list it stands for.
        QVariantList withEmptySet = texts;
        withEmptySet.insert(3, QVariant(QStringList{}));
        QTest::newRow("strings, compact")
            << QVariantMap{{QStringLiteral("minimalCutSets"), compact(withEmptySet)}};
        QTest::newRow("compact: the empty family, the family of the empty set")
            << QVariantMap{{QStringLiteral("minimalCutSets"), compact({})},
                           {QStringLiteral("minimalPathSets"), compact({QStringList{}})}};

        QVariantMap nested{
            {QStringLiteral("b"), QVariantList{QVariantList{}, QVariantMap{}, QStringList{}}},
            {QStringLiteral("ä"), 1},
            {QStringLiteral("A"), QStringLiteral("x")},
            {QStringLiteral("\U0001F600"), 2},
            {QString(QChar(0xe000)), 3}};
        QTest::newRow("nested shapes")
            << QVariantMap{{QStringLiteral("eventProbabilities"),
                            QVariantList{nested, QVariantList{nested}, QStringLiteral("s")}},
                           {QStringLiteral("fussellVeselyImportance"),
                            QStringList{QStringLiteral("as"), QStringLiteral("strings")}},
                           {QStringLiteral("structuralImportance"), QStringLiteral("not a list")},
                           {QStringLiteral("monotonic"), QStringLiteral("true")},
                           {QStringLiteral("pathSetStatus"), 5}};

        QRandomGenerator random(7);
        QVariantList noise;
        for (int i = 0; i < 200; ++i) {
            QString s;
            const int length = random.bounded(12);
            for (int c = 0; c < length; ++c)
                s.append(QChar(
                    char16_t(random.bounded(4) ? random.bounded(0x80) : random.bounded(0x10000))));
            noise.append(
                importance(s, random.generateDouble() * std::pow(10.0, random.bounded(-30, 30))));
        }
        QTest::newRow("random text and numbers")
            << QVariantMap{{QStringLiteral("criticalityImportance"), noise}};

        FaultTreeAnalyzer analyzer;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        QFile sample(QStringLiteral(QUORVANE_SAMPLE_PATH));
        sample.open(QIODevice::ReadOnly);
        const QVariantMap analysed = analyzer.analyze(QString::fromUtf8(sample.readAll()), true);
        qInstallMessageHandler(previous);
        QTest::newRow("an analysis result") << analysed;

        // Probabilities are stored unchecked, so whole numbers reach every list.
        TreeDocument whole;
        whole.gate(QStringLiteral("T"), QStringLiteral("or-gate"));
        const double wholeValues[] = {1e15, -1e15, 2e15, 1e14, 9007199254740991.0, 1e20, -0.0};
        for (int i = 0; i < int(std::size(wholeValues)); ++i) {
            const QString id = QStringLiteral("E%1").arg(i);
            whole.event(id, {}, wholeValues[i]).edge(QStringLiteral("T"), id);
        }
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        const QVariantMap wholeResult = analyzer.analyze(whole.text());
        qInstallMessageHandler(previous);
        QVERIFY(!wholeResult.contains(QStringLiteral("error")));
        QTest::newRow("whole-number probabilities") << wholeResult;
    }

    void bytes()
    {
        QFETCH(QVariantMap, result);
        QCOMPARE(streamed(result), reference(result));
    }

    void numberText_data()
    {
        QTest::addColumn<double>("value");
        const double limit = 9007199254740992.0; // 2^53
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const struct
        {
            const char *name;
            double value;
        } rows[] = {
            {"1e12", 1e12},
            {"1e15", 1e15},
            {"-1e15", -1e15},
            {"2e15", 2e15},
            {"5e15", 5e15},
            {"999999999999999", 999999999999999.0},
            {"1000000000000001", 1000000000000001.0},
            {"2^52", 4503599627370496.0},
            {"2^53 - 1", limit - 1},
            {"2^53", limit},
            {"-2^53", -limit},
            {"2^53 + 2", limit + 2},
            {"-(2^53 + 2)", -(limit + 2)},
            {"1e16", 1e16},
            {"1e20", 1e20},
            {"1e21", 1e21},
            {"1.5e300", 1.5e300},
            {"largest double", std::numeric_limits<double>::max()},
            {"zero", 0.0},
            {"negative zero", -0.0},
            {"one", 1.0},
            {"-0.5", -0.5},
            {"0.1", 0.1},
            {"1/3", 1.0 / 3.0},
            {"1e-7", 1e-7},
            {"1e-5", 1e-5},
            {"smallest normal", std::numeric_limits<double>::min()},
            {"denormal", 1e-310},
            {"smallest denormal", std::numeric_limits<double>::denorm_min()},
            {"nan", nan},
            {"inf", inf},
            {"-inf", -inf},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << row.value;
    }

    void numberText()
    {
        QFETCH(double, value);
        const QByteArray expected = qtNumberText(value);
        QCOMPARE(streamedNumberText(value, NumberPath::Double), expected);
        QCOMPARE(streamedNumberText(value, NumberPath::Variant), expected);
        QCOMPARE(streamedNumberText(value, NumberPath::JsonValue), expected);
    }

    // Doubles of every shape: random bit patterns, whole numbers of every magnitude with and
    // without trailing zeros, and dyadic fractions near the integer limit.
    void numberTextSweep()
    {
        QRandomGenerator random(2026);
        for (int i = 0; i < 100000; ++i) {
            const quint64 bits = random.generate64();
            double value = 0.0;
            switch (i % 4) {
            case 0:
                std::memcpy(&value, &bits, sizeof value);
                break;
            case 1:
                value = double(qint64(bits >> random.bounded(64)) * (bits & 1 ? -1 : 1));
                break;
            case 2:
                value = std::ldexp(double(bits >> random.bounded(11, 64)), random.bounded(-20, 20));
                break;
            default:
                value = std::round(random.generateDouble() * std::pow(10.0, random.bounded(25))) *
                        std::pow(10.0, random.bounded(6));
            }
            const QByteArray expected = qtNumberText(value);
            if (streamedNumberText(value, NumberPath::Double) != expected)
                QFAIL(qPrintable(
                    QStringLiteral("%1 written as %2, Qt writes %3")
                        .arg(value, 0, 'g', 17)
                        .arg(QString::fromLatin1(streamedNumberText(value, NumberPath::Double)))
                        .arg(QString::fromLatin1(expected))));
        }
    }

    void nestedInEnvelope()
    {
        // The server writes the object one level deep inside its envelope.
        const QVariantMap result{
            {QStringLiteral("minimalCutSets"),
             QVariantList{QStringList{QStringLiteral("A"), QStringLiteral("B")}}},
            {QStringLiteral("probabilityImportance"),
             QVariantList{importance(QStringLiteral("A"), 0.5)}}};
        const QJsonObject envelope{{QStringLiteral("code"), 0},
                                   {QStringLiteral("data"), AnalysisPayload::analysisData(result)},
                                   {QStringLiteral("message"), QStringLiteral("Success")}};
        const QByteArray expected = QJsonDocument(envelope).toJson(QJsonDocument::Indented);
        const QByteArray written = "{\n    \"code\": 0,\n    \"data\": " + streamed(result, 1) +
                                   ",\n    \"message\": \"Success\"\n}\n";
        QCOMPARE(written, expected);
    }

    void streamInPieces_data()
    {
        QTest::addColumn<qsizetype>("pieceSize");
        QTest::addColumn<int>("indent");
        QTest::addColumn<bool>("compactSets");
        QTest::newRow("one byte asked: one element or member a piece")
            << qsizetype(1) << 1 << false;
        QTest::newRow("a few elements a piece") << qsizetype(200) << 0 << false;
        QTest::newRow("everything in one piece")
            << qsizetype(-1) << 3 << false; // more than the whole
        QTest::newRow("compact, one byte asked") << qsizetype(1) << 1 << true;
        QTest::newRow("compact, a few elements a piece") << qsizetype(200) << 0 << true;
    }

    void streamInPieces()
    {
        QFETCH(qsizetype, pieceSize);
        QFETCH(int, indent);
        QFETCH(bool, compactSets);
        QVariantList sets;
        for (int i = 0; i < 50; ++i)
            sets.append(
                QVariant(QStringList{QStringLiteral("e%1").arg(i), QStringLiteral("\"q\"")}));
        const QVariantMap result{
            {QStringLiteral("minimalCutSets"), compactSets ? compact(sets) : QVariant(sets)},
            {QStringLiteral("minimalPathSets"), QVariantList()},
            {QStringLiteral("monotonic"), true},
            {QStringLiteral("pathSetStatus"), QStringLiteral("OK")},
            {QStringLiteral("probabilityImportance"),
             QVariantList{importance(QStringLiteral("A"), 0.25), importance("B", 1e-300)}}};
        const QByteArray expected = streamed(result, indent);
        const qsizetype ask = pieceSize < 0 ? 2 * expected.size() : pieceSize;

        AnalysisPayload::Stream stream(result, indent);
        QByteArray joined;
        int pieces = 0;
        QByteArray piece;
        while (stream.next(piece, ask)) {
            QVERIFY(!piece.isEmpty());
            joined += piece;
            piece.clear();
            ++pieces;
        }
        QVERIFY(stream.atEnd());
        QVERIFY(!stream.next(piece, ask));
        QVERIFY(piece.isEmpty());
        QCOMPARE(joined, expected);
        if (ask >= expected.size())
            QCOMPARE(pieces, 1);
        else
            QVERIFY(pieces > 1);
    }

    void streamReleasesWrittenElements_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("callerKeepsList");
        QTest::addColumn<bool>("released");
        QTest::newRow("released once written") << true << false << true;
        QTest::newRow("kept when asked to") << false << false << false;
        QTest::newRow("kept while the caller holds the list") << true << true << false;
    }

    void streamReleasesWrittenElements()
    {
        QFETCH(bool, release);
        QFETCH(bool, callerKeepsList);
        QFETCH(bool, released);
        // The first cut set's event name is shared with `probe`, so its reference count
        // shows whether the stream still holds the element.
        QString probe = QString::fromLatin1("first-event"); // on the heap, so counted
        QVariantList sets{QVariant(QStringList{probe}), QVariant(QStringList{"second"})};
        QVariantMap result{{QStringLiteral("minimalCutSets"), sets}};
        const QByteArray expected = streamed(result);
        if (!callerKeepsList)
            sets.clear();
        AnalysisPayload::Stream stream(std::move(result), 0,
                                       release ? AnalysisPayload::Stream::Release::Written
                                               : AnalysisPayload::Stream::Release::Keep);
        QVERIFY(!probe.isDetached());
        QByteArray joined;
        QByteArray piece;
        while (stream.next(piece, 1)) {
            joined += piece;
            piece.clear();
            if (joined.contains("second"))
                break; // both elements written, the stream not yet at its end
        }
        QCOMPARE(probe.isDetached(), released);
        while (stream.next(joined, 1)) {
        }
        QCOMPARE(joined + "\n", expected);
    }

    // A compact list is held by the stream alone once it reads the member, and dropped when
    // its closing bracket is written, before the stream ends.
    void streamReleasesWrittenCompactList()
    {
        std::shared_ptr<const SetStream> table = CompactSetList::streamOf(
            QVariant(QVariantList{QStringList{"first"}, QStringList{"second"}}));
        const std::weak_ptr<const SetStream> watch = table;
        QVariantMap result{{QStringLiteral("minimalCutSets"),
                            CompactSetList(std::move(table)).toVariant()},
                           {QStringLiteral("structuralImportance"),
                            QVariantList{importance(QStringLiteral("zz-last"), 0.5)}}};
        const QByteArray expected = streamed(result);
        AnalysisPayload::Stream stream(std::move(result), 0,
                                       AnalysisPayload::Stream::Release::Written);
        QVERIFY(!watch.expired());
        QByteArray joined;
        while (!joined.contains("zz-last") && stream.next(joined, 1)) {
        }
        QVERIFY(!stream.atEnd());
        QVERIFY(watch.expired());
        while (stream.next(joined, 1)) {
        }
        QCOMPARE(joined + "\n", expected);
    }

    void largeOutputInChunks()
    {
        QVariantList sets;
        for (int i = 0; i < 60000; ++i)
            sets.append(
                QVariant(QStringList{QStringLiteral("event-%1").arg(i), QStringLiteral("x")}));
        const QVariantMap result{{QStringLiteral("minimalCutSets"), sets}};
        int chunks = 0;
        QByteArray out;
        QVERIFY(
            AnalysisPayload::writeAnalysisDocument(result, [&](const char *data, qsizetype size) {
                ++chunks;
                out.append(data, size);
                return true;
            }));
        QVERIFY(chunks > 1);
        QCOMPARE(out, reference(result));

        int calls = 0;
        QVERIFY(!AnalysisPayload::writeAnalysisDocument(result, [&](const char *, qsizetype) {
            ++calls;
            return false;
        }));
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(tst_Payload)
#include "tst_payload.moc"
