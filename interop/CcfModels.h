// CcfModels: the common-cause failure models of the Open-PSA format, which split the total
// probability Q_t of each member of a group of n into Q_k, the probability of the event
// that fails one given set of k members together:
//   beta-factor (factor beta):         Q_1 = (1 - beta) Q_t, Q_n = beta Q_t, no other orders;
//   MGL (rho_2 .. rho_m, m <= n):      Q_k = prod_{i <= k} rho_i (1 - rho_{k+1}) Q_t / C(n-1, k-1)
//                                      with rho_1 = 1 and rho_{m+1} = 0;
//   alpha-factor (alpha_1 .. alpha_m): Q_k = k alpha_k Q_t / (C(n-1, k-1) sum_i i alpha_i);
//   phi-factor (phi_1 .. phi_m, sum 1): Q_k = phi_k Q_t;
// orders above m have no events. A member then fails when any of the events of the sets
// holding it occurs.
#pragma once

#include "interop/MefModel.h"

#include <QString>

#include <vector>

namespace ccf_models {

// The level of each factor as written or implied (a factor without a level takes the next
// one); empty with `problem` set when they do not fit the model and the group's size.
std::vector<int> levels(const MefCcfGroup &group, int members, QString &problem);

// The orders that have events: 1 and n for beta-factor, 1 .. m for the others.
std::vector<int> orders(MefCcfGroup::Model model, int members, int highestLevel);

// Q_k for each order k (index k; index 0 unused), from Q_t and the factors by level (index
// = level). Throws MefError naming the group when a value is out of its range.
std::vector<double> probabilities(const MefCcfGroup &group, int members, double total,
                                  const std::vector<double> &factors);

} // namespace ccf_models
