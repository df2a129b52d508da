// Open-PSA models through the reader and translation into the engine: each gate formula
// against its truth table (house events set every input to each state) and its probability
// (basic events), references before their definitions, several files, --top, private names
// of components, and every refused or faulty model with the place it names.
#include "MefFixtures.h"

#include <QtTest>

#include <cmath>

namespace {

// The position in this array is the input number used throughout: it selects the matching entry of
// kProbabilities and the bit that inputState() reads. Reordering it changes the meaning of the
// truth tables.
const char *const kInputs[] = {"a", "b", "c"};
// The three values differ, so a formula that mixes up two of its inputs shows in the probability
// unless it is symmetric in them.
const double kProbabilities[] = {0.11, 0.23, 0.37};

// The top gate "top" with `formula`, then `gates`, over inputs a, b, c defined by `data`.
QByteArray formulaModel(const QByteArray &formula, const QByteArray &gates, const QByteArray &data)
{
    return faultTree("<define-gate name=\"top\">" + formula + "</define-gate>\n" + gates, data);
}

// The input i of the assignment `row`, a the most significant bit.
bool inputState(int row, int input)
{
    // Row 6 is binary 110: shifting by 2, 1 and 0 gives a = 1, b = 1 and c = 0.
    return (row >> (2 - input)) & 1;
}

} // namespace

// Each test builds model text, mostly with faultTree(), and hands it to MefTranslator. The
// accepted models go on through analyzeDocument(), so their checks cover the translated document
// as the engine understands it; the refused ones are judged by their error text alone.
class tst_MefReader : public QObject
{
    Q_OBJECT

private slots:
    // These rows serve two tests: formulas() turns the inputs into house events and
    // formulaProbabilities() into basic events. A new formula needs its table only once.
    void formulas_data()
    {
        QTest::addColumn<QByteArray>("formula");
        QTest::addColumn<QByteArray>("gates");
        // Truth table of the top over (a, b, c), row index a*4 + b*2 + c.
        QTest::addColumn<QString>("truthTable");
        // <event> names an input without saying its kind, which lets the same formula text work
        // with house events and with basic events.
        const QByteArray a = "<event name=\"a\"/>", b = "<event name=\"b\"/>",
                         c = "<event name=\"c\"/>";
        QTest::newRow("and") << "<and>" + a + b + c + "</and>" << QByteArray() << "00000001";
        // Where a formula leaves out c, rows come in equal pairs: "or" is false in rows 0 and 1
        // and true from row 2 on.
        QTest::newRow("or") << "<or>" + a + b + "</or>" << QByteArray() << "00111111";
        QTest::newRow("not") << "<not>" + a + "</not>" << QByteArray() << "11110000";
        QTest::newRow("xor") << "<xor>" + a + b + "</xor>" << QByteArray() << "00111100";
        // True where two or more inputs are: rows 3 (011), 5 (101), 6 (110) and 7 (111).
        QTest::newRow("atleast 2 of 3")
            << "<atleast min=\"2\">" + a + b + c + "</atleast>" << QByteArray() << "00010111";
        QTest::newRow("nand") << "<nand>" + a + b + c + "</nand>" << QByteArray() << "11111110";
        QTest::newRow("nor") << "<nor>" + a + b + "</nor>" << QByteArray() << "11000000";
        QTest::newRow("iff") << "<iff>" + a + b + "</iff>" << QByteArray() << "11000011";
        // False only where a holds and b does not, that is in rows 4 and 5.
        QTest::newRow("imply") << "<imply>" + a + b + "</imply>" << QByteArray() << "11110011";
        QTest::newRow("null") << "<null>" + c + "</null>" << QByteArray() << "01010101";
        // The first part holds in rows 4 and 5, where a is set and b is not; the <nor> holds in
        // rows 0 and 4, where b and c are both clear. Together they give rows 0, 4 and 5.
        QTest::newRow("nested") << "<or><and>" + a + "<not>" + b + "</not></and><nor>" + b + c +
                                       "</nor></or>"
                                << QByteArray() << "10001100";
        QTest::newRow("constant in a formula")
            << "<and>" + a + "<constant value=\"true\"/></and>" << QByteArray() << "00001111";
        // (a or b) and c holds in rows 3, 5 and 7. The reference to "sub" is read before its
        // definition.
        QTest::newRow("gate defined after use")
            << "<and><gate name=\"sub\"/>" + c + "</and>"
            << "<define-gate name=\"sub\"><or>" + a + b + "</or></define-gate>"
            << "00010101";
        // The top has no operator of its own, only a reference. It must still appear in the result
        // under its own name, with the value of "sub".
        QTest::newRow("gate that passes another on")
            << QByteArray("<gate name=\"sub\"/>")
            << "<define-gate name=\"sub\"><xor>" + a + c + "</xor></define-gate>"
            << "01011010";
        // Both references must mean one and the same gate. Treated as independent, they would give
        // 0.3147 * 0.6853, about 0.216, in formulaProbabilities() instead of 0.
        QTest::newRow("shared gate")
            << QByteArray("<and><gate name=\"ab\"/><not><gate name=\"ab\"/></not></and>")
            << "<define-gate name=\"ab\"><or>" + a + b + "</or></define-gate>"
            << "00000000";
    }

    // House events are constants, so setting a, b and c as house events to every state
    // reads the top's whole truth table off the analysis.
    void formulas()
    {
        QFETCH(QByteArray, formula);
        QFETCH(QByteArray, gates);
        QFETCH(QString, truthTable);
        for (int row = 0; row < 8; ++row) {
            QByteArray houses;
            // The loop defines all three inputs even where the formula uses fewer, so a model may
            // hold house events that nothing refers to.
            for (int i = 0; i < 3; ++i)
                houses += QByteArray("<define-house-event name=\"") + kInputs[i] +
                          "\"><constant value=\"" + (inputState(row, i) ? "true" : "false") +
                          "\"/></define-house-event>\n";
            const MefTranslation translation = MefTranslator::translate(
                {{QStringLiteral("m.xml"), formulaModel(formula, gates, houses)}}, {});
            const QVariantMap result = analyzeDocument(translation.document);
            // The analysis reports a failure as an "error" entry in its result. Checking it first
            // shows that text instead of a puzzling missing probability.
            QVERIFY2(!result.contains(QStringLiteral("error")),
                     qPrintable(result.value(QStringLiteral("error")).toString()));
            QCOMPARE(listedProbability(result, QStringLiteral("top")),
                     truthTable[row] == QLatin1Char('1') ? 1.0 : 0.0);
        }
    }

    // With basic events the top's probability is the sum over the true rows.
    void formulaProbabilities_data() { formulas_data(); }
    void formulaProbabilities()
    {
        QFETCH(QByteArray, formula);
        QFETCH(QByteArray, gates);
        QFETCH(QString, truthTable);
        QByteArray events;
        // The default six significant digits are enough here, as the probabilities have two
        // decimals.
        for (int i = 0; i < 3; ++i)
            events += QByteArray("<define-basic-event name=\"") + kInputs[i] +
                      "\"><float value=\"" + QByteArray::number(kProbabilities[i]) +
                      "\"/></define-basic-event>\n";
        double expected = 0;
        for (int row = 0; row < 8; ++row) {
            // The rows exclude one another, so their probabilities add up without correction. For
            // "and" only row 7 counts: 0.11 * 0.23 * 0.37 = 0.009361.
            if (truthTable[row] != QLatin1Char('1'))
                continue;
            double term = 1;
            for (int i = 0; i < 3; ++i)
                term *= inputState(row, i) ? kProbabilities[i] : 1 - kProbabilities[i];
            expected += term;
        }
        const MefTranslation translation = MefTranslator::translate(
            {{QStringLiteral("m.xml"), formulaModel(formula, gates, events)}}, {});
        // No top is named in the options, so it is found as the one gate that no other gate refers
        // to; "sub" and "ab" are referred to and drop out.
        QCOMPARE(translation.top, QStringLiteral("top"));
        const QVariantMap result = analyzeDocument(translation.document);
        QVERIFY(std::fabs(listedProbability(result, QStringLiteral("top")) - expected) < 1e-12);
    }

    // House events are no variables: they leave no literal in the cut sets.
    void houseEventsAreConstants()
    {
        // "off" has no <constant> and so takes the state false. The formula reduces to x alone:
        // "on" disappears from its product, and the product with "off" disappears whole.
        const QByteArray model =
            faultTree("<define-gate name=\"top\"><or><and><house-event name=\"on\"/>"
                      "<basic-event name=\"x\"/></and><and><house-event name=\"off\"/>"
                      "<basic-event name=\"y\"/></and></or></define-gate>"
                      "<define-house-event name=\"on\"><constant value=\"true\"/>"
                      "</define-house-event><define-house-event name=\"off\"/>"
                      "<define-basic-event name=\"x\"><float value=\"0.1\"/>"
                      "</define-basic-event><define-basic-event name=\"y\">"
                      "<float value=\"0.2\"/></define-basic-event>");
        const QVariantMap result =
            analyzeDocument(MefTranslator::translate({{"m.xml", model}}, {}).document);
        // The comparison is with the complete list, so a leftover set such as {on, x} or {off, y}
        // fails it.
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(),
                 QVariantList{QStringList{QStringLiteral("x")}});
        QCOMPARE(result.value(QStringLiteral("monotonic")).toBool(), true);
    }

    // Structure and data in separate files, read together, the data file first; --top picks
    // one of two candidates and the document then holds only what lies below it.
    void severalFilesAndTop_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<double>("probability");
        QTest::addColumn<QStringList>("absent");
        // 0.1 * 0.2 = 0.02. The event c occurs only below g2, so it must be gone along with that
        // gate.
        QTest::newRow("and") << "g1" << 0.02 << QStringList{"g2", "c"};
        // "inner" is a, and the product of c and a adds nothing to a, so the result is 1 - 0.9 *
        // 0.8 = 0.28. The event c still lies below g2 and is therefore not listed as absent.
        QTest::newRow("or") << "g2" << 0.28 << QStringList{"g1"};
        // A gate that another gate refers to is no candidate by itself, but it may be named as the
        // top.
        QTest::newRow("inner gate") << "inner" << 0.1 << QStringList{"g1", "b", "c"};
    }
    void severalFilesAndTop()
    {
        QFETCH(QString, top);
        QFETCH(double, probability);
        QFETCH(QStringList, absent);
        // This file defines no event. Its references are resolved against the definitions of the
        // other file, so resolving has to wait until both are read.
        const QByteArray structure =
            faultTree("<define-gate name=\"g1\"><and><event name=\"a\"/><event name=\"b\"/></and>"
                      "</define-gate>\n<define-gate name=\"g2\"><or><gate name=\"inner\"/>"
                      "<event name=\"b\"/><and><event name=\"c\"/><event name=\"a\"/></and></or>"
                      "</define-gate>\n<define-gate name=\"inner\"><null><event name=\"a\"/></null>"
                      "</define-gate>");
        const QByteArray data = "<opsa-mef><model-data>"
                                "<define-basic-event name=\"a\"><float value=\"0.1\"/>"
                                "</define-basic-event><define-basic-event name=\"b\">"
                                "<float value=\"0.2\"/></define-basic-event>"
                                "<define-basic-event name=\"c\"><float value=\"0.05\"/>"
                                "</define-basic-event></model-data></opsa-mef>";
        MefOptions options;
        options.top = top;
        const MefTranslation translation =
            MefTranslator::translate({{"data.xml", data}, {"tree.xml", structure}}, options);
        QCOMPARE(translation.top, top);
        const QVariantMap result = analyzeDocument(translation.document);
        QVERIFY(std::fabs(listedProbability(result, top) - probability) < 1e-12);
        // The quotes make the search match a whole JSON string: looking for a bare c would also
        // find the letter inside longer words.
        for (const QString &name : absent)
            QVERIFY2(!translation.document.contains("\"" + name.toUtf8() + "\""), qPrintable(name));
    }

    // A private component may reuse a public name; it is reached through its path.
    void privateNamesOfComponents()
    {
        // Inside "sub" the reference to x means the private x of 0.5, while the gate "g" outside
        // means the public x of 0.1. There is no y in "sub", so that reference reaches the one
        // outside.
        const QByteArray model = faultTree(
            "<define-gate name=\"top\"><and><gate name=\"g\"/><gate name=\"sub.g\"/></and>"
            "</define-gate><define-gate name=\"g\"><basic-event name=\"x\"/></define-gate>"
            "<define-component name=\"sub\" role=\"private\"><define-gate name=\"g\"><or>"
            "<basic-event name=\"x\"/><basic-event name=\"y\"/></or></define-gate>"
            "<define-basic-event name=\"x\"><float value=\"0.5\"/></define-basic-event>"
            "</define-component>"
            "<define-basic-event name=\"x\"><float value=\"0.1\"/></define-basic-event>"
            "<define-basic-event name=\"y\" role=\"public\"><float value=\"0.2\"/>"
            "</define-basic-event>");
        const MefTranslation translation = MefTranslator::translate({{"m.xml", model}}, {});
        // The inner gate has probability 1 - 0.5 * 0.8 = 0.6, so the top has 0.06. Were both x the
        // same event, the top would be x alone, with 0.1.
        const QVariantMap result = analyzeDocument(translation.document);
        // x and (ft.sub.x or y), the private x being another event.
        QVERIFY(std::fabs(listedProbability(result, "top") - 0.1 * (1 - 0.5 * 0.8)) < 1e-12);
        // In the document the private event carries its full path, which keeps it apart from the
        // public x.
        QCOMPARE(documentProbability(translation.document, "ft.sub.x"), 0.5);
    }

    // A row holds one or two files, an optional top and the start of the expected error. The line
    // breaks inside the models fix the line numbers in the messages, so moving one means changing
    // the message too.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("message");
        // This definition contains no line break, so adding it to a model does not shift the lines
        // after it.
        const QByteArray x = "<define-basic-event name=\"x\"><float value=\"0.1\"/>"
                             "</define-basic-event>";
        // The second file and the top come last and default to empty, since few rows need them.
        const auto row = [](const char *name, const QByteArray &first, const char *message,
                            const QByteArray &second = {}, const QString &top = {}) {
            QTest::newRow(name) << first << second << top << QString::fromUtf8(message);
        };
        // The first body line of faultTree() is line 4.
        row("missing gate",
            faultTree("<define-gate name=\"top\">\n<and><gate name=\"nowhere\"/>"
                      "<basic-event name=\"x\"/></and></define-gate>" +
                      x),
            "one.xml:5: <gate name=\"nowhere\">: no gate of that name is defined");
        // "top2" is checked although it is no part of the tree under "top". The missing event is
        // reported, and not the choice between two tops that the model would also leave open.
        row("missing basic event in a gate below no top",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>" + x +
                      "\n<define-gate name=\"top2\">\n<event name=\"y\"/></define-gate>"),
            "one.xml:6: <event name=\"y\">: no event of that name is defined");
        // The name exists but belongs to another kind of event, so the message says what it is and
        // where it was defined instead of calling it undefined.
        row("wrong kind",
            faultTree("<define-gate name=\"top\"><gate name=\"x\"/></define-gate>\n" + x),
            "one.xml:4: <gate name=\"x\">: \"x\" is a basic event (defined at one.xml:5)");
        row("missing parameter",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\"><parameter name=\"p\"/>"
                      "</define-basic-event>"),
            "one.xml:5: <parameter name=\"p\">: no parameter of that name is defined");
        // The later definition is the one at fault; the message points back to the first.
        row("duplicate gate",
            faultTree("<define-gate name=\"top\"><gate name=\"g\"/></define-gate>\n"
                      "<define-gate name=\"g\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-gate name=\"g\"><basic-event name=\"x\"/></define-gate>\n" +
                      x),
            "one.xml:6: event \"g\" is defined twice (first at one.xml:5)");
        // Gates and basic events share one set of names, so a gate and a basic event cannot both
        // be "x".
        row("gate and basic event of one name",
            faultTree("<define-gate name=\"x\"><basic-event name=\"y\"/></define-gate>\n" + x),
            "one.xml:5: event \"x\" is defined twice (first at one.xml:4)");
        row("duplicate across files",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n" + x),
            "two.xml:5: event \"x\" is defined twice (first at one.xml:5)", faultTree("\n" + x));
        row("duplicate parameter",
            faultTree("<define-parameter name=\"p\"><float value=\"1\"/></define-parameter>\n"
                      "<define-parameter name=\"p\"><float value=\"2\"/></define-parameter>"),
            "one.xml:5: parameter \"p\" is defined twice (first at one.xml:4)");
        // "top" leads into the cycle but is not part of it, so the path starts at g1. The expected
        // text carries no place, which refusals() allows for messages about cycles.
        row("cycle of gates",
            faultTree("<define-gate name=\"top\"><gate name=\"g1\"/></define-gate>\n"
                      "<define-gate name=\"g1\"><or><gate name=\"g2\"/>"
                      "<basic-event name=\"x\"/></or></define-gate>\n"
                      "<define-gate name=\"g2\"><and><gate name=\"g1\"/></and></define-gate>" +
                      x),
            "gate \"g1\" depends on itself: g1 -> g2 -> g1");
        row("gate of itself",
            faultTree("<define-gate name=\"top\"><or><gate name=\"top\"/>"
                      "<basic-event name=\"x\"/></or></define-gate>\n" +
                      x),
            "one.xml:4: gate \"top\" depends on itself: top -> top");
        // Parameters are followed in the same way as gates, and the place is the definition of the
        // parameter at which the path starts.
        row("cycle of parameters",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\"><parameter name=\"p\"/>"
                      "</define-basic-event>\n<define-parameter name=\"p\">"
                      "<mul><parameter name=\"q\"/><float value=\"1\"/></mul>"
                      "</define-parameter>\n<define-parameter name=\"q\">"
                      "<parameter name=\"p\"/></define-parameter>"),
            "one.xml:6: parameter \"p\" depends on itself: p -> q -> p");
        // refusals() does not switch on the expansion of groups, yet a faulty group is refused:
        // its form is checked either way.
        row("common-cause group of one member",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-CCF-group name=\"pumps\" model=\"beta-factor\">"
                      "<members><basic-event name=\"x\"/></members><distribution>"
                      "<float value=\"0.1\"/></distribution><factor><float value=\"0.1\"/>"
                      "</factor></define-CCF-group>"),
            "one.xml:5: common-cause group \"pumps\" needs at least two members");
        row("unknown common-cause model",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-CCF-group name=\"pumps\" model=\"square-root\"/>"),
            "one.xml:5: unsupported common-cause model \"square-root\"");
        // The member y has no definition of its own, but the error opens with the missing
        // <distribution> of the group.
        row("common-cause group without distribution",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-CCF-group name=\"pumps\" model=\"MGL\"><members>"
                      "<basic-event name=\"x\"/><basic-event name=\"y\"/></members>"
                      "<factor><float value=\"0.1\"/></factor></define-CCF-group>"),
            "one.xml:5: common-cause group \"pumps\" has no <distribution>");
        // 0xC3 announces a two-byte character and 0x28 cannot continue it. The column counts from
        // 1: 26 characters come before the bad byte.
        row("invalid UTF-8 on line 3",
            "<opsa-mef>\n<model-data>\n<define-basic-event name=\"\xC3\x28\"/>\n"
            "</model-data></opsa-mef>",
            "one.xml:3: the text is not UTF-8 (byte 0xC3 at column 27)");
        // The 600 nested elements go past the limit of 512 although the formula itself is valid.
        row("nested too deep",
            faultTree("<define-gate name=\"top\">" + QByteArray("<not>").repeated(600) +
                      "<basic-event name=\"x\"/>" + QByteArray("</not>").repeated(600) +
                      "</define-gate>"),
            "one.xml:4: elements nested more than 512 deep");
        // ED A0 80 follows the bit pattern of a three-byte character but encodes the surrogate
        // U+D800, which UTF-8 forbids. The check applies inside comments as well.
        row("UTF-8 surrogate", "<opsa-mef>\n<!-- \xED\xA0\x80 -->\n</opsa-mef>",
            "one.xml:2: the text is not UTF-8 (byte 0xED at column 6)");
        // Both elements are event-tree parts; the error begins with the one that comes first.
        row("event tree",
            "<opsa-mef>\n<define-initiating-event name=\"i\"/>\n<define-event-tree name=\"e\"/>"
            "</opsa-mef>",
            "one.xml:2: unsupported element <define-initiating-event>");
        row("substitution",
            "<opsa-mef>\n<model-data>" + x +
                "</model-data>\n<define-substitution name=\"s\"/>"
                "</opsa-mef>",
            "one.xml:3: unsupported element <define-substitution>");
        row("unknown formula",
            faultTree("<define-gate name=\"top\">\n<majority><basic-event name=\"x\"/>"
                      "</majority></define-gate>" +
                      x),
            "one.xml:5: unsupported formula <majority>");
        row("unknown expression",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\">\n<extern-function name=\"f\">"
                      "<float value=\"1\"/></extern-function></define-basic-event>"),
            "one.xml:6: unsupported expression <extern-function>");
        // Eleven arguments are a known form that this translation does not support, while the six
        // of the next row match no form. Hence one message says unsupported and the other lists
        // the permitted counts.
        row("periodic test of 11 arguments",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\">\n<periodic-test>" +
                      QByteArray("<float value=\"1\"/>").repeated(10) +
                      "<system-mission-time/></periodic-test></define-basic-event>"),
            "one.xml:6: unsupported expression <periodic-test> of 11 arguments");
        row("periodic test of 6 arguments",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\">\n<periodic-test>" +
                      QByteArray("<float value=\"1\"/>").repeated(6) +
                      "</periodic-test></define-basic-event>"),
            "one.xml:6: <periodic-test> takes 4, 5 or 11 arguments, not 6");
        // <xor> has a fixed number of arguments and <and> a least number, so the two messages are
        // worded differently.
        row("xor of three",
            faultTree("<define-gate name=\"top\"><xor>\n<basic-event name=\"x\"/>"
                      "<basic-event name=\"x\"/><basic-event name=\"x\"/></xor></define-gate>" +
                      x),
            "one.xml:4: <xor> takes 2 arguments, not 3");
        row("and of nothing", faultTree("<define-gate name=\"top\">\n<and/></define-gate>" + x),
            "one.xml:5: <and> takes at least 1 arguments, not 0");
        // With min 3 and two arguments the gate could not occur; the permitted range is 1 to 2.
        row("atleast above its arguments",
            faultTree("<define-gate name=\"top\"><atleast min=\"3\"><basic-event name=\"x\"/>"
                      "<basic-event name=\"x\"/></atleast></define-gate>" +
                      x),
            "one.xml:4: <atleast min=\"3\"> needs a min from 1 to the 2 arguments");
        // A <label> is accepted inside a definition but does not count as its formula. The
        // parameter row further down checks the same for expressions.
        row("gate without formula",
            faultTree("<define-gate name=\"top\">\n<label>empty</label></define-gate>"),
            "one.xml:4: gate \"top\" has no formula");
        // The line reported is that of the surplus formula, 5, and not that of the gate's opening
        // tag, 4. Surplus expressions of events and parameters are placed in the same way.
        row("gate with two formulas",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/>\n"
                      "<basic-event name=\"x\"/></define-gate>" +
                      x),
            "one.xml:5: gate \"top\" has more than one formula");
        row("basic event with two expressions",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\"><float value=\"0.1\"/>\n"
                      "<float value=\"0.2\"/></define-basic-event>"),
            "one.xml:6: basic event \"x\" has more than one expression");
        row("parameter without expression",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n" + x +
                      "\n<define-parameter name=\"p\"><label>none</label></define-parameter>"),
            "one.xml:6: parameter \"p\" has no expression");
        row("parameter with two expressions",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n" + x +
                      "\n<define-parameter name=\"p\"><float value=\"0.1\"/>\n"
                      "<float value=\"0.2\"/></define-parameter>"),
            "one.xml:7: parameter \"p\" has more than one expression");
        row("basic event without probability",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\"/>"),
            "one.xml:5: basic event \"x\" has no probability");
        // The value is a valid number, so it is refused only once the expression has been
        // evaluated as a probability. The place is the event's definition.
        row("probability above one",
            faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-basic-event name=\"x\"><float value=\"1.5\"/>"
                      "</define-basic-event>"),
            "one.xml:5: basic event \"x\" has probability 1.5, outside [0, 1]");
        row("house event state",
            faultTree("<define-gate name=\"top\"><house-event name=\"h\"/></define-gate>\n"
                      "<define-house-event name=\"h\"><constant value=\"yes\"/>"
                      "</define-house-event>"),
            "one.xml:5: <constant value=\"yes\">: the value must be true or false");
        // The fault lies in the model as a whole, so the message has no file or line. It lists the
        // candidates and the option that chooses between them.
        row("several tops",
            faultTree("<define-gate name=\"g1\"><basic-event name=\"x\"/></define-gate>\n"
                      "<define-gate name=\"g2\"><basic-event name=\"x\"/></define-gate>\n" +
                      x),
            "several gates are referenced by no other gate, so the top event is ambiguous: "
            "g1, g2; choose one with --top NAME");
        // "x" does exist, but as a basic event, and only a gate can be the top.
        row("unknown top",
            faultTree("<define-gate name=\"g1\"><basic-event name=\"x\"/></define-gate>\n" + x),
            "--top x: the model has no gate of that name", {}, QStringLiteral("x"));
        row("no gate", faultTree(x), "the model defines no gate");
        row("not XML", "<opsa-mef>\n<model-data>\n</opsa-mef>", "one.xml:3: ");
        row("other root", "<?xml version=\"1.0\"?>\n<report/>",
            "one.xml:2: expected <opsa-mef>, found <report>");
    }

    // With the groups expanded, their factors must fit their models.
    void ccfRefusals_data()
    {
        // Each group text starts with its model attribute because ccfRefusals() puts it right
        // behind the name in the opening tag.
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QString>("message");
        const QByteArray members = "<members><basic-event name=\"a\"/><basic-event name=\"b\"/>"
                                   "<basic-event name=\"c\"/></members><distribution>"
                                   "<float value=\"0.1\"/></distribution>";
        // Builds one factor; the level tells how many members fail together.
        const auto factor = [](int level, double value) {
            return "<factor level=\"" + QByteArray::number(level) + "\"><float value=\"" +
                   QByteArray::number(value) + "\"/></factor>";
        };
        // In a group of three the single beta factor belongs to the failure of all members, so
        // level 2 does not fit.
        QTest::newRow("beta factor of another level")
            << "model=\"beta-factor\">" + members + factor(2, 0.1)
            << "one.xml:5: common-cause group \"g\" (beta-factor): a beta factor is one factor, "
               "of level 3";
        QTest::newRow("beta factor above one")
            << "model=\"beta-factor\">" + members + factor(3, 1.5)
            << "one.xml:5: common-cause group \"g\" (beta-factor): beta factor 1.5, outside [0, 1]";
        // MGL factors start at level 2 and must follow without a gap.
        QTest::newRow("MGL level skipped")
            << "model=\"MGL\">" + members + "<factors>" + factor(3, 0.1) + "</factors>"
            << "one.xml:5: common-cause group \"g\" (MGL): factor of level 3 where level 2 comes "
               "next";
        // The four factors sum to 1, which leaves the level as the only fault: a group of three
        // has no failure of four members.
        QTest::newRow("alpha level above the members")
            << "model=\"alpha-factor\">" + members + "<factors>" + factor(1, 0.9) +
                   factor(2, 0.05) + factor(3, 0.03) + factor(4, 0.02) + "</factors>"
            << "one.xml:5: common-cause group \"g\" (alpha-factor): factor level 4 is above the 3 "
               "members";
        // 0.9 + 0.05 leaves 0.05 unassigned, and the phi factors are required to share out the
        // whole.
        QTest::newRow("phi factors not summing to one")
            << "model=\"phi-factor\">" + members + "<factors>" + factor(1, 0.9) + factor(2, 0.05) +
                   "</factors>"
            << "one.xml:5: common-cause group \"g\" (phi-factor): the phi factors sum to 0.95";
        // The factor is valid by itself; the distribution of 2 is what cannot be a probability.
        QTest::newRow("total probability above one")
            << QByteArray("model=\"alpha-factor\"><members><basic-event name=\"a\"/>"
                          "<basic-event name=\"b\"/></members><distribution><float value=\"2\"/>"
                          "</distribution>") +
                   factor(1, 1)
            << "one.xml:5: common-cause group \"g\" (alpha-factor): total probability 2";
    }

    void ccfRefusals()
    {
        QFETCH(QByteArray, group);
        QFETCH(QString, message);
        MefOptions options;
        // The factors are checked against the model when groups are expanded, so this option must
        // be on for the rows to fail as expected.
        options.ccf = true;
        const QString error = translationError(
            {{"one.xml",
              faultTree("<define-gate name=\"top\"><or><basic-event name=\"a\"/>"
                        "<basic-event name=\"b\"/></or></define-gate>\n<define-CCF-group "
                        "name=\"g\" " +
                        group + "\n</define-CCF-group>")}},
            options);
        QVERIFY2(error.startsWith(message), qPrintable(error));
    }

    // One pass reports every problem with its line, and a definition at fault raises no
    // further problem where it is used; validation also evaluates what the top does not use.
    void everyProblemAtOnce()
    {
        const QByteArray model = faultTree(
            "<define-gate name=\"top\"><or><gate name=\"g1\"/><gate name=\"g2\"/></or>"
            "</define-gate>\n" // line 4
            "<define-gate name=\"g1\"><majority><basic-event name=\"x\"/></majority>"
            "</define-gate>\n" // line 5
            "<define-gate name=\"g2\"><and><basic-event name=\"nowhere\"/>"
            "<basic-event name=\"x\"/></and></define-gate>\n" // line 6
            "<define-basic-event name=\"x\"><float value=\"0.1\"/></define-basic-event>\n"
            "<define-parameter name=\"p\"><float value=\"1\"/></define-parameter>\n"
            "<define-parameter name=\"p\"><float value=\"2\"/></define-parameter>\n" // line 9
            "<define-basic-event name=\"unused\"><float value=\"7\"/></define-basic-event>");
        const QStringList structural{
            "one.xml:5: unsupported formula <majority>: this analysis cannot represent it",
            "one.xml:9: parameter \"p\" is defined twice (first at one.xml:8)",
            "one.xml:6: <basic-event name=\"nowhere\">: no basic event of that name is defined"};
        try {
            MefTranslator::translate({{"one.xml", model}}, {});
            QFAIL("the model was translated");
        } catch (const MefError &error) {
            QCOMPARE(error.problems(), structural);
        }
        // Validation returns its problems instead of throwing. It repeats the structural ones in
        // the same order and appends the value that it found by evaluating "unused".
        const MefValidation validation = MefTranslator::validate({{"one.xml", model}}, {});
        QCOMPARE(validation.problems,
                 structural + QStringList{"one.xml:10: basic event \"unused\" has probability 7, "
                                          "outside [0, 1]"});
        // Faulty definitions count too: g1 and g2 are among the three gates and both definitions
        // of "p" among the parameters. The undefined "nowhere" is no basic event, which leaves x
        // and "unused".
        QCOMPARE(validation.gates, 3);
        QCOMPARE(validation.basicEvents, 2);
        QCOMPARE(validation.parameters, 2);
    }

    // nand, nor, iff and imply need a helper gate each; the answer lists none of them under
    // a name of its own, and each gate with its own probability.
    void helperGatesStayHidden()
    {
        QByteArray events;
        for (int i = 0; i < 3; ++i)
            events += QByteArray("<define-basic-event name=\"") + kInputs[i] +
                      "\"><float value=\"" + QByteArray::number(kProbabilities[i]) +
                      "\"/></define-basic-event>\n";
        const QByteArray a = "<basic-event name=\"a\"/>", b = "<basic-event name=\"b\"/>";
        // Besides the four named gates the top holds a <nand> directly inside its <and>, so a
        // formula without a name is covered as well.
        const QByteArray model =
            faultTree("<define-gate name=\"top\"><and><gate name=\"N1\"/><gate name=\"N2\"/>"
                      "<gate name=\"I1\"/><gate name=\"I2\"/><nand>" +
                          a + b +
                          "</nand></and></define-gate>\n"
                          "<define-gate name=\"N1\"><nand>" +
                          a + b +
                          "</nand></define-gate>\n"
                          "<define-gate name=\"N2\"><nor>" +
                          a + b +
                          "</nor></define-gate>\n"
                          "<define-gate name=\"I1\"><iff>" +
                          a + b +
                          "</iff></define-gate>\n"
                          "<define-gate name=\"I2\"><imply>" +
                          a + b + "</imply></define-gate>",
                      events);
        const QVariantMap result =
            analyzeDocument(MefTranslator::translate({{"m.xml", model}}, {}).document);
        QStringList listed;
        for (const QVariant &entry : result.value("eventProbabilities").toList()) {
            const QString name = entry.toMap().value("eventSn").toString();
            // Entries starting with "top#" belong to the formula nested inside the top and are
            // passed over. A helper listed under another name stays in the list and fails the
            // comparison below.
            if (!name.startsWith("top#"))
                listed << name;
        }
        // The order is part of the check: the names come sorted by character code, capitals before
        // small letters. The outer parentheses keep the commas of the list from splitting the
        // macro's arguments.
        QCOMPARE(listed, (QStringList{"I1", "I2", "N1", "N2", "a", "b", "top"}));
        // The product pa * pb is 0.0253, which gives 0.9747 for N1, 0.6853 for N2, 0.7106 for I1
        // and 0.9153 for I2. Were a helper's value shown in place of its gate's, N1 would read
        // 0.0253.
        const double pa = kProbabilities[0], pb = kProbabilities[1];
        QVERIFY(std::fabs(listedProbability(result, "N1") - (1 - pa * pb)) < 1e-12);
        QVERIFY(std::fabs(listedProbability(result, "N2") - (1 - pa) * (1 - pb)) < 1e-12);
        QVERIFY(std::fabs(listedProbability(result, "I1") - (pa * pb + (1 - pa) * (1 - pb))) <
                1e-12);
        QVERIFY(std::fabs(listedProbability(result, "I2") - (1 - pa + pa * pb)) < 1e-12);
    }

    void refusals()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, top);
        QFETCH(QString, message);
        QList<MefInput> inputs{{QStringLiteral("one.xml"), first}};
        // An empty second text means a row with one file; passing it on would add an empty file
        // with an error of its own.
        if (!second.isEmpty())
            inputs.append({QStringLiteral("two.xml"), second});
        MefOptions options;
        options.top = top;
        const QString error = translationError(inputs, options);
        // A cycle may be reported with a place in front of the expected text, so those messages
        // may stand anywhere in the error. Others must open it, which checks their file and line.
        QVERIFY2(error.startsWith(message) ||
                     (message.contains(QLatin1String(" depends on ")) && error.contains(message)),
                 qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_MefReader)
#include "tst_mefreader.moc"
