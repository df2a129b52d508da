#include "interop/MefEvaluator.h"

#include "interop/MefError.h"
#include "interop/RandomDeviates.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using Op = MefExpression::Op;

[[noreturn]] void invalid(const MefExpression &expression, const QString &what)
{
    throw MefError(
        QStringLiteral("%1: <%2> %3").arg(expression.where.text(), expression.tag, what));
}

// The standard normal quantile of a confidence level; levels repeat from draw to draw.
double levelQuantile(double level)
{
    static double lastLevel = qQNaN(), lastQuantile = qQNaN();
    if (level != lastLevel) {
        lastQuantile = RandomDeviates::normalQuantile(level);
        lastLevel = level;
    }
    return lastQuantile;
}

// A log-normal deviate's mu and sigma: from its mean, error factor and level (three
// arguments), or given (two).
std::pair<double, double> logNormalParameters(const MefExpression &expression, const double *a,
                                              std::size_t count)
{
    if (count == 2) {
        if (a[1] < 0)
            invalid(expression, QStringLiteral("needs a standard deviation >= 0"));
        return {a[0], a[1]};
    }
    if (!(a[0] > 0))
        invalid(expression, QStringLiteral("needs a mean > 0"));
    if (!(a[1] >= 1))
        invalid(expression, QStringLiteral("needs an error factor >= 1"));
    if (!(a[2] > 0 && a[2] < 1))
        invalid(expression, QStringLiteral("needs a confidence level between 0 and 1"));
    const double sigma = std::log(a[1]) / levelQuantile(a[2]);
    return {std::log(a[0]) - sigma * sigma / 2, sigma};
}

// The histogram's boundaries and weights, checked.
void histogramBins(const MefExpression &expression, const double *a, std::size_t count,
                   std::vector<double> &bounds, std::vector<double> &weights)
{
    bounds.assign(1, a[0]);
    weights.clear();
    double total = 0;
    for (std::size_t i = 1; i + 1 < count; i += 2) {
        if (!(a[i] > bounds.back()))
            invalid(expression, QStringLiteral("needs boundaries that grow from bin to bin"));
        if (!(a[i + 1] >= 0))
            invalid(expression, QStringLiteral("needs weights >= 0"));
        bounds.push_back(a[i]);
        weights.push_back(a[i + 1]);
        total += a[i + 1];
    }
    if (!(total > 0))
        invalid(expression, QStringLiteral("needs a bin of weight > 0"));
}

// Checks a deviate's arguments (all models alike, with or without draws).
void checkDeviate(const MefExpression &expression, const double *a, std::size_t count)
{
    switch (expression.op) {
    case Op::Uniform:
        if (a[1] < a[0])
            invalid(expression, QStringLiteral("needs a maximum >= its minimum"));
        break;
    case Op::Normal:
        if (a[1] < 0)
            invalid(expression, QStringLiteral("needs a standard deviation >= 0"));
        break;
    case Op::LogNormal:
        logNormalParameters(expression, a, count);
        break;
    case Op::Gamma:
        if (!(a[0] > 0 && a[1] > 0))
            invalid(expression, QStringLiteral("needs a shape > 0 and a scale > 0"));
        break;
    case Op::Beta:
        if (!(a[0] > 0 && a[1] > 0))
            invalid(expression, QStringLiteral("needs alpha > 0 and beta > 0"));
        break;
    default:
        break;
    }
}

// P(failed at t) of a component tested every tau hours from theta on, failing at rate
// lambda. Four arguments (lambda, tau, theta, t): a test finds a failure and renews the
// component at once. Five (lambda, mu, tau, theta, t): a failure found is repaired at rate
// mu, unavailable meanwhile, and the component may fail again after the repair. A failure
// stays hidden until the next test, and at a test's instant the component is as it was just
// before the test. With five arguments the probability r of being under repair just after
// the k-th test follows r' = A + b r (A: failure within one interval of a component that
// works at its start, b the difference of the two starts' chances of working at its end), a
// geometric sequence summed in closed form, so that any number of tests costs the same.
double periodicTest(const MefExpression &expression, const double *a, std::size_t count)
{
    const bool repair = count == 5;
    const double lambda = a[0], mu = repair ? a[1] : 0;
    const double tau = a[count - 3], theta = a[count - 2], t = a[count - 1];
    if (!(lambda >= 0 && mu >= 0 && tau > 0 && theta >= 0 && t >= 0))
        invalid(expression, QStringLiteral("needs rates, first test and time >= 0 and a test "
                                           "interval > 0"));
    // 1 - exp(-x), exact for small x.
    const auto failed = [](double x) { return -std::expm1(-x); };
    if (t <= theta)
        return failed(lambda * t);
    // Time since the last test, in (0, tau], and the tests after the first before it.
    double since = std::fmod(t - theta, tau);
    if (since == 0)
        since = tau;
    if (!repair)
        return failed(lambda * since);
    const double tests = std::round((t - theta - since) / tau);
    // P(working s hours after a test that found it failed): repaired at some u <= s, then
    // no failure until s: mu exp(-lambda s) (1 - exp(-(mu - lambda) s)) / (mu - lambda).
    const auto repaired = [&](double s) {
        const double d = mu - lambda;
        return mu * std::exp(-lambda * s) * (d == 0 ? s : failed(d * s) / d);
    };
    const double once = failed(lambda * tau), b = std::exp(-lambda * tau) - repaired(tau);
    const double first = failed(lambda * theta);
    double r = first;
    if (tests > 0 && 1 - b > 0) {
        const double power = std::pow(b, tests);
        r = power * first + once * (1 - power) / (1 - b);
    }
    return (1 - r) * failed(lambda * since) + r * (1 - repaired(since));
}

} // namespace

MefEvaluator::MefEvaluator(ParameterLookup lookup, double missionTime)
    : m_lookup(std::move(lookup)), m_missionTime(missionTime)
{
}

void MefEvaluator::newRound(double missionTime, RandomDeviates *deviates)
{
    m_missionTime = missionTime;
    m_deviates = deviates;
    m_values.clear();
}

double MefEvaluator::value(const MefExpression &expression)
{
    double result;
    switch (expression.op) {
    case Op::Constant:
        result = expression.number;
        break;
    case Op::MissionTime:
        result = m_missionTime;
        break;
    case Op::Parameter:
        return parameterValue(expression);
    default: {
        const std::size_t base = m_arguments.size();
        for (const MefExpression &arg : expression.args) {
            const double v = value(arg);
            m_arguments.push_back(v);
        }
        const double *args = m_arguments.data() + base;
        const std::size_t count = expression.args.size();
        try {
            result = expression.isDeviate() && m_deviates ? draw(expression, args, count)
                                                          : compute(expression, args, count);
        } catch (...) {
            m_arguments.resize(base);
            throw;
        }
        m_arguments.resize(base);
    }
    }
    if (!std::isfinite(result))
        throw MefError(QStringLiteral("%1: <%2> does not give a finite number")
                           .arg(expression.where.text(), expression.tag));
    return result;
}

double MefEvaluator::parameterValue(const MefExpression &reference)
{
    auto resolved = m_references.constFind(&reference);
    if (resolved == m_references.cend())
        resolved = m_references.insert(&reference, &m_lookup(reference));
    const MefParameter &parameter = **resolved;
    const auto known = m_values.constFind(&parameter);
    if (known != m_values.cend())
        return *known;
    if (m_evaluating.contains(&parameter)) {
        QStringList chain;
        for (qsizetype i = m_evaluating.indexOf(&parameter); i < m_evaluating.size(); ++i)
            chain << m_evaluating[i]->key();
        chain << parameter.key();
        m_evaluating.clear();
        throw MefError(
            QStringLiteral("%1: parameter \"%2\" depends on itself: %3")
                .arg(parameter.where.text(), parameter.key(), chain.join(QLatin1String(" -> "))));
    }
    m_evaluating.append(&parameter);
    double result;
    try {
        result = value(parameter.expression);
    } catch (...) {
        m_evaluating.clear();
        throw;
    }
    m_evaluating.removeLast();
    m_values.insert(&parameter, result);
    return result;
}

double MefEvaluator::draw(const MefExpression &expression, const double *a, std::size_t count) const
{
    checkDeviate(expression, a, count);
    RandomDeviates &random = *m_deviates;
    switch (expression.op) {
    case Op::Uniform:
        return random.uniform(a[0], a[1]);
    case Op::Normal:
        return random.normal(a[0], a[1]);
    case Op::LogNormal: {
        const auto [mu, sigma] = logNormalParameters(expression, a, count);
        return random.logNormal(mu, sigma);
    }
    case Op::Gamma:
        return random.gamma(a[0], a[1]);
    case Op::Beta:
        return random.beta(a[0], a[1]);
    case Op::Histogram: {
        std::vector<double> bounds, weights;
        histogramBins(expression, a, count, bounds, weights);
        return random.histogram(bounds, weights);
    }
    default:
        return compute(expression, a, count);
    }
}

double MefEvaluator::compute(const MefExpression &expression, const double *a,
                             std::size_t count) const
{
    const auto fold = [&](auto operation) {
        double result = a[0];
        for (std::size_t i = 1; i < count; ++i)
            result = operation(result, a[i]);
        return result;
    };
    switch (expression.op) {
    case Op::Neg:
        return -a[0];
    case Op::Abs:
        return std::fabs(a[0]);
    case Op::Exp:
        return std::exp(a[0]);
    case Op::Log:
        return std::log(a[0]);
    case Op::Log10:
        return std::log10(a[0]);
    case Op::Sqrt:
        return std::sqrt(a[0]);
    case Op::Floor:
        return std::floor(a[0]);
    case Op::Ceil:
        return std::ceil(a[0]);
    case Op::Sin:
        return std::sin(a[0]);
    case Op::Cos:
        return std::cos(a[0]);
    case Op::Tan:
        return std::tan(a[0]);
    case Op::Asin:
        return std::asin(a[0]);
    case Op::Acos:
        return std::acos(a[0]);
    case Op::Atan:
        return std::atan(a[0]);
    case Op::Sinh:
        return std::sinh(a[0]);
    case Op::Cosh:
        return std::cosh(a[0]);
    case Op::Tanh:
        return std::tanh(a[0]);
    case Op::Not:
        return a[0] == 0 ? 1 : 0;
    case Op::Add:
        return fold(std::plus<double>());
    case Op::Sub:
        return fold(std::minus<double>());
    case Op::Mul:
        return fold(std::multiplies<double>());
    case Op::Div:
        for (std::size_t i = 1; i < count; ++i)
            if (a[i] == 0)
                throw MefError(QStringLiteral("%1: <div> by zero").arg(expression.where.text()));
        return fold(std::divides<double>());
    case Op::Min:
        return *std::min_element(a, a + count);
    case Op::Max:
        return *std::max_element(a, a + count);
    case Op::Mean:
        return fold(std::plus<double>()) / double(count);
    case Op::And:
        return std::all_of(a, a + count, [](double x) { return x != 0; }) ? 1 : 0;
    case Op::Or:
        return std::any_of(a, a + count, [](double x) { return x != 0; }) ? 1 : 0;
    case Op::Pow:
        return std::pow(a[0], a[1]);
    case Op::Mod:
        if (a[1] == 0)
            throw MefError(QStringLiteral("%1: <mod> by zero").arg(expression.where.text()));
        return std::fmod(a[0], a[1]);
    case Op::Eq:
        return a[0] == a[1] ? 1 : 0;
    case Op::Df:
        return a[0] != a[1] ? 1 : 0;
    case Op::Lt:
        return a[0] < a[1] ? 1 : 0;
    case Op::Gt:
        return a[0] > a[1] ? 1 : 0;
    case Op::Leq:
        return a[0] <= a[1] ? 1 : 0;
    case Op::Geq:
        return a[0] >= a[1] ? 1 : 0;
    case Op::Ite:
        return a[0] != 0 ? a[1] : a[2];
    case Op::Exponential: // failure rate, time
        return 1 - std::exp(-a[0] * a[1]);
    case Op::Glm: { // demand probability, failure rate, repair rate, time
        const double gamma = a[0], lambda = a[1], mu = a[2], t = a[3];
        const double r = lambda + mu;
        if (r == 0)
            throw MefError(QStringLiteral("%1: <GLM> with failure rate + repair rate = 0")
                               .arg(expression.where.text()));
        return (lambda - (lambda - gamma * r) * std::exp(-r * t)) / r;
    }
    case Op::Weibull: // scale, shape, time shift, time
        if (a[0] <= 0)
            throw MefError(QStringLiteral("%1: <Weibull> needs a positive scale")
                               .arg(expression.where.text()));
        return 1 - std::exp(-std::pow(std::max(0.0, a[3] - a[2]) / a[0], a[1]));
    case Op::PeriodicTest:
        return periodicTest(expression, a, count);
    // The deviates by their means.
    case Op::Uniform: // min, max
        checkDeviate(expression, a, count);
        return (a[0] + a[1]) / 2;
    case Op::Normal: // mean, standard deviation
        checkDeviate(expression, a, count);
        return a[0];
    case Op::LogNormal: {
        if (count == 3) {
            checkDeviate(expression, a, count);
            return a[0];
        }
        const auto [mu, sigma] = logNormalParameters(expression, a, count);
        return std::exp(mu + sigma * sigma / 2);
    }
    case Op::Gamma: // shape k, scale theta
        checkDeviate(expression, a, count);
        return a[0] * a[1];
    case Op::Beta: // alpha, beta
        checkDeviate(expression, a, count);
        return a[0] / (a[0] + a[1]);
    case Op::Histogram: {
        std::vector<double> bounds, weights;
        histogramBins(expression, a, count, bounds, weights);
        double total = 0, weighted = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            total += weights[i];
            weighted += weights[i] * (bounds[i] + bounds[i + 1]) / 2;
        }
        return weighted / total;
    }
    case Op::Constant:
    case Op::Parameter:
    case Op::MissionTime:
        break;
    }
    throw MefError(QStringLiteral("%1: unsupported expression <%2>: this analysis cannot "
                                  "represent it")
                       .arg(expression.where.text(), expression.tag));
}
