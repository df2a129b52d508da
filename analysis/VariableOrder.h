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
// of minimal cut sets, does not depend on the order. Everything here is iterative; the
// race's threads read only a copy of the tree's structure made before they start.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QDeadlineTimer>
#include <QString>

#include <cstddef>
#include <functional>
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

// Races the heuristics for a monotone tree, each candidate building the top as
// BddEncoder::buildTop does (its decisive events fixed below it), in rounds whose node limit grows
// eightfold from 65536 up to maxLimit live nodes until some candidate fits. The candidates of a
// round run side by side, one thread per processor, on trees of 256 gate inputs or more; once one
// fits, the others get four times the best diagram so far and 16384 nodes. A candidate that exceeds
// its limit, or fails in any other way, is abandoned, and so is one that takes more than twice the
// fastest finished candidate's time and 5 ms (checked inside long steps too), or, in a round after
// one where nothing fitted, four times that round's time and a tenth of a second. The smallest
// diagram wins, the earlier candidate on a tie. Past the deadline no candidate starts and running
// ones are abandoned. With firstFinishedWins, the first candidate to finish ends the race and
// wins, for callers that need some small order fast rather than the smallest. When every
// candidate is abandoned at maxLimit or by the deadline, best holds the first-meeting order with
// nodes 0. The default limit keeps the race cheap: trees whose
// every order needs more while it is built (intermediate results of random shared trees, the
// largest Aralia ones) keep the first-meeting order, at the cost of two short rounds.
RaceResult raceOrders(FaultTreeNode *top, std::size_t maxLimit = std::size_t(1) << 17,
                      const std::vector<Heuristic> &heuristics = allHeuristics(),
                      QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                      bool firstFinishedWins = false);

} // namespace variable_order
