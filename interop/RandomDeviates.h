// RandomDeviates: the random numbers of an uncertainty analysis, the same sequence for a seed
// on every machine and every build. The generator is std::mt19937_64, whose sequence the
// C++ standard fixes; the distributions are this file's own (those of the standard library
// differ between implementations): uniform from the top 53 bits of a draw, normal by the
// Box-Muller transform (two deviates per pair of draws), gamma by Marsaglia and Tsang's
// method, beta from two gammas, and a histogram as a piecewise-uniform density.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

class RandomDeviates
{
public:
    explicit RandomDeviates(std::uint64_t seed) : m_engine(seed) {}

    double uniform(); // in [0, 1)
    double uniform(double lower, double upper) { return lower + (upper - lower) * uniform(); }
    double normal(); // standard normal
    double normal(double mean, double deviation) { return mean + deviation * normal(); }
    double logNormal(double mu, double sigma); // exp of a normal(mu, sigma)
    double gamma(double shape, double scale);
    double beta(double alpha, double beta);
    // bounds: the n + 1 boundaries, ascending; weights: the n bins' weights, not all 0.
    double histogram(const std::vector<double> &bounds, const std::vector<double> &weights);

    // The quantile of the standard normal distribution at p in (0, 1), to a double's
    // precision.
    static double normalQuantile(double p);

private:
    double standardGamma(double shape);

    std::mt19937_64 m_engine;
    bool m_hasSpare = false;
    double m_spare = 0;
};
