// SampleStatistics: what a report says about the top-event probabilities of Monte Carlo
// trials: the mean, the standard deviation (with n - 1), the 95 % confidence range of the
// mean (normal approximation, within [0, 1]), the error factor (95th percentile over the
// median, which is exp(1.645 sigma) for a log-normal sample), the quantiles at 1/n, 2/n, ...
// (each bin from the previous quantile to its own; quantiles interpolate linearly between
// order statistics) and a histogram of equal-width bins from the least to the greatest
// value, each with the fraction of the trials it holds.
#pragma once

#include "interop/OpenPsaReport.h"

#include <vector>

namespace sample_statistics {

// samples must not be empty; quantiles and bins at least 1.
OpenPsaReportData::Uncertainty summarize(std::vector<double> samples, int quantiles, int bins);

// The q-quantile (0 <= q <= 1) of sorted samples.
double quantile(const std::vector<double> &sorted, double q);

} // namespace sample_statistics
