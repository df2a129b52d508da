#include "interop/SilFigures.h"

#include <algorithm>

namespace {

using Bin = OpenPsaReportData::Bin;

std::vector<Bin> bands(std::initializer_list<double> bounds)
{
    std::vector<Bin> result;
    const std::vector<double> b(bounds);
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        result.push_back({0, b[i], b[i + 1]});
    return result;
}

std::size_t bandOf(const std::vector<Bin> &bands, double y)
{
    std::size_t i = 0;
    while (i + 1 < bands.size() && y >= bands[i].upper)
        ++i;
    return i;
}

// Adds to each band the time that y, linear from y0 to y1 over `duration`, spends in it.
void spread(std::vector<Bin> &bands, double y0, double y1, double duration)
{
    if (duration <= 0)
        return;
    if (y0 == y1) {
        bands[bandOf(bands, y0)].value += duration;
        return;
    }
    const double low = std::min(y0, y1), high = std::max(y0, y1);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const double from = std::max(low, i == 0 ? low : bands[i].lower);
        const double to = std::min(high, i + 1 == bands.size() ? high : bands[i].upper);
        if (to > from)
            bands[i].value += duration * (to - from) / (high - low);
    }
}

} // namespace

namespace sil_figures {

OpenPsaReportData::Sil of(const std::vector<OpenPsaReportData::Point> &curve)
{
    OpenPsaReportData::Sil sil;
    sil.pfdBands = bands({0, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1});
    sil.pfhBands = bands({0, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1});
    if (curve.empty())
        return sil;
    const auto frequency = [](const OpenPsaReportData::Point &point) {
        return point.time > 0 ? point.probability / point.time : 0.0;
    };
    const double mission = curve.back().time - curve.front().time;
    if (mission <= 0) {
        sil.pfdAverage = curve.front().probability;
        sil.pfhAverage = frequency(curve.front());
        sil.pfdBands[bandOf(sil.pfdBands, sil.pfdAverage)].value = 1;
        sil.pfhBands[bandOf(sil.pfhBands, sil.pfhAverage)].value = 1;
        return sil;
    }
    double pfd = 0, pfh = 0;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const double dt = curve[i].time - curve[i - 1].time;
        const double p0 = curve[i - 1].probability, p1 = curve[i].probability;
        const double f0 = frequency(curve[i - 1]), f1 = frequency(curve[i]);
        pfd += (p0 + p1) * dt / 2;
        pfh += (f0 + f1) * dt / 2;
        spread(sil.pfdBands, p0, p1, dt);
        spread(sil.pfhBands, f0, f1, dt);
    }
    sil.pfdAverage = pfd / mission;
    sil.pfhAverage = pfh / mission;
    for (Bin &bin : sil.pfdBands)
        bin.value /= mission;
    for (Bin &bin : sil.pfhBands)
        bin.value /= mission;
    return sil;
}

} // namespace sil_figures
