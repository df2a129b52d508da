// The deviates of the uncertainty analysis against their distributions: the sample mean
// and variance of each, with a fixed seed, within a few standard errors of the exact
// moments; the histogram's draws stay in their bins at their weights; the same seed gives
// the same sequence; the normal quantile against known values.
#include "interop/RandomDeviates.h"

#include <QtTest>

#include <cmath>
#include <functional>

namespace {

struct Moments
{
    double mean;
    double variance;
};

Moments sample(const std::function<double()> &draw, int n)
{
    double sum = 0, squares = 0;
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double &x : values) {
        x = draw();
        sum += x;
    }
    const double mean = sum / n;
    for (double x : values)
        squares += (x - mean) * (x - mean);
    return {mean, squares / (n - 1)};
}

} // namespace

class tst_RandomDeviates : public QObject
{
    Q_OBJECT

private slots:
    void moments_data()
    {
        QTest::addColumn<QString>("distribution");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("variance");
        QTest::addColumn<double>("fourth"); // E[(X - mean)^4], for the variance's error
        QTest::newRow("uniform") << "uniform 2 5" << 3.5 << 0.75 << std::pow(3.0, 4) / 80;
        QTest::newRow("normal") << "normal 1 2" << 1.0 << 4.0 << 3 * 16.0;
        const double s2 = 0.5 * 0.5;
        QTest::newRow("log-normal")
            << "lognormal -1 0.5" << std::exp(-1 + s2 / 2) << (std::exp(s2) - 1) * std::exp(-2 + s2)
            << std::pow(std::exp(-1 + s2 / 2), 4) *
                   (std::exp(6 * s2) - 4 * std::exp(3 * s2) + 6 * std::exp(s2) - 3);
        QTest::newRow("gamma, shape above one")
            << "gamma 2.5 0.2" << 0.5 << 2.5 * 0.04 << 3 * 2.5 * (2.5 + 2) * std::pow(0.2, 4);
        QTest::newRow("gamma, shape below one")
            << "gamma 0.3 2" << 0.6 << 0.3 * 4 << 3 * 0.3 * (0.3 + 2) * 16.0;
        // Beta(2, 8): mean 0.2, variance 16 / (100 * 11).
        QTest::newRow("beta") << "beta 2 8" << 0.2 << 16.0 / 1100 << 0.001;
        // Bins [0, 1) of weight 1 and [1, 3) of weight 3: a mixture of two uniforms.
        const double m = 0.25 * 0.5 + 0.75 * 2;
        const double second = 0.25 * (1.0 / 3) + 0.75 * (13.0 / 3);
        QTest::newRow("histogram") << "histogram" << m << second - m * m << 2.0;
    }

    void moments()
    {
        QFETCH(QString, distribution);
        QFETCH(double, mean);
        QFETCH(double, variance);
        QFETCH(double, fourth);
        RandomDeviates random(12345);
        const QStringList words = distribution.split(' ');
        const double a = words.value(1).toDouble(), b = words.value(2).toDouble();
        std::function<double()> draw;
        if (words[0] == "uniform")
            draw = [&] { return random.uniform(a, b); };
        else if (words[0] == "normal")
            draw = [&] { return random.normal(a, b); };
        else if (words[0] == "lognormal")
            draw = [&] { return random.logNormal(a, b); };
        else if (words[0] == "gamma")
            draw = [&] { return random.gamma(a, b); };
        else if (words[0] == "beta")
            draw = [&] { return random.beta(a, b); };
        else
            draw = [&] { return random.histogram({0, 1, 3}, {1, 3}); };
        const int n = 200000;
        const Moments m = sample(draw, n);
        // Five standard errors of the mean and of the variance.
        QVERIFY2(std::fabs(m.mean - mean) < 5 * std::sqrt(variance / n),
                 qPrintable(QStringLiteral("mean %1, expected %2").arg(m.mean).arg(mean)));
        QVERIFY2(
            std::fabs(m.variance - variance) <
                5 * std::sqrt(std::max(fourth - variance * variance, 0.0) / n) + 1e-12,
            qPrintable(QStringLiteral("variance %1, expected %2").arg(m.variance).arg(variance)));
    }

    void histogramBins()
    {
        RandomDeviates random(7);
        int counts[3] = {0, 0, 0};
        for (int i = 0; i < 40000; ++i) {
            const double x = random.histogram({0, 1, 2, 4}, {1, 0, 3});
            QVERIFY(x >= 0 && x < 4);
            ++counts[x < 1 ? 0 : x < 2 ? 1 : 2];
        }
        QCOMPARE(counts[1], 0); // a bin of weight 0 is never drawn
        QVERIFY(std::abs(counts[0] - 10000) < 500);
    }

    void sameSeedSameSequence()
    {
        RandomDeviates first(99), second(99), other(100);
        bool differs = false;
        for (int i = 0; i < 1000; ++i) {
            const double x = first.gamma(0.7, 1), y = second.gamma(0.7, 1);
            QCOMPARE(x, y);
            differs = differs || other.gamma(0.7, 1) != x;
        }
        QVERIFY(differs);
    }

    void normalQuantile_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("z");
        QTest::newRow("median") << 0.5 << 0.0;
        QTest::newRow("95 %") << 0.95 << 1.6448536269514722;
        QTest::newRow("97.5 %") << 0.975 << 1.959963984540054;
        QTest::newRow("1 %") << 0.01 << -2.3263478740408408;
        QTest::newRow("far tail") << 1e-10 << -6.3613409024040557;
    }

    void normalQuantile()
    {
        QFETCH(double, p);
        QFETCH(double, z);
        QVERIFY(std::fabs(RandomDeviates::normalQuantile(p) - z) <=
                1e-14 * std::max(1.0, std::fabs(z)));
    }
};

QTEST_GUILESS_MAIN(tst_RandomDeviates)
#include "tst_randomdeviates.moc"
