// Minimal cut sets, prime implicants and minimal path sets of a run's top event. Each family
// is built bottom-up over the BDD as a ZDD, one family per BDD node (complemented handles
// apart), by an iterative walk; a family is only enumerated once it is known to fit into
// memory. ZDD variable v stands for the run's variable firstVariable() + v (cut and path
// sets), or for its positive (2v) and negative (2v + 1) literal (implicants).
//   cut sets:    Z(f) = node(x, Z(f0), Z(f1) without Z(f0))
//   implicants:  Z(f) = node(x+, node(x-, {}, Z(f0)), Z(f1)), the BDD's paths to one, which
//                are already inclusion-minimal since x+ and x- tell the two branches apart
//   path sets:   Z(f) = node(x, Z(f1), Z(f0) without Z(f1)), dual terminals
// Nothing survives a call but the list returned.
#pragma once

#include "analysis/BudgetShare.h"
#include "analysis/CompactSetList.h"
#include "analysis/SetTable.h"
#include "kernel/Bdd.h"

#include <QVariantList>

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
    // The sorted set list of the minimal path sets; on overflow an empty list and the flag set.
    QVariantList pathSets(const qdd::Bdd &top, bool &overflow);
    // The cut-set lists handed out count against the budget until the run ends here.
    void releaseLists() { m_lists.release(); }

private:
    // Counts the list built from table against the budget.
    void holdList(const SetTable &table);
    // Literal of every ZDD variable below `variables`; with negatives, each positive literal
    // is followed by its "¬" form.
    std::vector<QString> literalNames(unsigned variables, bool withNegatives) const;
    // Fails when an event among the run's first `variables` is named "¬" followed by the
    // eventSn of another: the implicant list would show it as that event's negation.
    void refuseNegationLookalikes(unsigned variables) const;
    std::size_t memoryLeft() const;

    qdd::Manager &m_manager;
    const BddEncoder &m_encoder;
    BudgetShare m_lists; // the cut-set and path-set lists of the run
};
