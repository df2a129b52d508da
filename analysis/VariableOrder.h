// VariableOrder: the order in which a coherent tree's events become decision-diagram
// variables. The size of a diagram depends heavily on its order and no single static rule
// wins on every tree, so several depth-first orders read off the tree's structure are
// raced, each built in a scratch manager under a node limit set by the best one so far,
// and the smallest diagram wins.
// Invariants: an order holds every event below the top exactly once, each represented by
// the node that a first-meeting walk (children in edge order) meets first for its eventSn,
// so the event records stay those of the first-meeting encoding whatever the order.
// The race is only meant for trees whose gates are all monotone (and, or, vote, inhibit,
// or unsupported kinds, which encode as false): there the function, and with it the family
// of minimal cut sets, does not depend on the order. Everything here is iterative.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace qdd {
class Manager;
}

namespace variable_order {

enum class Heuristic
{
    FirstMeeting,      // children in edge order
    FewestEventsFirst, // children with fewer distinct events below them first
    MostEventsFirst,   // children with more distinct events below them first
    Reversed,          // children in reverse edge order
    SharedFirst,       // children holding more events that occur under several gates first
};

// Every heuristic, in the order the race tries them.
std::vector<Heuristic> allHeuristics();
const char *heuristicName(Heuristic heuristic);

bool isEventNode(const FaultTreeNode *node);
QString eventSnOf(const FaultTreeNode *node);

// True when every gate reachable from top has a monotone kind and no gate lies on a cycle.
bool isMonotoneTree(const FaultTreeNode *top);

// The events below top in the order of the heuristic (see the invariants above).
std::vector<FaultTreeNode *> eventOrder(FaultTreeNode *top, Heuristic heuristic);

struct Candidate
{
    Heuristic heuristic = Heuristic::FirstMeeting;
    std::vector<FaultTreeNode *> order;
    std::size_t nodes = 0; // size of the top event's diagram in this order; 0 if abandoned
};

struct RaceResult
{
    Candidate best;               // best.nodes == 0 when every candidate was abandoned
    std::vector<Candidate> tried; // every candidate, in race order (orders left empty)
};

// Races the heuristics for a monotone tree. firstLimit bounds the live nodes of the first
// candidate; each later one gets a limit proportional to the best diagram so far. A
// candidate that exceeds its limit, or fails in any other way, is abandoned.
RaceResult raceOrders(FaultTreeNode *top, std::size_t firstLimit = std::size_t(1) << 22,
                      const std::vector<Heuristic> &heuristics = allHeuristics());

// The k-out-of-n function of inputs, in n * k if-then-else steps.
qdd::Bdd voteDiagram(qdd::Manager &manager, const std::vector<qdd::Bdd> &inputs, int k);

} // namespace variable_order
