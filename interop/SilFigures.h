// SilFigures: the safety integrity figures of a top event from its probability curve over
// the mission time (points from time 0 to the mission time, ascending): the average
// probability of failure on demand, PFD-avg = (1/T) * integral of P(t) dt, and the average
// frequency of failure per hour, PFH-avg = (1/T) * integral of P(t) / t dt (P(t) / t is 0
// at t = 0), both by the trapezoid rule over the points; and for each, the fraction of the
// mission time it spends in each band of the safety integrity levels, the curve taken as
// linear between the points. The bands are decades: PFD from 1e-5 to 1 (below 1e-5 the
// first band), PFH from 1e-9 to 1e-5 (above it the last band, up to 1). A band holds its
// lower bound, not its upper one (the last one holds both).
#pragma once

#include "interop/OpenPsaReport.h"

#include <vector>

namespace sil_figures {

OpenPsaReportData::Sil of(const std::vector<OpenPsaReportData::Point> &curve);

} // namespace sil_figures
