// The report's XML writer: its layout (declaration, indented elements, empty ones closed as
// <name/>, text on one line, a final newline), what it escapes in attributes and texts, text
// larger than one piece, and a device that refuses the text.
#include "interop/XmlTextWriter.h"

#include <QBuffer>
#include <QtTest>

#include <cmath>

// Drives the writer through its calls and compares the exact bytes that reach an in-memory buffer.
// Each test opens a buffer, hands it to a writer, issues elements and attributes in document order
// and calls finish, whose result tells whether the text was written. The buffer is read only after
// that call. Four of the tests write to a working device; the last gives the writer one that
// cannot be written to.
class tst_XmlTextWriter : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        XmlTextWriter xml(buffer);
        xml.startElement("report");
        xml.startElement("information");
        // An empty element is never ended by a call, yet it still takes the attributes that follow
        // it. The endElement after the time element therefore closes information.
        xml.emptyElement("software");
        xml.attribute("name", u"Q");
        xml.textElement("time", u"now");
        xml.endElement();
        xml.startElement("results");
        // Started and ended with nothing between, so it has to come out as <empty/>, just like one
        // written with emptyElement.
        xml.startElement("empty");
        xml.endElement();
        xml.startElement("product");
        xml.plainAttribute("order", QByteArray("2"));
        // Numbers are cut to six significant digits, 1/3 becoming 0.333333, and infinity is
        // written as INF further down.
        xml.numberAttribute("probability", 1.0 / 3);
        xml.startElement("not");
        xml.emptyElement("basic-event");
        xml.attribute("name", u"a");
        xml.endElement();
        xml.emptyElement("basic-event");
        xml.numberAttribute("RRW", qInf());
        QVERIFY(xml.finish()); // closes product, results and report
        QCOMPARE(buffer.data(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<report>\n"
                                           "  <information>\n"
                                           "    <software name=\"Q\"/>\n"
                                           "    <time>now</time>\n"
                                           "  </information>\n"
                                           "  <results>\n"
                                           "    <empty/>\n"
                                           "    <product order=\"2\" probability=\"0.333333\">\n"
                                           "      <not>\n"
                                           "        <basic-event name=\"a\"/>\n"
                                           "      </not>\n"
                                           "      <basic-event RRW=\"INF\"/>\n"
                                           "    </product>\n"
                                           "  </results>\n"
                                           "</report>\n"));
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<QByteArray>("text");
        // Both columns are the same: quotes and the greater-than sign are escaped in texts too,
        // where XML does not require it.
        QTest::newRow("markup") << "a<b>&\"c\"" << QByteArray("a&lt;b&gt;&amp;&quot;c&quot;")
                                << QByteArray("a&lt;b&gt;&amp;&quot;c&quot;");
        // An XML reader turns a literal tab or line break in an attribute into a space, so
        // attributes need character references to keep them. Texts carry the characters as they
        // are.
        QTest::newRow("white space")
            << "a\tb\nc\rd" << QByteArray("a&#9;b&#10;c&#13;d") << QByteArray("a\tb\nc\rd");
        // Characters outside ASCII are expected as plain UTF-8 bytes, not as character references;
        // ü is the two bytes C3 BC.
        QTest::newRow("beyond ASCII")
            << QString::fromUtf8("泵 1 – ü") << QByteArray("\xE6\xB3\xB5 1 \xE2\x80\x93 \xC3\xBC")
            << QByteArray("\xE6\xB3\xB5 1 \xE2\x80\x93 \xC3\xBC");
    }

    void escaping()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, attribute);
        QFETCH(QByteArray, text);
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        XmlTextWriter xml(buffer);
        // No enclosing element is opened, so both elements stand at the margin, and one value
        // passes through the attribute path and the text path in a single run.
        xml.emptyElement("e");
        xml.attribute("v", value);
        xml.textElement("t", value);
        QVERIFY(xml.finish());
        QCOMPARE(buffer.data(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e v=\"" + attribute +
                                    "\"/>\n<t>" + text + "</t>\n");
        // The static helper has to give the attribute form, with references for white space.
        QCOMPARE(XmlTextWriter::escaped(value), attribute);
    }

    // Many pieces' worth of elements arrive whole and in order.
    void largeText()
    {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        XmlTextWriter xml(buffer);
        xml.startElement("list");
        for (int i = 0; i < 50000; ++i) {
            xml.emptyElement("item");
            xml.plainAttribute("n", QByteArray::number(i));
        }
        QVERIFY(xml.finish());
        const QList<QByteArray> lines = buffer.data().split('\n');
        QCOMPARE(lines.size(), 50000 + 4); // declaration, list, items, end, final newline
        QCOMPARE(lines[2], QByteArray("  <item n=\"0\"/>"));
        QCOMPARE(lines[50001], QByteArray("  <item n=\"49999\"/>"));
        QCOMPARE(lines[50002], QByteArray("</list>"));
    }

    // Indented by two spaces a level however deep.
    void deepNesting()
    {
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        XmlTextWriter xml(buffer);
        for (int level = 0; level < 40; ++level)
            xml.startElement("g");
        xml.emptyElement("e");
        // Has to close all forty open elements by itself, as no endElement was called.
        QVERIFY(xml.finish());
        const QList<QByteArray> lines = buffer.data().split('\n');
        QCOMPARE(lines[41], QByteArray(80, ' ') + "<e/>");
        QCOMPARE(lines[42], QByteArray(78, ' ') + "</g>");
    }

    void refusingDevice()
    {
        QBuffer buffer;
        // Opening for reading only makes each write to the buffer fail, and Qt then prints a
        // warning.
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        XmlTextWriter xml(buffer);
        xml.emptyElement("e");
        // The expected warning has to be announced before it appears, and QtTest fails the test if
        // it never does. The test thus relies on the writer holding this short text back until
        // finish.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QVERIFY(!xml.finish());
    }
};

QTEST_GUILESS_MAIN(tst_XmlTextWriter)
#include "tst_xmltextwriter.moc"
