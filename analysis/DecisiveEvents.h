// DecisiveEvents: the events that decide the top event on their own. When the top is an
// or-like gate, an event reachable from it through or-like gates only makes the top true by
// itself, so top = x ∨ top[x := false]; dually for an and-like top with top = x ∧ top[x :=
// true]. Fixing all of them at once inside the rest of the tree is a constant propagation
// that leaves the top's function unchanged while the diagrams of the gates below, which no
// longer see those events, stay small where the events are shared across many branches.
// Invariants: every eventSn is listed once, by one of its nodes; an or-like
// gate is an or-gate, a vote gate with k = 1, or an and/inhibit gate with one input;
// an and-like gate is an and/inhibit gate, a vote gate with k equal to its number of inputs,
// or an or-gate with one input. The walk is iterative.
#pragma once

#include "analysis/FaultTreeNode.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

struct DecisiveEvents
{
    bool disjunctive = true; // or-like top: the events are fixed false below it, else true
    std::vector<FaultTreeNode *> events;
    QSet<QString> eventSns;

    bool isEmpty() const { return events.empty(); }
};

// The decisive events of top; none when top is an event or neither or-like nor and-like.
DecisiveEvents decisiveEvents(FaultTreeNode *top);
// The same walk within a bound: each gate it enters takes one from gatesLeft; nothing when
// that would run out (gatesLeft is 0 then).
std::optional<DecisiveEvents> decisiveEvents(FaultTreeNode *top, std::size_t &gatesLeft);
