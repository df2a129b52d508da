#include "interop/SampleStatistics.h"

#include <algorithm>
#include <cmath>

namespace sample_statistics {

double quantile(const std::vector<double> &sorted, double q)
{
    const double h = (double(sorted.size()) - 1) * q;
    const auto below = std::size_t(std::floor(h));
    if (below + 1 >= sorted.size())
        return sorted.back();
    return sorted[below] + (h - double(below)) * (sorted[below + 1] - sorted[below]);
}

OpenPsaReportData::Uncertainty summarize(std::vector<double> samples, int quantiles, int bins)
{
    OpenPsaReportData::Uncertainty u;
    const double n = double(samples.size());
    u.trials = int(samples.size());
    // Two passes, so that the deviation does not lose digits to the mean's square.
    double sum = 0;
    for (double x : samples)
        sum += x;
    u.mean = sum / n;
    double squares = 0;
    for (double x : samples)
        squares += (x - u.mean) * (x - u.mean);
    u.standardDeviation = samples.size() > 1 ? std::sqrt(squares / (n - 1)) : 0;
    const double margin = 1.959963984540054 * u.standardDeviation / std::sqrt(n);
    u.confidenceLower = std::clamp(u.mean - margin, 0.0, 1.0);
    u.confidenceUpper = std::clamp(u.mean + margin, 0.0, 1.0);

    std::sort(samples.begin(), samples.end());
    const double median = quantile(samples, 0.5), high = quantile(samples, 0.95);
    u.errorFactor = median > 0 ? high / median : high > 0 ? qInf() : 1.0;
    for (int i = 1; i <= quantiles; ++i)
        u.quantiles.push_back({double(i) / quantiles, quantile(samples, double(i - 1) / quantiles),
                               quantile(samples, double(i) / quantiles)});

    const double least = samples.front(), greatest = samples.back();
    const double width = (greatest - least) / bins;
    std::vector<std::size_t> counts(std::size_t(bins), 0);
    for (double x : samples) {
        auto bin = width > 0 ? std::size_t((x - least) / width) : 0;
        ++counts[std::min(bin, counts.size() - 1)];
    }
    for (int i = 0; i < bins; ++i)
        u.histogram.push_back({double(counts[std::size_t(i)]) / n, least + i * width,
                               i + 1 == bins ? greatest : least + (i + 1) * width});
    return u;
}

} // namespace sample_statistics
