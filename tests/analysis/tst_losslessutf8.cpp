// The lossless byte form of event names and of document text: UTF-8 on valid text, every
// lone surrogate kept, byte order equal to code point order (checked against code points
// computed independently), and document text that Qt's parser reads back code unit for
// code unit.
#include "analysis/LosslessUtf8.h"

#include <QtTest>

#include <vector>

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

// Code points of a text, a lone surrogate standing for itself.
std::vector<char32_t> codePoints(const QString &text)
{
    std::vector<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

class tst_LosslessUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void validTextIsUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("Pump A-1");
        QTest::newRow("leading U+FEFF") << units({0xfeff, u'A'});
        QTest::newRow("only U+FEFF") << units({0xfeff});
        QTest::newRow("negation sign") << QStringLiteral("¬A");
        QTest::newRow("CJK") << QStringLiteral("泵站");
        QTest::newRow("pair") << QStringLiteral("x\U0001F600y");
        QTest::newRow("around the surrogates") << units({0xd7ff, 0xe000, 0xfffd, 0xffff});
        QTest::newRow("NUL") << units({u'a', 0, u'b'});
    }

    void validTextIsUtf8()
    {
        QFETCH(QString, text);
        const std::string key = losslessUtf8(text);
        QCOMPARE(QByteArray::fromStdString(key), text.toUtf8());
        QCOMPARE(fromLosslessUtf8(key), text);
        if (text.indexOf(QChar(0xfeff), 1) < 0)
            QCOMPARE(jsonTextUtf8(text), text.toUtf8());
    }

    void loneSurrogatesRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("high alone") << units({0xd800});
        QTest::newRow("low alone") << units({0xdc00});
        QTest::newRow("high at the end") << units({u'A', 0xdbff});
        QTest::newRow("low first") << units({0xdfff, u'A'});
        QTest::newRow("reversed pair") << units({0xdc00, 0xd800});
        QTest::newRow("high before a pair") << units({0xd800, 0xd83d, 0xde00});
        QTest::newRow("after U+FEFF") << units({0xfeff, 0xd800});
    }

    void loneSurrogatesRoundTrip()
    {
        QFETCH(QString, text);
        const std::string key = losslessUtf8(text);
        QCOMPARE(fromLosslessUtf8(key), text);
        // toUtf8() would merge the name with these.
        QString question = text, replacement = text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isSurrogate() && losslessUtf8(text.mid(i, 1)).size() == 3) {
                question[i] = QLatin1Char('?');
                replacement[i] = QChar::ReplacementCharacter;
            }
        }
        QVERIFY(key != losslessUtf8(question));
        QVERIFY(key != losslessUtf8(replacement));
    }

    // Over random texts from an alphabet around the surrogate range: keys are equal exactly
    // when the texts are, and their byte order is the order of the texts' code points.
    void byteOrderIsCodePointOrder()
    {
        const char16_t alphabet[] = {u'A',   u'a',   0x00ac, 0x07ff, 0x0800, 0xd7ff, 0xd800,
                                     0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfeff, 0xffff};
        QRandomGenerator random(11);
        std::vector<QString> texts;
        for (int i = 0; i < 400; ++i) {
            QString s;
            const int length = random.bounded(5);
            for (int c = 0; c < length; ++c)
                s.append(QChar(alphabet[random.bounded(int(std::size(alphabet)))]));
            texts.push_back(s);
        }
        for (const QString &a : texts) {
            const std::string ka = losslessUtf8(a);
            for (const QString &b : texts) {
                const std::string kb = losslessUtf8(b);
                const std::vector<char32_t> pa = codePoints(a), pb = codePoints(b);
                const int expected = pa < pb ? -1 : (pb < pa ? 1 : 0);
                if (sign(ka.compare(kb)) != expected)
                    QFAIL(qPrintable(QStringLiteral("order of %1 and %2")
                                         .arg(QString::fromLatin1(a.toUtf8().toHex()),
                                              QString::fromLatin1(b.toUtf8().toHex()))));
            }
        }
    }

    void jsonText_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("value"); // of member "a"

        const QString open = QStringLiteral("{\"a\":\"");
        const QString close = QStringLiteral("\"}");
        QTest::newRow("lone high") << open + units({0xd800}) + close << true << units({0xd800});
        QTest::newRow("lone low inside")
            << open + units({u'x', 0xdc00, u'y'}) + close << true << units({u'x', 0xdc00, u'y'});
        QTest::newRow("two in a row")
            << open + units({0xdc00, 0xd800}) + close << true << units({0xdc00, 0xd800});
        QTest::newRow("after an escaped backslash")
            << open + units({u'\\', u'\\', 0xd800}) + close << true << units({u'\\', 0xd800});
        QTest::newRow("after an escape")
            << open + units({u'\\', u'n', 0xdfff}) + close << true << units({u'\n', 0xdfff});
        QTest::newRow("escaped high then raw low")
            << open + QStringLiteral("\\ud83d") + units({0xde00}) + close << true
            << QStringLiteral("\U0001F600");
        // The parser reads an unknown escape as the escaped character.
        QTest::newRow("as an escaped character")
            << open + units({u'\\', 0xd800}) + close << true << units({0xd800});
        QTest::newRow("after three backslashes")
            << open + units({u'\\', u'\\', u'\\', 0xd800}) + close << true
            << units({u'\\', 0xd800});
        QTest::newRow("outside a string")
            << QStringLiteral("{\"a\":") + units({0xd800}) + QStringLiteral("}") << false
            << QString();
        QTest::newRow("U+FEFF opening a string")
            << open + units({0xfeff, u'A'}) + close << true << units({0xfeff, u'A'});
        QTest::newRow("only U+FEFF in a string")
            << open + units({0xfeff}) + close << true << units({0xfeff});
        QTest::newRow("U+FEFF after an escaped character")
            << open + units({u'\\', 0xfeff}) + close << true << units({0xfeff});
        QTest::newRow("byte order mark of the document")
            << units({0xfeff}) + open + units({u'x', 0xfeff}) + close << true
            << units({u'x', 0xfeff});
        QTest::newRow("valid pair")
            << open + QStringLiteral("\U0001F600") + close << true << QStringLiteral("\U0001F600");
    }

    void jsonText()
    {
        QFETCH(QString, document);
        QFETCH(bool, valid);
        QFETCH(QString, value);
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(jsonTextUtf8(document), &error);
        QCOMPARE(error.error == QJsonParseError::NoError, valid);
        if (valid)
            QCOMPARE(parsed.object().value(QStringLiteral("a")).toString(), value);
    }
};

QTEST_GUILESS_MAIN(tst_LosslessUtf8)
#include "tst_losslessutf8.moc"
