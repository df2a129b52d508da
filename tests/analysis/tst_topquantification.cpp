// TopQuantification against enumeration: the probability and both cofactor probabilities of
// every variable of random functions (complement edges everywhere), under ordinary, rare
// and near-certain probabilities; the variables it lists are the function's support; a
// cofactor that is constantly false has probability exactly 0, also where many edges skip
// its level; re-evaluation with other probabilities reuses the same copy; and probabilities
// outside [0, 1] give the enumeration's values too.
#include "FunctionOracle.h"
#include "analysis/TopQuantification.h"

#include <QtTest>

#include <cmath>

namespace {

using function_oracle::Table;

bool close(double actual, long double expected)
{
    if (expected == 0)
        return actual == 0;
    return std::fabs((long double)actual - expected) <= 1e-12L * std::fabs(expected);
}

std::vector<double> randomProbabilities(QRandomGenerator &rng, int n, const QString &regime)
{
    std::vector<double> p;
    for (int i = 0; i < n; ++i) {
        const double u = rng.generateDouble();
        if (regime == QLatin1String("rare"))
            p.push_back(std::pow(10.0, -3 - 9 * u));
        else if (regime == QLatin1String("near one"))
            p.push_back(1 - std::pow(10.0, -3 - 9 * u));
        else
            p.push_back(0.02 + 0.96 * u);
    }
    return p;
}

// Whether f does not change with variable i.
bool independentOf(const Table &table, int n, int i)
{
    for (int m = 0; m < (1 << n); ++m)
        if (table[std::size_t(m)] != table[std::size_t(m ^ (1 << i))])
            return false;
    return true;
}

// Whether f is false wherever variable i has `value`.
bool falseWhen(const Table &table, int n, int i, bool value)
{
    for (int m = 0; m < (1 << n); ++m)
        if ((((m >> i) & 1) != 0) == value && table[std::size_t(m)])
            return false;
    return true;
}

} // namespace

class tst_TopQuantification : public QObject
{
    Q_OBJECT

private slots:
    void randomFunctions_data()
    {
        QTest::addColumn<QString>("regime");
        QTest::addColumn<int>("seed");
        for (const char *regime : {"ordinary", "rare", "near one"})
            for (int seed = 1; seed <= 4; ++seed)
                QTest::addRow("%s %d", regime, seed) << QString::fromLatin1(regime) << seed;
    }

    void randomFunctions()
    {
        QFETCH(QString, regime);
        QFETCH(int, seed);
        QRandomGenerator rng{quint32(seed)};
        qdd::Manager manager;
        manager.addVars(3); // variables of others come first, as in a long-lived manager
        for (int round = 0; round < 40; ++round) {
            const int n = int(rng.bounded(1, function_oracle::kMaxVariables + 1));
            const unsigned first = manager.addVars(unsigned(n));
            const function_oracle::Function f =
                function_oracle::random(manager, first, n, rng, int(rng.bounded(1, 6)));
            const std::vector<double> p = randomProbabilities(rng, n, regime);
            // Every other round in an order other than the variables' own.
            if (round % 2)
                function_oracle::shuffleOrder(manager, rng);

            TopQuantification quantification(f.bdd);
            // The support, in the order of the diagram.
            std::vector<unsigned> support;
            for (unsigned v : manager.order())
                if (v >= first && v < first + unsigned(n) &&
                    !independentOf(f.table, n, int(v - first)))
                    support.push_back(v);
            QCOMPARE(quantification.variables(), support);
            std::vector<double> values;
            for (unsigned v : support)
                values.push_back(p[v - first]);

            const long double top = function_oracle::probability(f.table, p);
            const double value = quantification.probability(values);
            QVERIFY2(close(value, top), qPrintable(QStringLiteral("P = %1, expected %2")
                                                       .arg(value, 0, 'g', 17)
                                                       .arg(double(top), 0, 'g', 17)));
            const auto conditionals = quantification.conditionals(values);
            QCOMPARE(conditionals.size(), support.size());
            for (std::size_t s = 0; s < support.size(); ++s) {
                const int i = int(support[s] - first);
                const long double whenTrue = function_oracle::probability(f.table, p, i, true);
                const long double whenFalse = function_oracle::probability(f.table, p, i, false);
                QVERIFY2(close(conditionals[s].whenTrue, whenTrue),
                         qPrintable(QStringLiteral("round %1, x%2: P(f | x) = %3, expected %4")
                                        .arg(round)
                                        .arg(i)
                                        .arg(conditionals[s].whenTrue, 0, 'g', 17)
                                        .arg(double(whenTrue), 0, 'g', 17)));
                QVERIFY2(close(conditionals[s].whenFalse, whenFalse),
                         qPrintable(QStringLiteral("round %1, x%2: P(f | not x) = %3, expected %4")
                                        .arg(round)
                                        .arg(i)
                                        .arg(conditionals[s].whenFalse, 0, 'g', 17)
                                        .arg(double(whenFalse), 0, 'g', 17)));
                if (falseWhen(f.table, n, i, true))
                    QCOMPARE(conditionals[s].whenTrue, 0.0);
                if (falseWhen(f.table, n, i, false))
                    QCOMPARE(conditionals[s].whenFalse, 0.0);
            }
        }
    }

    // (x0 or x1 or x2 or x3) and x4: the edges from x0, x1, x2 and x3 all skip levels down to
    // x4, so P(f | not x4) sums them up and takes them off again; it stays exactly 0.
    void falseCofactorBelowSkippingEdges()
    {
        qdd::Manager manager;
        const unsigned first = manager.addVars(5);
        const qdd::Bdd f = (manager.bddVar(first) | manager.bddVar(first + 1) |
                            manager.bddVar(first + 2) | manager.bddVar(first + 3)) &
                           manager.bddVar(first + 4);
        TopQuantification quantification(f);
        QRandomGenerator rng(7);
        for (int round = 0; round < 200; ++round) {
            std::vector<double> p;
            for (int i = 0; i < 5; ++i)
                p.push_back(rng.generateDouble());
            const auto conditionals = quantification.conditionals(p);
            QCOMPARE(conditionals[4].whenFalse, 0.0);
            QCOMPARE((!f).isNull(), false);
            // And its complement is certain there.
            TopQuantification complement(!f);
            QCOMPARE(complement.conditionals(p)[4].whenFalse, 1.0);
        }
    }

    // Probabilities outside [0, 1], as an editor document may give them (a whole number, a
    // negative one): the sums run out of the exact range and are rounded instead, still the
    // values of the same multilinear polynomial as the enumeration's.
    void probabilitiesOutsideTheUnitInterval()
    {
        QRandomGenerator rng(11);
        const double odd[] = {-0.5, 1.5, 1e12, -1e15, 1e20, 0.3, 9007199254740991.0};
        qdd::Manager manager;
        for (int round = 0; round < 40; ++round) {
            const int n = int(rng.bounded(1, function_oracle::kMaxVariables + 1));
            const unsigned first = manager.addVars(unsigned(n));
            const function_oracle::Function f =
                function_oracle::random(manager, first, n, rng, int(rng.bounded(1, 6)));
            std::vector<double> p;
            long double scale = 1; // bounds the sum of the terms' magnitudes
            for (int i = 0; i < n; ++i) {
                p.push_back(odd[rng.bounded(int(std::size(odd)))]);
                scale *= std::max(std::fabs((long double)p.back()),
                                  std::fabs(1 - (long double)p.back()));
            }
            TopQuantification quantification(f.bdd);
            std::vector<double> values;
            for (unsigned v : quantification.variables())
                values.push_back(p[v - first]);
            const auto near = [&](double actual, long double expected) {
                return std::fabs((long double)actual - expected) <= 1e-12L * scale;
            };
            QVERIFY(
                near(quantification.probability(values), function_oracle::probability(f.table, p)));
            const auto conditionals = quantification.conditionals(values);
            for (std::size_t s = 0; s < values.size(); ++s) {
                const int i = int(quantification.variables()[s] - first);
                QVERIFY(near(conditionals[s].whenTrue,
                             function_oracle::probability(f.table, p, i, true)));
                QVERIFY(near(conditionals[s].whenFalse,
                             function_oracle::probability(f.table, p, i, false)));
            }
        }
    }

    void constantTop()
    {
        qdd::Manager manager;
        TopQuantification one(manager.bddOne());
        QVERIFY(one.variables().empty());
        QCOMPARE(one.probability({}), 1.0);
        TopQuantification zero(manager.bddZero());
        QCOMPARE(zero.probability({}), 0.0);
        QVERIFY(zero.conditionals({}).empty());
    }
};

QTEST_GUILESS_MAIN(tst_TopQuantification)
#include "tst_topquantification.moc"
