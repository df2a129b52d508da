// The cut-set family of a BDD (minimal cut sets, or the implicants of the BDD's paths) with
// its products limited while it is built, never by filtering a complete family: at most
// limitOrder literals, and a probability of at least cutOff. ZDD variables as SetFamilies
// numbers them (run variable v, or its literals 2v and 2v + 1).
//   cut sets:    Z_k(f) = node(x, Z_k(f0), keep_x(Z_k-1(f1) without Z_k(f0)))
//   implicants:  Z_k(f) = node(x+, node(x-, {}, keep_~x(Z_k-1(f0))), keep_x(Z_k-1(f1)))
// where keep_x keeps the sets S with p(x) * P(S) >= cutOff. Both are exact: a set of
// Z_k-1(f1) is dropped by the without exactly when a minimal cut set of f0 lies in it, and
// such a set has no more literals and no lower probability, so it is in Z_k(f0); and a
// product's probability never grows as literals join it, so no set dropped below a node can
// belong to a product kept above it. The cut-off is decided on the product as the walk
// forms it, so a product within rounding of the cut-off may fall either way.
// Memo: one family per (BDD node, order left), an order that no set below the node can reach
// counting as unlimited; filtered families per (ZDD node, factor). All count against the
// budget.
#pragma once

#include "analysis/AnalysisOptions.h"
#include "kernel/Bdd.h"
#include "kernel/Zdd.h"

#include <functional>
#include <vector>

namespace qdd {
class Manager;
}

class TruncatedFamily
{
public:
    struct Input
    {
        const qdd::Bdd *top = nullptr;
        // The run variable of a BDD node's root (ZDD variables follow it, increasing
        // downwards); it may throw for a diagram that is not the run's.
        std::function<unsigned(const qdd::Bdd &)> runVariable;
        bool primeImplicants = false;
        Truncation truncation;
        // Probability of the run's variable v's event; asked for only with a cut-off.
        std::function<double(unsigned v)> probability;
        // Called now and then with the families built so far.
        std::function<void(std::size_t families)> progress;
    };

    explicit TruncatedFamily(qdd::Manager &manager) : m_manager(manager) {}

    // The family; `variables` gets one more than the largest run variable met.
    qdd::Zdd build(const Input &input, unsigned &variables);

private:
    qdd::Manager &m_manager;
};
