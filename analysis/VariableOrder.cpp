// VariableOrder: static depth-first orders of a tree's events and the race between them.
#include "analysis/VariableOrder.h"

#include "analysis/DecisiveEvents.h"
#include "analysis/GateCombiner.h"

#include "kernel/Bdd.h"
#include "kernel/Manager.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace variable_order {

namespace {

// The gates reachable from top, children before parents, and whether a cycle was met.
struct GateGraph
{
    std::vector<FaultTreeNode *> postOrder;
    QHash<const FaultTreeNode *, int> position; // in postOrder
    bool cyclic = false;
};

GateGraph gateGraph(FaultTreeNode *top)
{
    GateGraph graph;
    if (isEventNode(top))
        return graph;
    struct Frame
    {
        FaultTreeNode *node;
        qsizetype next;
    };
    QHash<const FaultTreeNode *, bool> state; // false: open, true: done
    std::vector<Frame> stack{{top, 0}};
    state.insert(top, false);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.node->children.size()) {
            FaultTreeNode *child = frame.node->children.at(frame.next++);
            if (isEventNode(child))
                continue;
            const auto found = state.constFind(child);
            if (found == state.cend()) {
                state.insert(child, false);
                stack.push_back({child, 0});
            } else if (!found.value()) {
                graph.cyclic = true;
            }
            continue;
        }
        state[frame.node] = true;
        graph.position.insert(frame.node, int(graph.postOrder.size()));
        graph.postOrder.push_back(frame.node);
        stack.pop_back();
    }
    return graph;
}

// Distinct events below each gate (all of them, and those under two or more gates), from
// bit sets when they fit in a few megabytes, otherwise from leaf occurrences counted along
// every path (exact on trees, an over-count where sub-trees are shared).
struct Weights
{
    std::vector<double> events;
    std::vector<double> shared;
    QHash<QString, bool> sharedEvents; // eventSn -> a child of two or more gates
};

Weights gateWeights(const GateGraph &graph)
{
    QHash<QString, int> eventIds;
    std::vector<int> parentGates; // per event id: gates that have it as a direct child
    for (const FaultTreeNode *gate : graph.postOrder) {
        QHash<int, bool> seenHere;
        for (const FaultTreeNode *child : gate->children) {
            if (!isEventNode(child))
                continue;
            const QString sn = eventSnOf(child);
            auto id = eventIds.constFind(sn);
            if (id == eventIds.cend()) {
                id = eventIds.insert(sn, int(parentGates.size()));
                parentGates.push_back(0);
            }
            if (!seenHere.contains(*id)) {
                seenHere.insert(*id, true);
                ++parentGates[std::size_t(*id)];
            }
        }
    }
    const std::size_t gates = graph.postOrder.size();
    const std::size_t words = (parentGates.size() + 63) / 64;
    Weights weights;
    for (auto it = eventIds.cbegin(); it != eventIds.cend(); ++it)
        if (parentGates[std::size_t(it.value())] > 1)
            weights.sharedEvents.insert(it.key(), true);
    weights.events.assign(gates, 0.0);
    weights.shared.assign(gates, 0.0);

    constexpr std::size_t kBitSetWords = std::size_t(1) << 21; // 16 MiB
    if (words != 0 && gates <= kBitSetWords / words) {
        std::vector<std::uint64_t> sharedMask(words, 0);
        for (std::size_t e = 0; e < parentGates.size(); ++e)
            if (parentGates[e] > 1)
                sharedMask[e / 64] |= std::uint64_t(1) << (e % 64);
        std::vector<std::uint64_t> bits(gates * words, 0);
        for (std::size_t g = 0; g < gates; ++g) {
            std::uint64_t *mine = &bits[g * words];
            for (const FaultTreeNode *child : graph.postOrder[g]->children) {
                if (isEventNode(child)) {
                    const int e = eventIds.value(eventSnOf(child));
                    mine[e / 64] |= std::uint64_t(1) << (e % 64);
                } else {
                    const std::uint64_t *theirs =
                        &bits[std::size_t(graph.position.value(child)) * words];
                    for (std::size_t w = 0; w < words; ++w)
                        mine[w] |= theirs[w];
                }
            }
            std::size_t all = 0;
            std::size_t shared = 0;
            for (std::size_t w = 0; w < words; ++w) {
                all += std::size_t(__builtin_popcountll(mine[w]));
                shared += std::size_t(__builtin_popcountll(mine[w] & sharedMask[w]));
            }
            weights.events[g] = double(all);
            weights.shared[g] = double(shared);
        }
        return weights;
    }
    for (std::size_t g = 0; g < gates; ++g) {
        for (const FaultTreeNode *child : graph.postOrder[g]->children) {
            if (isEventNode(child)) {
                weights.events[g] += 1.0;
                if (parentGates[std::size_t(eventIds.value(eventSnOf(child)))] > 1)
                    weights.shared[g] += 1.0;
            } else {
                const auto c = std::size_t(graph.position.value(child));
                weights.events[g] += weights.events[c];
                weights.shared[g] += weights.shared[c];
            }
        }
    }
    return weights;
}

// Depth-first walk from top meeting events in the children order that `ordered` gives;
// calls meet(node) for the first node of every eventSn.
template <class Ordered, class Meet> void walkEvents(FaultTreeNode *top, Ordered ordered, Meet meet)
{
    QHash<QString, bool> seenEvents;
    QHash<const FaultTreeNode *, bool> seenGates;
    auto visitEvent = [&](FaultTreeNode *event) {
        const QString sn = eventSnOf(event);
        if (!seenEvents.contains(sn)) {
            seenEvents.insert(sn, true);
            meet(event);
        }
    };
    if (isEventNode(top)) {
        visitEvent(top);
        return;
    }
    struct Frame
    {
        std::vector<FaultTreeNode *> children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    seenGates.insert(top, true);
    stack.push_back({ordered(top), 0});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        FaultTreeNode *child = frame.children[frame.next++];
        if (isEventNode(child)) {
            visitEvent(child);
        } else if (!seenGates.contains(child)) {
            seenGates.insert(child, true);
            stack.push_back({ordered(child), 0});
        }
    }
}

std::vector<FaultTreeNode *> edgeOrder(FaultTreeNode *gate)
{
    return std::vector<FaultTreeNode *>(gate->children.cbegin(), gate->children.cend());
}

// The tree as the race's candidates build it, read off the nodes once so that candidates
// can run on threads of their own without touching the nodes: gates children before
// parents, each input an event id (into `eventDecisive`) or the position of a gate.
struct BuildPlan
{
    struct Gate
    {
        GateKind kind = GateKind::Unsupported;
        int k = 0;
        std::vector<std::int64_t> inputs; // >= 0: gate position; < 0: event id -input - 1
    };
    std::vector<Gate> gates;
    std::vector<bool> eventDecisive; // by event id
    std::vector<int> usesOf;         // by gate position: inputs that name it
    bool disjunctive = true;
    bool topIsEvent = false;
    QHash<QString, int> eventIds;
};

BuildPlan buildPlan(FaultTreeNode *top, const GateGraph &graph, const DecisiveEvents &decisive)
{
    BuildPlan plan;
    plan.disjunctive = decisive.disjunctive;
    plan.topIsEvent = isEventNode(top);
    auto eventId = [&](const FaultTreeNode *event) {
        const QString sn = eventSnOf(event);
        auto id = plan.eventIds.constFind(sn);
        if (id == plan.eventIds.cend()) {
            id = plan.eventIds.insert(sn, int(plan.eventDecisive.size()));
            plan.eventDecisive.push_back(decisive.eventSns.contains(sn));
        }
        return *id;
    };
    if (plan.topIsEvent)
        eventId(top);
    plan.usesOf.assign(graph.postOrder.size(), 0);
    for (const FaultTreeNode *node : graph.postOrder) {
        BuildPlan::Gate gate;
        gate.kind = node->kind();
        gate.k = node->voteThreshold();
        for (const FaultTreeNode *child : node->children) {
            if (isEventNode(child)) {
                gate.inputs.push_back(-std::int64_t(eventId(child)) - 1);
            } else {
                const int position = graph.position.value(child);
                gate.inputs.push_back(position);
                ++plan.usesOf[std::size_t(position)];
            }
        }
        plan.gates.push_back(std::move(gate));
    }
    return plan;
}

// Trees with fewer gate inputs race on one thread.
constexpr std::size_t kThreadedRaceEdges = 256;

// What the candidates of one round share: the bounds that the best finished candidate so
// far sets for the others while they run.
struct RoundState
{
    std::atomic<std::size_t> nodeLimit;
    std::atomic<qint64> timeLimitMs;
    QDeadlineTimer deadline;          // of the whole race; read only while candidates run
    std::atomic<bool> decided{false}; // the first finished candidate has won
};

// Builds the top event's diagram in the given order (event ids) in a scratch manager and
// abandons it once more than the round's node limit are live after some step, or once it
// has run longer than the round's time limit, or once the race is over. Live nodes are counted (a
// walk) only when the store has grown past the limit's size since the last count, which happens a
// logarithmic number of times; the budget, four times the round's first limit, only stops a single
// operation that runs away. Returns the diagram's size, 0 when abandoned.
std::size_t diagramSize(const BuildPlan &plan, const std::vector<int> &order,
                        const RoundState &round)
{
    QElapsedTimer timer;
    timer.start();
    // Bytes per node of the store, its unique table and its share of the computed cache,
    // rounded up; the limit is approximate by design.
    constexpr std::size_t kBytesPerNode = 40;
    std::size_t counted = 0; // memory in use at the last count
    struct Abandoned
    {
    };
    try {
        qdd::Manager manager(4 * round.nodeLimit.load() * kBytesPerNode);
        auto checkTime = [&] {
            const qint64 timeLimit = round.timeLimitMs.load();
            if ((timeLimit >= 0 && timer.elapsed() > timeLimit) || round.decided.load() ||
                round.deadline.hasExpired())
                throw Abandoned{};
        };
        // A single step can take far longer than the whole race should.
        manager.setProgressCheck(checkTime, 4096);
        auto check = [&] {
            checkTime();
            const std::size_t limit = round.nodeLimit.load();
            if (manager.memoryInUse() <= std::max(counted, limit * kBytesPerNode))
                return;
            if (manager.liveNodes() > limit)
                throw Abandoned{};
            counted = manager.memoryInUse();
        };
        std::vector<qdd::Bdd> variables(plan.eventDecisive.size());
        for (int id : order)
            variables[std::size_t(id)] = manager.bddVar();
        if (plan.topIsEvent)
            return variables.front().nodeCount();
        // As the encoder builds the top: decisive events fixed below it, joined at the end.
        const qdd::Bdd fixed = plan.disjunctive ? manager.bddZero() : manager.bddOne();

        // A gate's diagram is dropped once its last parent has used it.
        std::vector<int> usesLeft = plan.usesOf;
        std::vector<qdd::Bdd> values(plan.gates.size());
        for (std::size_t g = 0; g < plan.gates.size(); ++g) {
            const BuildPlan::Gate &gate = plan.gates[g];
            std::vector<qdd::Bdd> inputs;
            inputs.reserve(gate.inputs.size());
            for (const std::int64_t input : gate.inputs) {
                if (input < 0) {
                    const auto id = std::size_t(-input - 1);
                    inputs.push_back(plan.eventDecisive[id] ? fixed : variables[id]);
                } else {
                    const auto c = std::size_t(input);
                    inputs.push_back(values[c]);
                    if (--usesLeft[c] == 0)
                        values[c] = qdd::Bdd();
                }
            }
            values[g] = gate_combiner::combine(manager, gate.kind, gate.k, std::move(inputs), check);
            check();
        }
        std::vector<qdd::Bdd> decisiveVariables;
        for (std::size_t id = 0; id < plan.eventDecisive.size(); ++id)
            if (plan.eventDecisive[id])
                decisiveVariables.push_back(variables[id]);
        std::sort(decisiveVariables.begin(), decisiveVariables.end(),
                  [](const qdd::Bdd &a, const qdd::Bdd &b) { return a.topVar() > b.topVar(); });
        qdd::Bdd chain = plan.disjunctive ? manager.bddZero() : manager.bddOne();
        for (const qdd::Bdd &variable : decisiveVariables)
            chain = plan.disjunctive ? (chain | variable) : (chain & variable);
        return (plan.disjunctive ? (chain | values.back()) : (chain & values.back())).nodeCount();
    } catch (const Abandoned &) {
        return 0;
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

std::vector<Heuristic> allHeuristics()
{
    return {Heuristic::FewestEventsFirst, Heuristic::MostEventsFirst, Heuristic::Reversed,
            Heuristic::SharedFirst, Heuristic::FirstMeeting};
}

const char *heuristicName(Heuristic heuristic)
{
    switch (heuristic) {
    case Heuristic::FirstMeeting:
        return "first-meeting";
    case Heuristic::FewestEventsFirst:
        return "fewest-events-first";
    case Heuristic::MostEventsFirst:
        return "most-events-first";
    case Heuristic::Reversed:
        return "reversed";
    case Heuristic::SharedFirst:
        return "shared-first";
    }
    return "";
}

bool isEventNode(const FaultTreeNode *node)
{
    return node->isEvent();
}

QString eventSnOf(const FaultTreeNode *node)
{
    return node->eventSn();
}

bool isMonotoneTree(const FaultTreeNode *top)
{
    const GateGraph graph = gateGraph(const_cast<FaultTreeNode *>(top));
    if (graph.cyclic)
        return false;
    for (const FaultTreeNode *gate : graph.postOrder) {
        if (!isMonotoneKind(gate->kind()))
            return false;
    }
    return true;
}

namespace {

std::vector<FaultTreeNode *> orderWith(FaultTreeNode *top, const GateGraph &graph,
                                       const Weights *weights, Heuristic heuristic)
{
    // Every eventSn is represented by the node the first-meeting walk meets first.
    QHash<QString, FaultTreeNode *> defining;
    walkEvents(top, edgeOrder,
               [&](FaultTreeNode *event) { defining.insert(eventSnOf(event), event); });
    if (heuristic == Heuristic::FirstMeeting) {
        std::vector<FaultTreeNode *> order;
        walkEvents(top, edgeOrder, [&](FaultTreeNode *event) { order.push_back(event); });
        return order;
    }
    auto weightOf = [&](const FaultTreeNode *child, bool shared) {
        if (isEventNode(child))
            return shared ? (weights->sharedEvents.contains(eventSnOf(child)) ? 1.0 : 0.0) : 1.0;
        const auto g = std::size_t(graph.position.value(child));
        return shared ? weights->shared[g] : weights->events[g];
    };
    auto ordered = [&](FaultTreeNode *gate) {
        std::vector<FaultTreeNode *> children = edgeOrder(gate);
        switch (heuristic) {
        case Heuristic::Reversed:
            std::reverse(children.begin(), children.end());
            break;
        case Heuristic::FewestEventsFirst:
            std::stable_sort(children.begin(), children.end(), [&](auto *a, auto *b) {
                return weightOf(a, false) < weightOf(b, false);
            });
            break;
        case Heuristic::MostEventsFirst:
            std::stable_sort(children.begin(), children.end(), [&](auto *a, auto *b) {
                return weightOf(a, false) > weightOf(b, false);
            });
            break;
        case Heuristic::SharedFirst:
            std::stable_sort(children.begin(), children.end(), [&](auto *a, auto *b) {
                return weightOf(a, true) > weightOf(b, true);
            });
            break;
        case Heuristic::FirstMeeting:
            break;
        }
        return children;
    };
    std::vector<FaultTreeNode *> order;
    order.reserve(std::size_t(defining.size()));
    walkEvents(top, ordered,
               [&](FaultTreeNode *event) { order.push_back(defining.value(eventSnOf(event))); });
    return order;
}

} // namespace

std::vector<FaultTreeNode *> eventOrder(FaultTreeNode *top, Heuristic heuristic)
{
    const GateGraph graph = gateGraph(top);
    const Weights weights = gateWeights(graph);
    return orderWith(top, graph, &weights, heuristic);
}

RaceResult raceOrders(FaultTreeNode *top, std::size_t maxLimit,
                      const std::vector<Heuristic> &heuristics, QDeadlineTimer deadline,
                      bool firstFinishedWins)
{
    RaceResult result;
    const GateGraph graph = gateGraph(top);
    const Weights weights = gateWeights(graph);
    const BuildPlan plan = buildPlan(top, graph, decisiveEvents(top));
    std::vector<std::vector<FaultTreeNode *>> orders;
    std::vector<std::vector<int>> orderIds;
    for (Heuristic heuristic : heuristics) {
        orders.push_back(orderWith(top, graph, &weights, heuristic));
        std::vector<int> ids;
        ids.reserve(orders.back().size());
        for (const FaultTreeNode *event : orders.back())
            ids.push_back(plan.eventIds.value(eventSnOf(event)));
        orderIds.push_back(std::move(ids));
        result.tried.push_back({heuristic, {}, 0});
    }
    // Candidates are independent, so they run side by side on as many threads as the
    // processor has, each taking the next one not yet started. On a small tree the whole race
    // takes about as long as starting the threads, so it stays on this one.
    std::size_t edges = 0;
    for (const BuildPlan::Gate &gate : plan.gates)
        edges += gate.inputs.size();
    const std::size_t threads =
        edges < kThreadedRaceEdges
            ? 1
            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                      std::max<std::size_t>(1, heuristics.size()));
    // Rounds with a growing limit until some candidate fits, so that a tree whose every
    // order is large costs little more than its last round, and a small one little at all.
    std::size_t limit = std::min<std::size_t>(maxLimit, std::size_t(1) << 16);
    // An order can keep the diagram small and still make every step walk all of it (a
    // chain whose events come in reverse): once one candidate is done, the others get twice
    // its time and 5 ms. Only which order wins can depend on timing,
    // never a result beyond rounding.
    // A round after one where nothing fitted gives each candidate four times that whole
    // round's time and a tenth of a second: the race never costs much more than its cheap
    // first round unless some order pays off.
    qint64 timeLimit = -1;
    for (;;) {
        QElapsedTimer roundTimer;
        roundTimer.start();
        RoundState round;
        round.nodeLimit = limit;
        round.timeLimitMs = timeLimit;
        round.deadline = deadline;
        std::mutex mutex;
        std::size_t next = 0;
        std::size_t best = 0;
        auto work = [&] {
            for (;;) {
                std::size_t i = 0;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (next == heuristics.size() || round.decided.load() || deadline.hasExpired())
                        return;
                    i = next++;
                }
                QElapsedTimer timer;
                timer.start();
                const std::size_t nodes = diagramSize(plan, orderIds[i], round);
                const qint64 elapsed = timer.elapsed();
                const std::lock_guard<std::mutex> lock(mutex);
                result.tried[i].nodes = nodes;
                if (nodes == 0)
                    continue;
                if (firstFinishedWins)
                    round.decided = true;
                const qint64 bound = round.timeLimitMs.load();
                if (bound < 0 || 2 * elapsed + 5 < bound)
                    round.timeLimitMs = 2 * elapsed + 5;
                // A good order's diagram rarely needs more than a few times its final size
                // while it is built; a candidate that needs four times the best one's
                // cannot win.
                if (best == 0 || nodes < best) {
                    best = nodes;
                    round.nodeLimit = std::min(limit, 4 * best + (std::size_t(1) << 14));
                }
            }
        };
        std::vector<std::thread> workers;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
        work();
        for (std::thread &worker : workers)
            worker.join();
        // The smallest diagram wins, the earlier candidate on a tie, however the threads
        // finished.
        for (std::size_t i = 0; i < heuristics.size(); ++i) {
            const std::size_t nodes = result.tried[i].nodes;
            if (nodes != 0 && (result.best.nodes == 0 || nodes < result.best.nodes))
                result.best = {heuristics[i], orders[i], nodes};
        }
        if (result.best.nodes != 0 || limit >= maxLimit || deadline.hasExpired())
            break;
        limit = maxLimit / 8 < limit ? maxLimit : limit * 8;
        timeLimit = 4 * roundTimer.elapsed() + 100;
    }
    if (result.best.nodes == 0) {
        result.best.heuristic = Heuristic::FirstMeeting;
        result.best.order = orderWith(top, graph, &weights, Heuristic::FirstMeeting);
    }
    return result;
}

} // namespace variable_order
