#include "interop/MefEvaluator.h"

#include "interop/MefError.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

double unary(const QString &tag, double x, bool &known)
{
    known = true;
    if (tag == QLatin1String("neg"))
        return -x;
    if (tag == QLatin1String("abs"))
        return std::fabs(x);
    if (tag == QLatin1String("exp"))
        return std::exp(x);
    if (tag == QLatin1String("log"))
        return std::log(x);
    if (tag == QLatin1String("log10"))
        return std::log10(x);
    if (tag == QLatin1String("sqrt"))
        return std::sqrt(x);
    if (tag == QLatin1String("floor"))
        return std::floor(x);
    if (tag == QLatin1String("ceil"))
        return std::ceil(x);
    if (tag == QLatin1String("sin"))
        return std::sin(x);
    if (tag == QLatin1String("cos"))
        return std::cos(x);
    if (tag == QLatin1String("tan"))
        return std::tan(x);
    if (tag == QLatin1String("asin"))
        return std::asin(x);
    if (tag == QLatin1String("acos"))
        return std::acos(x);
    if (tag == QLatin1String("atan"))
        return std::atan(x);
    if (tag == QLatin1String("sinh"))
        return std::sinh(x);
    if (tag == QLatin1String("cosh"))
        return std::cosh(x);
    if (tag == QLatin1String("tanh"))
        return std::tanh(x);
    if (tag == QLatin1String("not"))
        return x == 0 ? 1 : 0;
    known = false;
    return 0;
}

} // namespace

MefEvaluator::MefEvaluator(ParameterLookup lookup, double missionTime)
    : m_lookup(std::move(lookup)), m_missionTime(missionTime)
{
}

double MefEvaluator::value(const MefExpression &expression)
{
    const QString &tag = expression.tag;
    double result;
    if (tag == QLatin1String("float") || tag == QLatin1String("int")) {
        result = expression.value.toDouble();
    } else if (tag == QLatin1String("bool")) {
        result = expression.value == QLatin1String("true") ? 1 : 0;
    } else if (tag == QLatin1String("pi")) {
        result = M_PI;
    } else if (tag == QLatin1String("system-mission-time")) {
        result = m_missionTime;
    } else if (tag == QLatin1String("parameter")) {
        return parameterValue(expression);
    } else {
        std::vector<double> args;
        args.reserve(expression.args.size());
        for (const MefExpression &arg : expression.args)
            args.push_back(value(arg));
        result = compute(expression, args);
    }
    if (!std::isfinite(result))
        throw MefError(QStringLiteral("%1: <%2> does not give a finite number")
                           .arg(expression.where.text(), tag));
    return result;
}

double MefEvaluator::parameterValue(const MefExpression &reference)
{
    const MefParameter &parameter = m_lookup(reference);
    const auto known = m_values.constFind(&parameter);
    if (known != m_values.cend())
        return *known;
    if (m_evaluating.contains(&parameter)) {
        QStringList chain;
        for (qsizetype i = m_evaluating.indexOf(&parameter); i < m_evaluating.size(); ++i)
            chain << m_evaluating[i]->key();
        chain << parameter.key();
        throw MefError(
            QStringLiteral("%1: parameter \"%2\" depends on itself: %3")
                .arg(parameter.where.text(), parameter.key(), chain.join(QLatin1String(" -> "))));
    }
    m_evaluating.append(&parameter);
    const double result = value(parameter.expression);
    m_evaluating.removeLast();
    m_values.insert(&parameter, result);
    return result;
}

double MefEvaluator::compute(const MefExpression &expression, const std::vector<double> &args) const
{
    const QString &tag = expression.tag;
    const auto fold = [&args](auto operation) {
        return std::accumulate(args.begin() + 1, args.end(), args.front(), operation);
    };
    if (args.size() == 1) {
        bool known = false;
        const double result = unary(tag, args[0], known);
        if (known)
            return result;
    }
    if (tag == QLatin1String("add"))
        return fold(std::plus<double>());
    if (tag == QLatin1String("sub"))
        return fold(std::minus<double>());
    if (tag == QLatin1String("mul"))
        return fold(std::multiplies<double>());
    if (tag == QLatin1String("div")) {
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i] == 0)
                throw MefError(QStringLiteral("%1: <div> by zero").arg(expression.where.text()));
        return fold(std::divides<double>());
    }
    if (tag == QLatin1String("min"))
        return *std::min_element(args.begin(), args.end());
    if (tag == QLatin1String("max"))
        return *std::max_element(args.begin(), args.end());
    if (tag == QLatin1String("mean"))
        return fold(std::plus<double>()) / double(args.size());
    if (tag == QLatin1String("and"))
        return std::all_of(args.begin(), args.end(), [](double x) { return x != 0; }) ? 1 : 0;
    if (tag == QLatin1String("or"))
        return std::any_of(args.begin(), args.end(), [](double x) { return x != 0; }) ? 1 : 0;
    if (tag == QLatin1String("pow"))
        return std::pow(args[0], args[1]);
    if (tag == QLatin1String("mod")) {
        if (args[1] == 0)
            throw MefError(QStringLiteral("%1: <mod> by zero").arg(expression.where.text()));
        return std::fmod(args[0], args[1]);
    }
    if (tag == QLatin1String("eq"))
        return args[0] == args[1] ? 1 : 0;
    if (tag == QLatin1String("df"))
        return args[0] != args[1] ? 1 : 0;
    if (tag == QLatin1String("lt"))
        return args[0] < args[1] ? 1 : 0;
    if (tag == QLatin1String("gt"))
        return args[0] > args[1] ? 1 : 0;
    if (tag == QLatin1String("leq"))
        return args[0] <= args[1] ? 1 : 0;
    if (tag == QLatin1String("geq"))
        return args[0] >= args[1] ? 1 : 0;
    if (tag == QLatin1String("ite"))
        return args[0] != 0 ? args[1] : args[2];
    if (tag == QLatin1String("exponential")) // failure rate, time
        return 1 - std::exp(-args[0] * args[1]);
    if (tag == QLatin1String("GLM")) { // demand probability, failure rate, repair rate, time
        const double gamma = args[0], lambda = args[1], mu = args[2], t = args[3];
        const double r = lambda + mu;
        if (r == 0)
            throw MefError(QStringLiteral("%1: <GLM> with failure rate + repair rate = 0")
                               .arg(expression.where.text()));
        return (lambda - (lambda - gamma * r) * std::exp(-r * t)) / r;
    }
    if (tag == QLatin1String("Weibull")) { // scale, shape, time shift, time
        if (args[0] <= 0)
            throw MefError(QStringLiteral("%1: <Weibull> needs a positive scale")
                               .arg(expression.where.text()));
        return 1 - std::exp(-std::pow(std::max(0.0, args[3] - args[2]) / args[0], args[1]));
    }
    if (tag == QLatin1String("uniform-deviate")) // min, max
        return (args[0] + args[1]) / 2;
    if (tag == QLatin1String("normal-deviate")) // mean, standard deviation
        return args[0];
    if (tag == QLatin1String("lognormal-deviate")) {
        // Three arguments: mean, error factor, confidence level; two: the mean and standard
        // deviation of the underlying normal distribution.
        if (args.size() == 3)
            return args[0];
        return std::exp(args[0] + args[1] * args[1] / 2);
    }
    if (tag == QLatin1String("gamma-deviate")) // shape k, scale theta
        return args[0] * args[1];
    if (tag == QLatin1String("beta-deviate")) { // alpha, beta
        if (args[0] + args[1] == 0)
            throw MefError(QStringLiteral("%1: <beta-deviate> with alpha + beta = 0")
                               .arg(expression.where.text()));
        return args[0] / (args[0] + args[1]);
    }
    throw MefError(QStringLiteral("%1: unsupported expression <%2>: this analysis cannot "
                                  "represent it")
                       .arg(expression.where.text(), tag));
}
