// The analysis driver: failure messages, result keys, log lines, clean runs after a failure,
// the meta-object entry, deep graphs and the memory budget.
#include "TreeFixtures.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QtTest>

namespace {

QStringList capturedLog;

void captureMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const char *const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    capturedLog.append(QString::fromLatin1(levels[type]) + QLatin1Char(' ') + message);
}

QString orOfAnds(int andGates)
{
    TreeDocument doc;
    QStringList gates;
    for (int g = 0; g < andGates; ++g) {
        const QString a = QStringLiteral("a%1").arg(g), b = QStringLiteral("b%1").arg(g);
        doc.events({a, b}).gateOver(QStringLiteral("and%1").arg(g), QStringLiteral("and-gate"),
                                    {a, b});
        gates.append(QStringLiteral("and%1").arg(g));
    }
    doc.gateOver(QStringLiteral("top"), QStringLiteral("or-gate"), gates);
    return doc.text();
}

// A chain of `depth` gates of one kind, gate g<i> over event e<i> and gate g<i+1>. Written
// as text: a deep chain has hundreds of thousands of nodes.
QString chainDocument(const QString &kind, int depth)
{
    const QByteArray type = kind.toUtf8();
    QByteArray nodes, edges;
    for (int i = 0; i < depth; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray separator = i == 0 ? "" : ",";
        nodes += separator + "{\"id\":\"g" + n + "\",\"type\":\"" + type + "\"},{\"id\":\"e" + n +
                 "\",\"type\":\"basic-event\"}";
        edges += separator + "{\"source\":\"g" + n + "\",\"target\":\"e" + n + "\"}";
        if (i + 1 < depth)
            edges +=
                ",{\"source\":\"g" + n + "\",\"target\":\"g" + QByteArray::number(i + 1) + "\"}";
    }
    return QString::fromUtf8("{\"nodes\":[" + nodes + "],\"edges\":[" + edges + "]}");
}

const QString kSevenKeys[] = {QStringLiteral("criticalityImportance"),
                              QStringLiteral("eventProbabilities"),
                              QStringLiteral("fussellVeselyImportance"),
                              QStringLiteral("minimalCutSets"),
                              QStringLiteral("monotonic"),
                              QStringLiteral("probabilityImportance"),
                              QStringLiteral("structuralImportance")};

} // namespace

class tst_Driver : public QObject
{
    Q_OBJECT

private slots:
    void failures_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("error");

        QJsonParseError parseError;
        QJsonDocument::fromJson("{\"nodes\": [", &parseError);
        QTest::newRow("not JSON") << QStringLiteral("{\"nodes\": [")
                                  << QStringLiteral("JSON parsing failed: ") +
                                         parseError.errorString();
        QTest::newRow("empty object")
            << QStringLiteral("{}") << QStringLiteral("Fault tree contains no nodes.");
        QTest::newRow("top-level array") << QStringLiteral("[{\"id\":\"g\"}]")
                                         << QStringLiteral("Fault tree contains no nodes.");
        QTest::newRow("no parentless gate")
            << TreeDocument().events({QStringLiteral("a"), QStringLiteral("b")}).text()
            << QStringLiteral("Could not find the top event of the fault tree.");
        QTest::newRow("two parentless gates")
            << TreeDocument()
                   .gate(QStringLiteral("g"), QStringLiteral("or-gate"))
                   .gate(QStringLiteral("h"), QStringLiteral("and-gate"))
                   .text()
            << QStringLiteral("Multiple top events found.");
    }

    void failures()
    {
        QFETCH(QString, document);
        QFETCH(QString, error);
        FaultTreeAnalyzer analyzer;
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("Fault tree analysis failed: ") + error));
        const QVariantMap result = analyzer.analyze(document, true);
        QCOMPARE(result.keys(), QStringList{QStringLiteral("error")});
        QCOMPARE(result.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Analysis failed: ") + error);
    }

    void resultKeys_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("includePathSets");
        QTest::addColumn<QString>("status"); // empty: no status key
        QTest::addColumn<bool>("hasPathSets");
        QTest::addColumn<bool>("monotonic");

        const QString coherent = orOfAnds(2);
        const QString noncoherent =
            TreeDocument()
                .events({QStringLiteral("A")})
                .gateOver(QStringLiteral("n"), QStringLiteral("not-gate"), {QStringLiteral("A")})
                .text();
        QTest::newRow("no path sets asked") << coherent << false << QString() << false << true;
        QTest::newRow("path sets") << coherent << true << QStringLiteral("OK") << true << true;
        QTest::newRow("non-coherent, not asked")
            << noncoherent << false << QString() << false << false;
        QTest::newRow("non-coherent")
            << noncoherent << true << QStringLiteral("NOT_SUPPORTED_NONCOHERENT") << false << false;
        QTest::newRow("too many") << orOfAnds(14) << true << QStringLiteral("TOO_MANY") << false
                                  << true;
    }

    void resultKeys()
    {
        QFETCH(QString, document);
        QFETCH(bool, includePathSets);
        QFETCH(QString, status);
        QFETCH(bool, hasPathSets);
        QFETCH(bool, monotonic);

        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzer.analyze(document, includePathSets);
        QStringList expected(std::begin(kSevenKeys), std::end(kSevenKeys));
        if (hasPathSets)
            expected.append(QStringLiteral("minimalPathSets"));
        if (!status.isEmpty())
            expected.append(QStringLiteral("pathSetStatus"));
        expected.sort();
        QCOMPARE(result.keys(), expected);
        QCOMPARE(result.value(QStringLiteral("monotonic")).metaType(), QMetaType::fromType<bool>());
        QCOMPARE(result.value(QStringLiteral("monotonic")).toBool(), monotonic);
        // The cut sets are held compact; they read as the list they stand for.
        for (const QString &key : kSevenKeys) {
            const QVariant value = result.value(key);
            if (key == QLatin1String("minimalCutSets")) {
                QCOMPARE(value.metaType(), QMetaType::fromType<CompactSetList>());
                QVERIFY(value.canConvert<QVariantList>());
                QCOMPARE(value.toList().size(), CompactSetList::of(value)->size());
            } else if (key != QLatin1String("monotonic")) {
                QCOMPARE(value.metaType(), QMetaType::fromType<QVariantList>());
            }
        }
        if (!status.isEmpty())
            QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(), status);
    }

    void logLines_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("includePathSets");
        QTest::addColumn<QStringList>("expected"); // in order, among the captured lines

        QTest::newRow("coherent with path sets")
            << orOfAnds(2) << true
            << QStringList{QStringLiteral("debug 检测到单调树，使用标准最小割集算法..."),
                           QStringLiteral("debug 找到 2 个最小割集/素蕴含项"),
                           QStringLiteral("debug 找到 4 个最小径集"),
                           QStringLiteral("debug Local analysis finished successfully.")};
        QTest::newRow("non-coherent")
            << TreeDocument()
                   .events({QStringLiteral("A")})
                   .gateOver(QStringLiteral("n"), QStringLiteral("not-gate"), {QStringLiteral("A")})
                   .text()
            << true
            << QStringList{QStringLiteral("debug 检测到非单调树，使用素蕴含项算法..."),
                           QStringLiteral("debug 找到 1 个最小割集/素蕴含项"),
                           QStringLiteral("debug 非相干系统，跳过最小径集计算。"),
                           QStringLiteral("debug Local analysis finished successfully.")};
        QTest::newRow("too many path sets")
            << orOfAnds(14) << true
            << QStringList{QStringLiteral("debug 找到 14 个最小割集/素蕴含项"),
                           QStringLiteral("debug 最小径集数量超过上限，组合爆炸，已停止枚举。"),
                           QStringLiteral("debug Local analysis finished successfully.")};
        QTest::newRow("constant false top")
            << TreeDocument().gate(QStringLiteral("g"), QStringLiteral("or-gate")).text() << true
            << QStringList{QStringLiteral("debug 找到 0 个最小割集/素蕴含项"),
                           QStringLiteral("debug 找到 1 个最小径集")};
        QTest::newRow("failure")
            << QStringLiteral("{}") << false
            << QStringList{QStringLiteral(
                   "critical Fault tree analysis failed: Fault tree contains no nodes.")};
    }

    void logLines()
    {
        QFETCH(QString, document);
        QFETCH(bool, includePathSets);
        QFETCH(QStringList, expected);

        capturedLog.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
        {
            FaultTreeAnalyzer analyzer;
            analyzer.analyze(document, includePathSets);
        }
        qInstallMessageHandler(previous);
        QCOMPARE(capturedLog.first(),
                 QStringLiteral("debug FaultTreeAnalyzer: BDD Manager initialized."));
        QCOMPARE(capturedLog.last(),
                 QStringLiteral("debug FaultTreeAnalyzer: BDD Manager destroyed."));
        qsizetype from = 0;
        for (const QString &line : expected) {
            const qsizetype at = capturedLog.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- log:\n") +
                                         capturedLog.join(QLatin1Char('\n'))));
            from = at + 1;
        }
    }

    void runAfterFailureIsClean()
    {
        FaultTreeAnalyzer analyzer;
        analyzer.analyze(
            TreeDocument()
                .events({QStringLiteral("OLD")})
                .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("OLD")})
                .text());
        QTest::ignoreMessage(QtCriticalMsg,
                             "Fault tree analysis failed: Multiple top events found.");
        const QVariantMap failed = analyzer.analyze(
            TreeDocument()
                .events({QStringLiteral("MID")})
                .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("MID")})
                .gate(QStringLiteral("h"), QStringLiteral("or-gate"))
                .text());
        QVERIFY(failed.contains(QStringLiteral("error")));
        QVERIFY(analyzer.topNode() == nullptr); // the failed run's tables stay until the next call
        QCOMPARE(analyzer.nodes().size(), 3);

        const QVariantMap result = analyzer.analyze(
            TreeDocument()
                .events({QStringLiteral("NEW")})
                .gateOver(QStringLiteral("t"), QStringLiteral("and-gate"), {QStringLiteral("NEW")})
                .text(),
            true);
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(),
                 (QVariantList{QStringList{QStringLiteral("NEW")}}));
        QCOMPARE(result.value(QStringLiteral("minimalPathSets")).toList(),
                 (QVariantList{QStringList{QStringLiteral("NEW")}}));
        QCOMPARE(analyzer.eventRecords().keys(), QStringList{QStringLiteral("NEW")});
        QCOMPARE(analyzer.nodes().keys(),
                 (QStringList{QStringLiteral("NEW"), QStringLiteral("t")}));
    }

    void metaObjectCallWithOneArgument()
    {
        FaultTreeAnalyzer analyzer;
        QVariantMap result;
        QVERIFY(QMetaObject::invokeMethod(&analyzer, "analyze", Qt::DirectConnection,
                                          Q_RETURN_ARG(QVariantMap, result),
                                          Q_ARG(QString, orOfAnds(2))));
        QVERIFY(result.contains(QStringLiteral("minimalCutSets")));
        QVERIFY(!result.contains(QStringLiteral("pathSetStatus")));
        QVERIFY(QMetaObject::invokeMethod(&analyzer, "analyze", Qt::DirectConnection,
                                          Q_RETURN_ARG(QVariantMap, result),
                                          Q_ARG(QString, orOfAnds(2)), Q_ARG(bool, true)));
        QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(), QStringLiteral("OK"));
    }

    void deepChain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("or chain") << QStringLiteral("or-gate");
        QTest::newRow("and chain") << QStringLiteral("and-gate");
    }

    void deepChain()
    {
        // Gates each over one event and the next gate. The encoding walks 200000 levels
        // without overflowing the stack (sanitizer builds walk fewer, still far more than
        // their larger stack frames would allow a recursive walk). The whole analysis runs at
        // the depth its importance step supports, and its sets are checked against their
        // closed form: an or chain has every event as a cut set and all of them as its one
        // path set, an and chain the other way round.
        QFETCH(QString, kind);
#ifdef QUORVANE_SANITIZE
        constexpr int encodedDepth = 25000;
#else
        constexpr int encodedDepth = 200000;
#endif
        constexpr int analyzedDepth = 4000;
        {
            FaultTreeAnalyzer analyzer;
            analyzer.loadGraph(QJsonDocument::fromJson(chainDocument(kind, encodedDepth).toUtf8()));
            const qdd::Bdd top = analyzer.buildBdd(analyzer.findTopEvent());
            QCOMPARE(analyzer.eventVariables().size(), std::size_t(encodedDepth));
            QCOMPARE(top.nodeCount(), std::size_t(encodedDepth + 1));
        }

        QStringList events;
        for (int i = 0; i < analyzedDepth; ++i)
            events.append(QStringLiteral("e%1").arg(i));
        std::sort(events.begin(), events.end());
        QVariantList singletons, whole{events};
        for (const QString &event : std::as_const(events))
            singletons.append(QStringList{event});
        const bool orChain = kind == QLatin1String("or-gate");

        FaultTreeAnalyzer analyzer;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        const QVariantMap result = analyzer.analyze(chainDocument(kind, analyzedDepth), true);
        qInstallMessageHandler(previous);
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(),
                 orChain ? singletons : whole);
        QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(), QStringLiteral("OK"));
        QCOMPARE(result.value(QStringLiteral("minimalPathSets")).toList(),
                 orChain ? whole : singletons);
        QCOMPARE(result.value(QStringLiteral("structuralImportance")).toList().size(),
                 analyzedDepth);
    }

    void memoryBudget_data()
    {
        QTest::addColumn<QString>("document");
        // 2^40 cut sets of 40 events each.
        TreeDocument product;
        QStringList ors;
        for (int i = 0; i < 40; ++i) {
            const QString a = QStringLiteral("a%1").arg(i), b = QStringLiteral("b%1").arg(i);
            product.events({a, b}).gateOver(QStringLiteral("or%1").arg(i),
                                            QStringLiteral("or-gate"), {a, b});
            ors.append(QStringLiteral("or%1").arg(i));
        }
        product.gateOver(QStringLiteral("top"), QStringLiteral("and-gate"), ors);
        QTest::newRow("cut sets") << product.text();
        // 2^39 implicants: the parity of 40 events.
        TreeDocument parity;
        QStringList events;
        for (int i = 0; i < 40; ++i)
            events.append(QStringLiteral("x%1").arg(i));
        parity.events(events).gateOver(QStringLiteral("top"), QStringLiteral("xor-gate"), events);
        QTest::newRow("implicants") << parity.text();
    }

    void memoryBudget()
    {
        QFETCH(QString, document);
        FaultTreeAnalyzer analyzer;
        QTest::ignoreMessage(QtCriticalMsg, "Fault tree analysis failed: Maximum memory exceeded.");
        const QVariantMap result = analyzer.analyze(document);
        QCOMPARE(result.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Analysis failed: Maximum memory exceeded."));
        // The analyzer stays usable.
        QCOMPARE(
            analyzer.analyze(orOfAnds(3)).value(QStringLiteral("minimalCutSets")).toList().size(),
            3);
    }
};

QTEST_GUILESS_MAIN(tst_Driver)
#include "tst_driver.moc"
