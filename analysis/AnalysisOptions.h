// What one analysis is asked for beyond the document, and how it reports its progress.
// Default options ask for exactly the answer of analyze(document, includePathSets): the
// complete, exact family and no key beyond the ones it always had. Any of limitOrder,
// cutOff or includeCutSets given adds the "cutSetSummary" entry, which says how the cut
// sets came about, and turns a list that does not fit into memory into a stated status
// instead of a failed analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Limits on the products of the cut-set family (cut sets or implicants), applied while the
// family is built: at most limitOrder literals, and a probability of at least cutOff (the
// product of its literals' probabilities, 1 - p for a negated one).
struct Truncation
{
    std::optional<int> limitOrder;
    std::optional<double> cutOff;

    bool any() const { return limitOrder.has_value() || cutOff.has_value(); }
};

// One report of a run's progress: the phase it is in, the decision-diagram nodes the
// manager holds, and products: in the family phase, once the family is known, its size;
// while listing, the products listed so far.
struct AnalysisProgress
{
    enum class Phase
    {
        Reading,    // the document
        Encoding,   // the top event's BDD
        Family,     // the cut-set family, a ZDD
        Listing,    // the sorted list of the family
        Quantities, // probabilities and importance
        PathSets,
        Done
    };

    Phase phase = Phase::Reading;
    std::size_t diagramNodes = 0;
    std::uint64_t products = 0;
};

struct AnalysisOptions
{
    bool includePathSets = false;
    Truncation truncation;
    // false: the quantities without the list of cut sets; none: as true, without saying so.
    std::optional<bool> includeCutSets;
    // Called at each phase and now and then within one; it must not call the analyzer.
    std::function<void(const AnalysisProgress &)> progress;

    bool summarized() const { return truncation.any() || includeCutSets.has_value(); }
    bool listsCutSets() const { return includeCutSets.value_or(true); }
};
