// Minimal cut sets, prime implicants and minimal path sets of a run's top event. Each family
// is built bottom-up over the BDD as a ZDD, one family per BDD node (complemented handles
// apart), by an iterative walk; a family is only enumerated once it is known to fit into
// memory. ZDD variable r stands for the run's variable whose level has rank r among the
// run's variables (VariableRanks; cut and path sets), or for its positive (2r) and negative
// (2r + 1) literal (implicants); automatic reordering is paused while a family is built.
//   cut sets:    Z(f) = node(x, Z(f0), Z(f1) without Z(f0))
//   implicants:  Z(f) = node(x+, node(x-, {}, Z(f0)), Z(f1)), the BDD's paths to one, which
//                are already inclusion-minimal since x+ and x- tell the two branches apart
//   path sets:   Z(f) = node(x, Z(f1), Z(f0) without Z(f1)), dual terminals
// Nothing survives a call but the list returned.
#pragma once

#include "analysis/AnalysisOptions.h"
#include "analysis/BudgetShare.h"
#include "analysis/CompactSetList.h"
#include "analysis/SetListBuilder.h"
#include "analysis/SetTable.h"
#include "analysis/VariableRanks.h"
#include "kernel/Bdd.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <vector>

#include <optional>

class BddEncoder;

namespace qdd {
class Manager;
}

class SetFamilies
{
public:
    // More path sets than this at any BDD node is an overflow.
    static constexpr int kPathSetLimit = 10000;

    // The encoder names the variables; both must outlive this object.
    SetFamilies(qdd::Manager &manager, const BddEncoder &encoder);

    // The sorted set list of the minimal cut sets, or of the prime implicants, in flat form:
    // each literal with its event and polarity.
    CompactSetList cutSets(const qdd::Bdd &top, bool primeImplicants);
    // The cut-set family as the options ask for it: truncated while it is built, listed
    // unless the options say not to or the list does not fit into the budget, and measured
    // on its diagram. Failures of the list and of the family's diagram to fit become its
    // status instead of an exception.
    struct Outcome
    {
        enum class Status
        {
            Listed,
            NotRequested,
            TooLarge
        };
        Status status = Status::Listed;
        QString reason;        // why a family too large was not listed
        bool measured = false; // the family's diagram was built: the counts below hold
        CompactSetList list;   // listed only
        std::uint64_t products = 0;
        std::vector<double> sizes; // products by number of literals, exact below 2^53
        // Over the listed products, in list order: the sum of their probabilities and
        // 1 - the product of their complements.
        double rareEvent = 0, minCutUpperBound = 0;
        // Per run variable: the products that hold the event (either literal), and the
        // sums over the products that hold its positive literal of the product of their
        // positive literals' probabilities, when not listed.
        std::vector<std::uint64_t> occurrences;
        std::vector<double> positiveSums;
    };
    Outcome cutSetFamily(const qdd::Bdd &top, bool primeImplicants, const AnalysisOptions &options);

    // The sorted set list of the minimal path sets; on overflow an empty list and the flag set.
    QVariantList pathSets(const qdd::Bdd &top, bool &overflow);
    // Called as the family is built and listed; empty: never.
    void setProgress(std::function<void(const AnalysisProgress &)> progress)
    {
        m_progress = std::move(progress);
    }
    // The cut-set lists handed out count against the budget until the run ends here.
    void releaseLists() { m_lists.release(); }

private:
    // The complete family of cut sets or implicants; `variables` gets one more than the
    // largest run variable met.
    qdd::Zdd completeFamily(const qdd::Bdd &top, bool primeImplicants, unsigned &variables);
    // The list's builder for a family of the run's first `variables` variables; fails on
    // names an implicant list could not tell apart.
    SetListBuilder listBuilder(unsigned variables, bool primeImplicants) const;
    // Counts the list built against the budget.
    void holdList(const SetStream &sets);
    // Literal of every ZDD variable below `variables`; with negatives, each positive literal
    // is followed by its "¬" form.
    std::vector<QString> literalNames(unsigned variables, bool withNegatives) const;
    // Fails when an event among the run's first `variables` is named "¬" followed by the
    // eventSn of another: the implicant list would show it as that event's negation.
    void refuseNegationLookalikes(unsigned variables) const;
    std::size_t memoryLeft() const;
    // Probability of the event of the run's variable v, from its record; with checked set,
    // fails unless it lies in [0, 1].
    double eventProbability(unsigned v, bool checked) const;

    // Ranks the run's variables by their levels as they stand now.
    void rankVariables();

    qdd::Manager &m_manager;
    const BddEncoder &m_encoder;
    BudgetShare m_lists; // the cut-set and path-set lists of the run
    std::function<void(const AnalysisProgress &)> m_progress;
    std::optional<VariableRanks> m_ranks; // of the family being built
};
