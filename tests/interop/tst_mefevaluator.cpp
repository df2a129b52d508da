// Point values of basic-event expressions against their closed forms, and the faulty
// expressions with the place they name.
#include "MefFixtures.h"

#include <QtTest>

#include <cmath>

namespace {

// A model whose top passes on basic event "x" with the given expression; parameter
// "rate2" is used before its definition and depends on "lambda".
QByteArray expressionModel(const QByteArray &expression)
{
    return faultTree("<define-gate name=\"top\"><basic-event name=\"x\"/></define-gate>\n"
                     "<define-basic-event name=\"x\">\n" +
                         expression + "\n</define-basic-event>",
                     "<define-parameter name=\"rate2\"><mul><parameter name=\"lambda\"/>"
                     "<int value=\"2\"/></mul></define-parameter>\n"
                     "<define-parameter name=\"lambda\" unit=\"hours-1\">"
                     "<float value=\"1e-4\"/></define-parameter>");
}

QByteArray f(double value)
{
    // Seventeen significant digits bring a double back unchanged when the text is parsed, so the
    // expected values can be computed from the same C++ constants.
    return "<float value=\"" + QByteArray::number(value, 'g', 17) + "\"/>";
}

} // namespace

// Both tests wrap a row's expression with expressionModel(). values() reads the number that the
// translation stored for "x", failures() the text of the error, so neither runs the analysis of
// the tree.
class tst_MefEvaluator : public QObject
{
    Q_OBJECT

private slots:
    // The mission time matters only to rows that use <system-mission-time/>; the others carry 8760
    // as a filler.
    void values_data()
    {
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<double>("missionTime");
        QTest::addColumn<double>("expected");
        QTest::newRow("float") << f(0.25) << 8760.0 << 0.25;
        QTest::newRow("int") << QByteArray("<int value=\"1\"/>") << 8760.0 << 1.0;
        QTest::newRow("bool") << QByteArray("<bool value=\"false\"/>") << 8760.0 << 0.0;
        QTest::newRow("parameter") << QByteArray("<parameter name=\"lambda\"/>") << 8760.0 << 1e-4;
        // Gives 2 * 1e-4. The definition of "rate2" comes before that of "lambda", so evaluation
        // must not depend on the order of definitions.
        QTest::newRow("parameter defined after use")
            << QByteArray("<parameter name=\"rate2\"/>") << 8760.0 << 2e-4;
        QTest::newRow("mission time")
            << "<div><system-mission-time/>" + f(1e5) + "</div>" << 1000.0 << 0.01;
        QTest::newRow("exponential, default mission time")
            << QByteArray("<exponential><parameter name=\"lambda\"/><system-mission-time/>"
                          "</exponential>")
            << 8760.0 << 1 - std::exp(-1e-4 * 8760);
        QTest::newRow("exponential, other mission time")
            << QByteArray("<exponential><parameter name=\"rate2\"/><system-mission-time/>"
                          "</exponential>")
            << 100.0 << 1 - std::exp(-2e-4 * 100);
        {
            // Arguments are gamma, lambda, mu and time. The closed form starts at gamma for t = 0
            // and tends to lambda / r; here r = 0.101 and the result is about 0.0099.
            const double gamma = 0.01, lambda = 1e-3, mu = 0.1, t = 50, r = lambda + mu;
            QTest::newRow("GLM") << "<GLM>" + f(gamma) + f(lambda) + f(mu) +
                                        "<system-mission-time/></GLM>"
                                 << t << (lambda - (lambda - gamma * r) * std::exp(-r * t)) / r;
        }
        // Scale 1000, shape 2, shift 100: ((600 - 100) / 1000)^2 = 0.25 is the exponent.
        QTest::newRow("Weibull") << "<Weibull>" + f(1000) + f(2) + f(100) +
                                        "<system-mission-time/></Weibull>"
                                 << 600.0 << 1 - std::exp(-0.25);
        // With the shift at 700 the base is -0.1, and its square would give a small positive
        // probability. Times before the shift therefore have to give 0 on their own.
        QTest::newRow("Weibull before its shift")
            << "<Weibull>" + f(1000) + f(2) + f(700) + "<system-mission-time/></Weibull>" << 600.0
            << 0.0;
        // Tested every 100 h from 50 h on, renewed by each test: before the first test the
        // time since the start counts, then the time since the last test, which at a test's
        // instant is the whole interval.
        const QByteArray periodic =
            "<periodic-test>" + f(1e-3) + f(100) + f(50) + "<system-mission-time/></periodic-test>";
        // Tests fall at 50, 150, 250 and so on. At 30 h the exposure is 30 h, at 275 h it is 25 h
        // since the test at 250, and at 150 h it is the full 100 h.
        QTest::newRow("periodic test before the first test")
            << periodic << 30.0 << -std::expm1(-0.03);
        QTest::newRow("periodic test between tests") << periodic << 275.0 << -std::expm1(-0.025);
        QTest::newRow("periodic test at a test") << periodic << 150.0 << -std::expm1(-0.1);
        // Repaired at rate mu once found failed, here in the first interval after the first
        // test: failed at it (r = 1 - exp(-50 lambda)) and not yet repaired or repaired and
        // failed again, or working at it and failed since.
        {
            // The extra second argument is the repair rate. The time s = 75 - 50 = 25 h counts
            // from the first test, and r, about 0.049, is the chance of having failed by then.
            const double lambda = 1e-3, mu = 0.02, s = 25, r = 1 - std::exp(-50 * lambda);
            // Chance that a component found failed at the test has been repaired within s and has
            // not failed again. The form divides by mu - lambda, so the two rates must differ.
            const double working = mu / (mu - lambda) * (std::exp(-lambda * s) - std::exp(-mu * s));
            QTest::newRow("periodic test with repairs")
                << "<periodic-test>" + f(lambda) + f(mu) + f(100) + f(50) +
                       "<system-mission-time/></periodic-test>"
                << 75.0 << (1 - r) * (1 - std::exp(-lambda * s)) + r * (1 - working);
        }
        QTest::newRow("add, neg, mul") << "<add>" + f(0.1) + "<neg>" + f(0.02) + "</neg><mul>" +
                                              f(0.5) + f(0.1) + "</mul></add>"
                                       << 8760.0 << 0.1 - 0.02 + 0.05;
        // Left to right, 1 / 4 / 5 is 0.05, where grouping from the right would give 1.25.
        // Likewise 0.5 - 0.1 - 0.05 is 0.35 and not 0.45.
        QTest::newRow("sub and div left to right")
            << "<sub>" + f(0.5) + f(0.1) + "<div>" + f(1) + f(4) + f(5) + "</div></sub>" << 8760.0
            << 0.5 - 0.1 - 0.05;
        // exp(log 0.3) is 0.3 and sqrt 4 is 2, so the power is 0.3^2 = 0.09.
        QTest::newRow("pow, exp, log, sqrt")
            << "<pow><exp><log>" + f(0.3) + "</log></exp><sqrt>" + f(4) + "</sqrt></pow>" << 8760.0
            << 0.09;
        // The smaller of the first pair is 0.1 and the larger of the second 0.5; their mean is
        // 0.3.
        QTest::newRow("min, max, mean")
            << "<mean><min>" + f(0.1) + f(0.3) + "</min><max>" + f(0.2) + f(0.5) + "</max></mean>"
            << 8760.0 << 0.3;
        QTest::newRow("ite on a comparison")
            << "<ite><lt>" + f(1) + f(2) + "</lt>" + f(0.1) + f(0.2) + "</ite>" << 8760.0 << 0.1;
        // A deviate stands for its mean as a point value, here (0.1 + 0.3) / 2. The deviate rows
        // below follow the same rule, so the spread of the normal deviate leaves 0.1 unchanged.
        QTest::newRow("uniform deviate")
            << "<uniform-deviate>" + f(0.1) + f(0.3) + "</uniform-deviate>" << 8760.0 << 0.2;
        QTest::newRow("normal deviate")
            << "<normal-deviate>" + f(0.1) + f(0.01) + "</normal-deviate>" << 8760.0 << 0.1;
        // With three arguments the first is already the mean, so the error factor and level do not
        // move the value: the rate stays 2e-5.
        QTest::newRow("lognormal deviate, mean and error factor")
            << "<exponential><lognormal-deviate>" + f(2e-5) + f(3) + f(0.95) +
                   "</lognormal-deviate><system-mission-time/></exponential>"
            << 8760.0 << 1 - std::exp(-2e-5 * 8760);
        // With two arguments they are the mean and deviation of the logarithm. The mean is exp(-5
        // + 0.5^2 / 2), about 0.0076, and not the median exp(-5).
        QTest::newRow("lognormal deviate, log-normal form")
            << "<lognormal-deviate>" + f(-5) + f(0.5) + "</lognormal-deviate>" << 8760.0
            << std::exp(-5 + 0.125);
        // Shape times scale, 2 * 0.05.
        QTest::newRow("gamma deviate")
            << "<gamma-deviate>" + f(2) + f(0.05) + "</gamma-deviate>" << 8760.0 << 0.1;
        // The mean is 1 / (1 + 9).
        QTest::newRow("beta deviate")
            << "<beta-deviate>" + f(1) + f(9) + "</beta-deviate>" << 8760.0 << 0.1;
        // Bins [0, 0.1) of weight 1 and [0.1, 0.4) of weight 3: (0.05 + 3 * 0.25) / 4.
        QTest::newRow("histogram") << "<histogram>" + f(0) + "<bin>" + f(0.1) + f(1) +
                                          "</bin><bin>" + f(0.4) + f(3) + "</bin></histogram>"
                                   << 8760.0 << 0.2;
    }

    void values()
    {
        QFETCH(QByteArray, expression);
        QFETCH(double, missionTime);
        QFETCH(double, expected);
        MefOptions options;
        options.missionTime = missionTime;
        const MefTranslation translation =
            MefTranslator::translate({{"m.xml", expressionModel(expression)}}, options);
        const double value = documentProbability(translation.document, QStringLiteral("x"));
        // The relative part allows for rounding; the absolute part gives a little room where the
        // expected value is 0, as for "bool", and a relative bound alone would demand equality.
        // The failure text prints all 17 digits.
        QVERIFY2(std::fabs(value - expected) <= 1e-15 + 1e-13 * std::fabs(expected),
                 qPrintable(QString::number(value, 'g', 17)));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<QString>("message");
        // The expression starts on line 6.
        QTest::newRow("unknown parameter")
            << QByteArray("<parameter name=\"mu\"/>")
            << "m.xml:6: <parameter name=\"mu\">: no parameter of that name is defined";
        QTest::newRow("division by zero") << "<div>" + f(1) + f(0) + "</div>"
                                          << "m.xml:6: <div> by zero";
        // The logarithm of 0 is minus infinity, which is refused at the element that produced it.
        QTest::newRow("not finite") << "<log>" + f(0) + "</log>"
                                    << "m.xml:6: <log> does not give a finite number";
        QTest::newRow("lognormal deviate of one argument")
            << "<lognormal-deviate>" + f(1) + "</lognormal-deviate>"
            << "m.xml:6: <lognormal-deviate> takes 2 to 3 arguments, not 1";
        QTest::newRow("histogram without bins")
            << QByteArray("<histogram><float value=\"0\"/></histogram>")
            << "m.xml:6: <histogram> has no <bin>";
        // The first number is the lower boundary 0.5, and the bin's upper boundary 0.1 lies below
        // it.
        QTest::newRow("histogram shrinking")
            << "<histogram>" + f(0.5) + "<bin>" + f(0.1) + f(1) + "</bin></histogram>"
            << "m.xml:6: <histogram> needs boundaries that grow from bin to bin";
        // The mean divides by the sum of the weights, which would be 0 here.
        QTest::newRow("histogram of no weight")
            << "<histogram>" + f(0) + "<bin>" + f(0.1) + f(0) + "</bin></histogram>"
            << "m.xml:6: <histogram> needs a bin of weight > 0";
        QTest::newRow("error factor below 1")
            << "<lognormal-deviate>" + f(0.01) + f(0.5) + f(0.95) + "</lognormal-deviate>"
            << "m.xml:6: <lognormal-deviate> needs an error factor >= 1";
        // The level is a fraction: 95 is refused, not read as a percentage.
        QTest::newRow("level outside (0, 1)")
            << "<lognormal-deviate>" + f(0.01) + f(3) + f(95) + "</lognormal-deviate>"
            << "m.xml:6: <lognormal-deviate> needs a confidence level between 0 and 1";
        QTest::newRow("negative deviation")
            << "<normal-deviate>" + f(0.01) + f(-1) + "</normal-deviate>"
            << "m.xml:6: <normal-deviate> needs a standard deviation >= 0";
        QTest::newRow("gamma of shape 0")
            << "<gamma-deviate>" + f(0) + f(1) + "</gamma-deviate>"
            << "m.xml:6: <gamma-deviate> needs a shape > 0 and a scale > 0";
        QTest::newRow("uniform upside down")
            << "<uniform-deviate>" + f(0.3) + f(0.1) + "</uniform-deviate>"
            << "m.xml:6: <uniform-deviate> needs a maximum >= its minimum";
        QTest::newRow("periodic test without interval")
            << "<periodic-test>" + f(1e-3) + f(0) + f(50) + "<system-mission-time/></periodic-test>"
            << "m.xml:6: <periodic-test> needs rates, first test and time >= 0 and a test "
               "interval > 0";
        // The number must fill the whole attribute; the leading 0.1 is not accepted with text
        // behind it.
        QTest::newRow("not a number") << QByteArray("<float value=\"0.1x\"/>")
                                      << "m.xml:6: <float value=\"0.1x\"> is not a number";
    }

    void failures()
    {
        QFETCH(QByteArray, expression);
        QFETCH(QString, message);
        const QString error = translationError({{"m.xml", expressionModel(expression)}});
        // Only the start is compared, so the error may go on with an explanation or further
        // problems.
        QVERIFY2(error.startsWith(message), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_MefEvaluator)
#include "tst_mefevaluator.moc"
