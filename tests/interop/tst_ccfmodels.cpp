// Common-cause groups against the formulas of the Open-PSA format on small groups: Q_k of
// each model written out by hand, the member's total that MGL and alpha-factor keep, and the
// expansion of a group of three: the events of every set, each member an or-gate over the
// sets that hold it, and the top's probability by enumeration of the independent events.
#include "MefFixtures.h"
#include "interop/CcfModels.h"

#include <QtTest>

#include <cmath>

namespace {

MefCcfGroup group(MefCcfGroup::Model model, const char *name)
{
    MefCcfGroup g;
    g.name = QStringLiteral("g");
    g.model = model;
    g.modelName = QLatin1String(name);
    return g;
}

QByteArray groupModel(const QByteArray &model, const QByteArray &factors, const QByteArray &top)
{
    return faultTree("<define-gate name=\"top\">" + top +
                     "</define-gate>\n<define-CCF-group name=\"pumps\" model=\"" + model +
                     "\"><members><basic-event name=\"A\"/><basic-event name=\"B\"/>"
                     "<basic-event name=\"C\"/></members><distribution><float value=\"0.01\"/>"
                     "</distribution>" +
                     factors + "</define-CCF-group>");
}

QJsonObject nodeOf(const QJsonArray &nodes, const QString &id)
{
    for (const QJsonValue &node : nodes)
        if (node.toObject().value("id").toString() == id)
            return node.toObject();
    return {};
}

QStringList childrenOf(const QJsonArray &edges, const QString &id)
{
    QStringList children;
    for (const QJsonValue &edge : edges)
        if (edge.toObject().value("source").toString() == id)
            children << edge.toObject().value("target").toString();
    children.sort();
    return children;
}

} // namespace

class tst_CcfModels : public QObject
{
    Q_OBJECT

private slots:
    // n = 3, Q_t = 0.01.
    void probabilities_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QList<double>>("factors");  // by level
        QTest::addColumn<QList<double>>("expected"); // Q_1, Q_2, Q_3
        using M = MefCcfGroup::Model;
        const double qt = 0.01;
        QTest::newRow("beta") << int(M::BetaFactor) << QList<double>{0, 0, 0, 0.1}
                              << QList<double>{0.9 * qt, 0, 0.1 * qt};
        // beta = 0.2, gamma = 0.4: (1 - beta) Qt, beta (1 - gamma) Qt / 2, beta gamma Qt.
        QTest::newRow("MGL") << int(M::Mgl) << QList<double>{0, 0, 0.2, 0.4}
                             << QList<double>{0.8 * qt, 0.2 * 0.6 * qt / 2, 0.2 * 0.4 * qt};
        // Only beta: the pairs take all that is not independent, no triple.
        QTest::newRow("MGL up to 2")
            << int(M::Mgl) << QList<double>{0, 0, 0.2} << QList<double>{0.8 * qt, 0.2 * qt / 2};
        const double at = 0.9 + 2 * 0.07 + 3 * 0.03;
        QTest::newRow("alpha") << int(M::AlphaFactor) << QList<double>{0, 0.9, 0.07, 0.03}
                               << QList<double>{0.9 / at * qt, 2 * 0.07 / 2 / at * qt,
                                                3 * 0.03 / at * qt};
        QTest::newRow("phi") << int(M::PhiFactor) << QList<double>{0, 0.9, 0.07, 0.03}
                             << QList<double>{0.9 * qt, 0.07 * qt, 0.03 * qt};
    }

    void probabilities()
    {
        QFETCH(int, model);
        QFETCH(QList<double>, factors);
        QFETCH(QList<double>, expected);
        const MefCcfGroup g = group(MefCcfGroup::Model(model), "model");
        const std::vector<double> q = ccf_models::probabilities(
            g, 3, 0.01, std::vector<double>(factors.begin(), factors.end()));
        for (int k = 1; k <= int(expected.size()); ++k)
            QVERIFY2(std::fabs(q[std::size_t(k)] - expected[k - 1]) < 1e-17,
                     qPrintable(QStringLiteral("Q_%1 = %2, expected %3")
                                    .arg(k)
                                    .arg(q[std::size_t(k)], 0, 'g', 17)
                                    .arg(expected[k - 1], 0, 'g', 17)));
        // MGL and alpha-factor split each member's total: sum_k C(n-1, k-1) Q_k = Q_t.
        if (MefCcfGroup::Model(model) == MefCcfGroup::Model::Mgl ||
            MefCcfGroup::Model(model) == MefCcfGroup::Model::AlphaFactor) {
            const double total = q[1] + 2 * q[2] + (q.size() > 3 ? q[3] : 0);
            QVERIFY(std::fabs(total - 0.01) < 1e-17);
        }
    }

    void orders()
    {
        using M = MefCcfGroup::Model;
        QCOMPARE(ccf_models::orders(M::BetaFactor, 4, 4), (std::vector<int>{1, 4}));
        QCOMPARE(ccf_models::orders(M::Mgl, 4, 3), (std::vector<int>{1, 2, 3}));
        QCOMPARE(ccf_models::orders(M::AlphaFactor, 4, 2), (std::vector<int>{1, 2}));
    }

    // A group of three under a vote of two: each member an or-gate over the events of the
    // sets that hold it, and the top by enumeration of the seven independent events.
    void expansion()
    {
        const QByteArray model =
            groupModel("MGL",
                       "<factors><factor level=\"2\"><float value=\"0.2\"/></factor>"
                       "<factor level=\"3\"><float value=\"0.4\"/></factor></factors>",
                       "<atleast min=\"2\"><basic-event name=\"A\"/><basic-event name=\"B\"/>"
                       "<basic-event name=\"C\"/></atleast>");
        MefOptions options;
        options.ccf = true;
        const MefTranslation translation = MefTranslator::translate({{"m.xml", model}}, options);
        const QJsonObject document = QJsonDocument::fromJson(translation.document).object();
        const QJsonArray nodes = document.value("nodes").toArray();
        const QJsonArray edges = document.value("edges").toArray();
        const QStringList sets{"[A]", "[B]", "[C]", "[A B]", "[A C]", "[B C]", "[A B C]"};
        const double q[] = {0.008, 0.0006, 0.0008};
        for (const QString &set : sets) {
            const QJsonObject node = nodeOf(nodes, set);
            QCOMPARE(node.value("type").toString(), QStringLiteral("basic-event"));
            const int order = int(set.count(' ')) + 1;
            QVERIFY(std::fabs(node.value("data").toObject().value("unavailability").toDouble() -
                              q[order - 1]) < 1e-17);
            QCOMPARE(translation.ccfEvents.value(set).order, order);
            QCOMPARE(translation.ccfEvents.value(set).groupSize, 3);
            QCOMPARE(translation.ccfEvents.value(set).group, QStringLiteral("pumps"));
        }
        QCOMPARE(nodeOf(nodes, "A").value("type").toString(), QStringLiteral("or-gate"));
        QCOMPARE(childrenOf(edges, "A"), (QStringList{"[A B C]", "[A B]", "[A C]", "[A]"}));
        QCOMPARE(childrenOf(edges, "B"), (QStringList{"[A B C]", "[A B]", "[B C]", "[B]"}));
        QCOMPARE(translation.ccfGroups, 1);
        QCOMPARE(translation.basicEvents, 3);

        // Enumerate the seven events: members fail by their sets, two of three fail the top.
        double expected = 0;
        for (int mask = 0; mask < 128; ++mask) {
            double weight = 1;
            bool failed[3] = {false, false, false};
            for (int e = 0; e < 7; ++e) {
                const bool on = (mask >> e) & 1;
                const QString &set = sets[e];
                const double p = q[set.count(' ')];
                weight *= on ? p : 1 - p;
                if (on)
                    for (int m = 0; m < 3; ++m)
                        failed[m] = failed[m] || set.contains(QChar(u'A' + m));
            }
            if (int(failed[0]) + int(failed[1]) + int(failed[2]) >= 2)
                expected += weight;
        }
        const QVariantMap result = analyzeDocument(translation.document);
        QVERIFY(std::fabs(listedProbability(result, "top") - expected) < 1e-15);
    }

    // Without expansion each member is a basic event of the group's total probability.
    void notExpanded()
    {
        const QByteArray model =
            groupModel("beta-factor", "<factor level=\"3\"><float value=\"0.1\"/></factor>",
                       "<or><basic-event name=\"A\"/><basic-event name=\"B\"/></or>");
        const MefTranslation translation = MefTranslator::translate({{"m.xml", model}}, {});
        QCOMPARE(documentProbability(translation.document, "A"), 0.01);
        QVERIFY(translation.ccfEvents.isEmpty());
        const QVariantMap result = analyzeDocument(translation.document);
        QVERIFY(std::fabs(listedProbability(result, "top") - (1 - 0.99 * 0.99)) < 1e-15);
    }
};

QTEST_GUILESS_MAIN(tst_CcfModels)
#include "tst_ccfmodels.moc"
