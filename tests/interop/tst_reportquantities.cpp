// The quantities a report adds on the same diagram, against closed forms: Monte Carlo over
// log-normal deviates (an and of independent log-normals is log-normal), the statistics of
// a sample worked out by hand, the probability over time steps of exponential events, the
// safety integrity figures of curves whose integrals are known; and the report of one seed
// is the same bytes every run.
#include "MefFixtures.h"
#include "ReportReading.h"
#include "ReportSchema.h"
#include "interop/RandomDeviates.h"
#include "interop/ReportBuilder.h"
#include "interop/SampleStatistics.h"
#include "interop/SilFigures.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

#include <cmath>

namespace {

OpenPsaReportData buildReport(const QByteArray &model, ReportSettings settings)
{
    MefOptions options;
    options.missionTime = settings.missionTime.value_or(8760);
    const MefTranslation translation = MefTranslator::translate({{"m.xml", model}}, options);
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    analyzer.keepTop = true;
    const QVariantMap result = analyzer.analyze(QString::fromUtf8(translation.document));
    qInstallMessageHandler(previous);
    settings.top = translation.top;
    settings.missionTime = options.missionTime;
    return ReportBuilder::build(analyzer, result, settings, translation.quantities.get());
}

QByteArray lognormal(const char *name, double mean, double errorFactor)
{
    return "<define-basic-event name=\"" + QByteArray(name) +
           "\"><lognormal-deviate>"
           "<float value=\"" +
           QByteArray::number(mean, 'g', 17) + "\"/><float value=\"" +
           QByteArray::number(errorFactor, 'g', 17) +
           "\"/><float value=\"0.95\"/></lognormal-deviate></define-basic-event>";
}

} // namespace

class tst_ReportQuantities : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    // P(a and b and c) = P(a) P(b) P(c): its logarithm is normal with mu and sigma^2 the sums
    // of the events' (mu_i = ln m_i - sigma_i^2 / 2, sigma_i = ln EF_i / 1.645).
    void andOfLogNormals()
    {
        const QByteArray model =
            faultTree("<define-gate name=\"top\"><and><basic-event name=\"a\"/>"
                      "<basic-event name=\"b\"/><basic-event name=\"c\"/></and></define-gate>",
                      lognormal("a", 1e-3, 3) + lognormal("b", 2e-3, 5) + lognormal("c", 5e-4, 10));
        ReportSettings settings;
        ReportSettings::Uncertainty uncertainty;
        uncertainty.trials = 20000;
        uncertainty.seed = 1;
        settings.uncertainty = uncertainty;
        const OpenPsaReportData report = buildReport(model, settings);
        QVERIFY(report.uncertainty);
        const OpenPsaReportData::Uncertainty &u = *report.uncertainty;
        QCOMPARE(u.trials, 20000);
        QCOMPARE(u.seed, quint64(1));

        const double z = RandomDeviates::normalQuantile(0.95);
        double mu = 0, variance = 0;
        for (const auto &[m, ef] : {std::pair{1e-3, 3.0}, {2e-3, 5.0}, {5e-4, 10.0}}) {
            const double sigma = std::log(ef) / z;
            mu += std::log(m) - sigma * sigma / 2;
            variance += sigma * sigma;
        }
        const double sigma = std::sqrt(variance);
        const double mean = 1e-3 * 2e-3 * 5e-4;
        const double deviation = mean * std::sqrt(std::exp(variance) - 1);
        const double n = 20000;
        // The point value is the product of the means.
        QVERIFY(std::fabs(report.topProbability - mean) < 1e-22);
        // Within four standard errors; the sample's mean is not normal for so skewed a
        // distribution, hence the deviation's looser bound.
        QVERIFY2(std::fabs(u.mean - mean) < 4 * deviation / std::sqrt(n),
                 qPrintable(QStringLiteral("mean %1, expected %2").arg(u.mean).arg(mean)));
        QVERIFY2(std::fabs(std::log(u.standardDeviation / deviation)) < 0.5,
                 qPrintable(QStringLiteral("deviation %1, expected %2")
                                .arg(u.standardDeviation)
                                .arg(deviation)));
        // Quantiles in log space: the standard error of a quantile of a normal sample.
        const auto quantileError = [&](double p) {
            const double density = std::exp(-RandomDeviates::normalQuantile(p) *
                                            RandomDeviates::normalQuantile(p) / 2) /
                                   std::sqrt(2 * M_PI);
            return std::sqrt(p * (1 - p) / n) / density * sigma;
        };
        QCOMPARE(int(u.quantiles.size()), 20);
        for (int i = 1; i < 20; ++i) {
            const double p = i / 20.0;
            const double expected = mu + sigma * RandomDeviates::normalQuantile(p);
            QVERIFY2(std::fabs(std::log(u.quantiles[std::size_t(i - 1)].upper) - expected) <
                         4 * quantileError(p),
                     qPrintable(QStringLiteral("quantile %1").arg(p)));
            QCOMPARE(u.quantiles[std::size_t(i)].lower, u.quantiles[std::size_t(i - 1)].upper);
        }
        // The error factor of a log-normal: exp(1.645 sigma).
        QVERIFY(std::fabs(std::log(u.errorFactor) - z * sigma) <
                4 * (quantileError(0.95) + quantileError(0.5)));
        double fractions = 0;
        for (const OpenPsaReportData::Bin &bin : u.histogram)
            fractions += bin.value;
        QVERIFY(std::fabs(fractions - 1) < 1e-12);
        QCOMPARE(u.histogram.front().lower, u.quantiles.front().lower); // the least value
    }

    // 1, 2, 3, 4 and 10: worked out by hand.
    void statisticsOfASample()
    {
        const OpenPsaReportData::Uncertainty u =
            sample_statistics::summarize({10, 2, 4, 1, 3}, 4, 3);
        QCOMPARE(u.mean, 4.0);
        QCOMPARE(u.standardDeviation, std::sqrt(50.0 / 4)); // squares 9+4+1+0+36
        // Quantiles at 0, 0.25, 0.5, 0.75, 1 interpolate the sorted values 1 2 3 4 10.
        QCOMPARE(u.quantiles.size(), std::size_t(4));
        QCOMPARE(u.quantiles[0].lower, 1.0);
        QCOMPARE(u.quantiles[0].upper, 2.0);
        QCOMPARE(u.quantiles[1].upper, 3.0);
        QCOMPARE(u.quantiles[2].upper, 4.0);
        QCOMPARE(u.quantiles[3].upper, 10.0);
        QCOMPARE(u.quantiles[3].value, 1.0);
        QCOMPARE(u.errorFactor, sample_statistics::quantile({1, 2, 3, 4, 10}, 0.95) / 3);
        // Three bins of width 3 from 1 to 10: {1, 2, 3}, {4}, {10}.
        QCOMPARE(u.histogram.size(), std::size_t(3));
        QCOMPARE(u.histogram[0].value, 0.6);
        QCOMPARE(u.histogram[1].value, 0.2);
        QCOMPARE(u.histogram[2].value, 0.2);
        QCOMPARE(u.histogram[1].lower, 4.0);
        QCOMPARE(u.histogram[2].upper, 10.0);
        const double margin = 1.959963984540054 * std::sqrt(12.5) / std::sqrt(5.0);
        QCOMPARE(u.confidenceLower, std::clamp(4 - margin, 0.0, 1.0));
    }

    // a or b with exponential a and constant b: every step up to the mission time, the last
    // one at the mission time itself.
    void timeSteps()
    {
        const QByteArray model = faultTree(
            "<define-gate name=\"top\"><or><basic-event name=\"a\"/><basic-event name=\"b\"/>"
            "</or></define-gate>",
            "<define-basic-event name=\"a\"><exponential><float value=\"1e-4\"/>"
            "<system-mission-time/></exponential></define-basic-event>"
            "<define-basic-event name=\"b\"><float value=\"0.01\"/></define-basic-event>");
        ReportSettings settings;
        settings.missionTime = 1000;
        settings.timeStep = 300;
        const OpenPsaReportData report = buildReport(model, settings);
        QCOMPARE(report.curve.size(), std::size_t(5));
        const double times[] = {0, 300, 600, 900, 1000};
        for (std::size_t i = 0; i < 5; ++i) {
            QCOMPARE(report.curve[i].time, times[i]);
            const double a = 1 - std::exp(-1e-4 * times[i]);
            QVERIFY(std::fabs(report.curve[i].probability - (1 - (1 - a) * 0.99)) < 1e-15);
        }
        QCOMPARE(report.curve.back().probability, report.topProbability);
    }

    void silFigures_data()
    {
        QTest::addColumn<QList<double>>("probabilities"); // at 0, 100, ..., 1000
        QTest::addColumn<double>("pfd");
        QTest::addColumn<double>("pfh");
        QTest::addColumn<QList<double>>("pfdBands");
        QTest::addColumn<QList<double>>("pfhBands");
        QList<double> constant, linear;
        for (int i = 0; i <= 10; ++i) {
            constant << 0.05;
            linear << 2e-6 * 100 * i;
        }
        // P / t falls from 0.05 / 100 h: the trapezoids of 0, 5e-4, 2.5e-4, ...
        double pfh = 0;
        for (int i = 1; i <= 10; ++i)
            pfh += ((i == 1 ? 0 : 0.05 / (100 * (i - 1))) + 0.05 / (100 * i)) * 100 / 2;
        QTest::newRow("constant") << constant << 0.05 << pfh / 1000
                                  << QList<double>{0, 0, 0, 0, 1, 0} << QList<double>{};
        // P = 2e-6 t: PFD from 0 to 2e-3, on a linear scale half a percent below 1e-5, 4.5 %
        // up to 1e-4, and so on; PFH rises to 2e-6 in the first 100 h, then stays.
        QTest::newRow("linear") << linear << 1e-3 << (1e-6 * 100 + 2e-6 * 900) / 1000
                                << QList<double>{0.005, 0.045, 0.45, 0.5, 0, 0}
                                << QList<double>{0.05 / 1000, 0.45 / 1000,  4.5 / 1000,
                                                 45.0 / 1000, 950.0 / 1000, 0};
    }

    void silFigures()
    {
        QFETCH(QList<double>, probabilities);
        QFETCH(double, pfd);
        QFETCH(double, pfh);
        QFETCH(QList<double>, pfdBands);
        QFETCH(QList<double>, pfhBands);
        std::vector<OpenPsaReportData::Point> curve;
        for (int i = 0; i < int(probabilities.size()); ++i)
            curve.push_back({100.0 * i, probabilities[i]});
        const OpenPsaReportData::Sil sil = sil_figures::of(curve);
        QVERIFY(std::fabs(sil.pfdAverage - pfd) < 1e-15);
        QVERIFY(std::fabs(sil.pfhAverage - pfh) < 1e-18);
        QCOMPARE(sil.pfdBands.size(), std::size_t(6));
        QCOMPARE(sil.pfdBands[4].lower, 0.01);
        QCOMPARE(sil.pfhBands[0].upper, 1e-9);
        for (int i = 0; i < int(pfdBands.size()); ++i)
            QVERIFY2(std::fabs(sil.pfdBands[std::size_t(i)].value - pfdBands[i]) < 1e-12,
                     qPrintable(QStringLiteral("PFD band %1: %2")
                                    .arg(i)
                                    .arg(sil.pfdBands[std::size_t(i)].value)));
        for (int i = 0; i < int(pfhBands.size()); ++i)
            QVERIFY2(std::fabs(sil.pfhBands[std::size_t(i)].value - pfhBands[i]) < 1e-12,
                     qPrintable(QStringLiteral("PFH band %1: %2")
                                    .arg(i)
                                    .arg(sil.pfhBands[std::size_t(i)].value)));
    }

    // One seed, the same report to the byte (its time fixed by SOURCE_DATE_EPOCH); another
    // seed, other figures.
    void sameSeedSameBytes()
    {
        QVERIFY(m_dir.isValid());
        const QString model = m_dir.filePath("model.xml");
        QFile file(model);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(faultTree("<define-gate name=\"top\"><or><basic-event name=\"a\"/>"
                             "<basic-event name=\"b\"/></or></define-gate>",
                             lognormal("a", 0.01, 3) + lognormal("b", 0.02, 2)));
        file.close();
        qputenv("SOURCE_DATE_EPOCH", "1700000000");
        const auto report = [&](const QString &seed) {
            const ToolRun run = runProgram(
                QStringLiteral(QUORVANE_ANALYZE_PATH),
                {"--uncertainty", "--num-trials", "2000", "--seed", seed, "--output", "-", model});
            return run.exitCode == 0 ? run.out : QByteArray();
        };
        const QByteArray first = report("5"), again = report("5"), other = report("6");
        qunsetenv("SOURCE_DATE_EPOCH");
        QVERIFY(!first.isEmpty());
        QCOMPARE(first, again);
        QVERIFY(first.contains("<time>2023-11-14T22:13:20Z</time>"));
        QVERIFY(first != other);
        QVERIFY(first.contains("<seed>5</seed>"));
        QVERIFY_VALID_REPORT(first);
    }
};

QTEST_GUILESS_MAIN(tst_ReportQuantities)
#include "tst_reportquantities.moc"
