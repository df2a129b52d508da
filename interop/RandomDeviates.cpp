#include "interop/RandomDeviates.h"

#include <cmath>
#include <numeric>

double RandomDeviates::uniform()
{
    return double(m_engine() >> 11) * 0x1.0p-53;
}

double RandomDeviates::normal()
{
    if (m_hasSpare) {
        m_hasSpare = false;
        return m_spare;
    }
    const double radius = std::sqrt(-2 * std::log(1 - uniform())); // 1 - u is in (0, 1]
    const double angle = 2 * M_PI * uniform();
    m_spare = radius * std::sin(angle);
    m_hasSpare = true;
    return radius * std::cos(angle);
}

double RandomDeviates::logNormal(double mu, double sigma)
{
    return std::exp(mu + sigma * normal());
}

double RandomDeviates::standardGamma(double shape)
{
    if (shape < 1) {
        // Gamma(k) = Gamma(k + 1) U^(1/k).
        const double u = 1 - uniform();
        return standardGamma(shape + 1) * std::pow(u, 1 / shape);
    }
    const double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    for (;;) {
        const double x = normal();
        double v = 1 + c * x;
        if (v <= 0)
            continue;
        v = v * v * v;
        const double u = 1 - uniform();
        if (u < 1 - 0.0331 * x * x * x * x || std::log(u) < 0.5 * x * x + d * (1 - v + std::log(v)))
            return d * v;
    }
}

double RandomDeviates::gamma(double shape, double scale)
{
    return scale * standardGamma(shape);
}

double RandomDeviates::beta(double alpha, double beta)
{
    const double x = standardGamma(alpha), y = standardGamma(beta);
    return x + y > 0 ? x / (x + y) : (alpha >= beta ? 1.0 : 0.0);
}

double RandomDeviates::histogram(const std::vector<double> &bounds,
                                 const std::vector<double> &weights)
{
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    double target = uniform() * total;
    std::size_t bin = 0;
    while (bin + 1 < weights.size() && target >= weights[bin]) {
        target -= weights[bin];
        ++bin;
    }
    // A bin of weight 0 is never chosen, even when rounding leaves target at its edge.
    while (weights[bin] == 0 && bin > 0)
        --bin;
    return uniform(bounds[bin], bounds[bin + 1]);
}

double RandomDeviates::normalQuantile(double p)
{
    // Acklam's rational approximation, then one Halley step on the exact distribution.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    double x;
    if (p < low || p > 1 - low) {
        const double q = std::sqrt(-2 * std::log(p < low ? p : 1 - p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        if (p > 1 - low)
            x = -x;
    } else {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}
