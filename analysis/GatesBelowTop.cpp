#include "analysis/GatesBelowTop.h"

#include "analysis/BddEncoder.h"
#include "analysis/DecisiveEvents.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/VariableOrder.h"
#include "kernel/Manager.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The gates below top, top excluded, each once, children before parents.
std::vector<FaultTreeNode *> gatesBelow(FaultTreeNode *top)
{
    struct Frame
    {
        FaultTreeNode *gate;
        qsizetype next;
    };
    std::vector<FaultTreeNode *> gates;
    std::unordered_set<const FaultTreeNode *> seen{top};
    std::vector<Frame> stack{{top, 0}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.gate->children.size()) {
            FaultTreeNode *child = frame.gate->children.at(frame.next++);
            if (!child->isEvent() && seen.insert(child).second)
                stack.push_back({child, 0});
            continue;
        }
        if (frame.gate != top)
            gates.push_back(frame.gate);
        stack.pop_back();
    }
    return gates;
}

// A scratch manager with what the run's budget leaves.
std::unique_ptr<qdd::Manager> scratchManager(const qdd::Manager &run)
{
    const std::size_t budget = run.maxMemory();
    const std::size_t used = run.memoryInUse();
    return std::make_unique<qdd::Manager>(budget == 0 ? 0 : budget > used ? budget - used : 1);
}

struct Abandoned
{
};

// Clears the encoder's step check however the scope is left.
class StepCheckScope
{
public:
    StepCheckScope(BddEncoder &encoder, std::function<void()> check) : m_encoder(encoder)
    {
        m_encoder.setStepCheck(std::move(check));
    }
    ~StepCheckScope() { m_encoder.setStepCheck({}); }
    StepCheckScope(const StepCheckScope &) = delete;
    StepCheckScope &operator=(const StepCheckScope &) = delete;

private:
    BddEncoder &m_encoder;
};

// Clears a manager's progress check however the scope is left.
class ProgressCheckScope
{
public:
    ProgressCheckScope(qdd::Manager &manager, std::function<void()> check) : m_manager(manager)
    {
        m_manager.setProgressCheck(std::move(check), 4096);
    }
    ~ProgressCheckScope() { m_manager.setProgressCheck({}, 0); }
    ProgressCheckScope(const ProgressCheckScope &) = delete;
    ProgressCheckScope &operator=(const ProgressCheckScope &) = delete;

private:
    qdd::Manager &m_manager;
};

} // namespace

GatesBelowTop::GatesBelowTop(BddEncoder &encoder, FaultTreeNode *top, const qdd::Bdd &topValue,
                             Plan plan)
    : m_encoder(encoder), m_top(top), m_topValue(topValue), m_plan(plan),
      m_subTreesDone(!plan.subTreesFirst), m_racesMsLeft(plan.racesMs)
{
    m_gatesInOrder = gatesBelow(top);
    m_gates.insert(m_gatesInOrder.cbegin(), m_gatesInOrder.cend());
    for (const FaultTreeNode *node = top;
         node->children.size() == 1 && !node->children.front()->isEvent();) {
        const GateKind kind = node->kind();
        if (kind != GateKind::Or && kind != GateKind::And && kind != GateKind::Inhibit)
            break;
        node = node->children.front();
        if (!m_topItself.insert(node).second)
            break;
    }
    if (plan.splitGates)
        m_walkLeft = 8 * (m_gates.size() + std::size_t(encoder.eventRecords().size())) +
                     (std::size_t(1) << 18);
    m_raceGatesLeft = m_gates.size() + 1;
}

double GatesBelowTop::probability(FaultTreeNode *gate, const RunProbability &runProbability)
{
    if (m_topItself.count(gate))
        return runProbability(m_topValue);
    if (!m_subTreesDone) {
        m_subTreesDone = true;
        evaluateSubTrees();
    }
    if (!m_largeGatesDone) {
        m_largeGatesDone = true;
        evaluateLargeGates(runProbability);
    }
    const auto known = m_subTreeValues.find(gate);
    if (known != m_subTreeValues.end())
        return known->second;
    return evaluate(gate, runProbability);
}

double GatesBelowTop::evaluate(FaultTreeNode *gate, const RunProbability &runProbability)
{
    if (m_encoder.isTranslated(gate))
        return runProbability(m_encoder.buildBdd(gate));
    // The gate's own decisive events split it as the top's split the top. Each gate's walks
    // cover its own sub-tree, so all of them together are bounded by a few times the tree's
    // size; past that, gates are translated in the run's order.
    const std::optional<DecisiveEvents> decisive = decisiveEvents(gate, m_walkLeft);
    if (!decisive)
        return runProbability(m_encoder.buildBdd(gate));
    // Most gates take next to no time in the run's order; one that takes longer is raced
    // in its own sub-tree's orders, and otherwise left to the run's order.
    const bool mayRace = m_racesMsLeft > 0;
    bool abandoned = mayRace && m_plan.runOrderMs <= 0;
    if (!abandoned) {
        if (const std::optional<double> value = inRunOrder(
                gate, *decisive, runProbability, mayRace ? m_plan.runOrderMs : -1, abandoned))
            return *value;
    }
    if (abandoned) {
        if (const std::optional<double> raced = raceOwnOrder(gate, *decisive))
            return *raced;
        if (const std::optional<double> value =
                inRunOrder(gate, *decisive, runProbability, -1, abandoned))
            return *value;
    }
    return runProbability(m_encoder.buildBdd(gate));
}

std::optional<double> GatesBelowTop::inRunOrder(FaultTreeNode *gate, const DecisiveEvents &decisive,
                                                const RunProbability &runProbability,
                                                qint64 boundMs, bool &abandoned)
{
    auto build = [&]() -> std::optional<qdd::Bdd> {
        if (decisive.isEmpty())
            return m_encoder.buildBdd(gate);
        return m_encoder.buildFixed(gate, decisive, m_walkLeft);
    };
    std::optional<qdd::Bdd> rest;
    if (boundMs < 0) {
        rest = build();
    } else {
        QElapsedTimer timer;
        timer.start();
        auto check = [&] {
            if (timer.elapsed() > boundMs)
                throw Abandoned{};
        };
        // Only making nodes counts: a walk of a large sub-tree whose diagram stays small
        // gains nothing from another order. The translations finished meanwhile stay; a step
        // given up is garbage.
        const ProgressCheckScope progress(m_encoder.manager(), check);
        try {
            rest = build();
        } catch (const Abandoned &) {
            abandoned = true;
            return std::nullopt;
        }
    }
    if (!rest)
        return std::nullopt;
    return joined(decisive, runProbability(*rest));
}

double GatesBelowTop::joined(const DecisiveEvents &decisive, double restProbability) const
{
    // g = D ∨ g[D := false] (dually g = D ∧ g[D := true]), and the rest does not depend on
    // D: P(g) = P(D) + (1 - P(D)) P(rest), or P(D) P(rest); sums and products of positive
    // terms only, so no digit is lost at tiny probabilities.
    double own = decisive.disjunctive ? 0.0 : 1.0;
    for (const FaultTreeNode *event : decisive.events) {
        const double p = m_encoder.eventRecords().value(event->eventSn()).probability;
        own = decisive.disjunctive ? own + (1.0 - own) * p : own * p;
    }
    return decisive.disjunctive ? own + (1.0 - own) * restProbability : own * restProbability;
}

void GatesBelowTop::evaluateLargeGates(const RunProbability &runProbability)
{
    // Gates counted along every path, up to the bound: a gate under the bound is small
    // for certain, one over it may still be small where its sub-trees are shared.
    std::unordered_map<const FaultTreeNode *, std::size_t> counted;
    for (const FaultTreeNode *gate : m_gatesInOrder) {
        std::size_t count = 1;
        for (const FaultTreeNode *child : std::as_const(gate->children))
            if (!child->isEvent()) {
                const auto below = counted.find(child);
                count =
                    std::min(m_plan.largeGate,
                             count + (below != counted.end() ? below->second : m_plan.largeGate));
            }
        counted.emplace(gate, count);
    }
    // Parents first, so that one race serves a large gate and the gates below it.
    for (auto it = m_gatesInOrder.crbegin(); it != m_gatesInOrder.crend(); ++it) {
        FaultTreeNode *gate = *it;
        if (m_racesMsLeft <= 0 || m_walkLeft == 0)
            return;
        if (counted.at(gate) < m_plan.largeGate || m_topItself.count(gate) ||
            m_subTreeValues.count(gate) || m_encoder.isTranslated(gate))
            continue;
        m_subTreeValues.emplace(gate, evaluate(gate, runProbability));
    }
}

std::optional<double> GatesBelowTop::raceOwnOrder(FaultTreeNode *gate,
                                                  const DecisiveEvents &decisive)
{
    if (m_racesMsLeft <= 0)
        return std::nullopt;
    std::vector<FaultTreeNode *> gates = gatesBelow(gate);
    gates.push_back(gate);
    // The race walks the sub-tree a few times, which counts against the same bound as the
    // splits' walks; its set-up, in time about the sub-tree's size, is not bounded by its
    // deadline, so all races together set up at most about the tree's own size.
    const std::size_t walk = 4 * gates.size();
    if (walk > m_walkLeft || gates.size() > m_raceGatesLeft)
        return std::nullopt;
    m_walkLeft -= walk;
    m_raceGatesLeft -= gates.size();
    QElapsedTimer timer;
    timer.start();
    // Any order that finishes gives the value; the first one to finish costs least.
    const variable_order::RaceResult race =
        variable_order::raceOrders(gate, std::size_t(1) << 17, variable_order::allHeuristics(),
                                   QDeadlineTimer(m_racesMsLeft), true);
    std::optional<double> value;
    if (race.best.nodes != 0) {
        const std::unique_ptr<qdd::Manager> scratch = scratchManager(m_encoder.manager());
        BddEncoder local(*scratch);
        addEvents(local, race.best.order);
        try {
            std::size_t unbounded = std::numeric_limits<std::size_t>::max();
            const qdd::Bdd rest = *local.buildFixed(gate, decisive, unbounded);
            ProbabilityEvaluator evaluator(local);
            value = joined(decisive, evaluator.bddProbability(rest));
            // The order suits the gates below too: those that the walk translated whole are
            // their own functions, the others are split there in turn, within the same
            // bound on walks as in the run.
            for (FaultTreeNode *below : gates) {
                if (below == gate || m_subTreeValues.count(below))
                    continue;
                if (local.isTranslated(below)) {
                    m_subTreeValues.emplace(below, evaluator.bddProbability(local.buildBdd(below)));
                    continue;
                }
                const std::optional<DecisiveEvents> own = decisiveEvents(below, m_walkLeft);
                std::optional<qdd::Bdd> ownRest;
                if (own)
                    ownRest = local.buildFixed(below, *own, m_walkLeft);
                if (ownRest)
                    m_subTreeValues.emplace(below,
                                            joined(*own, evaluator.bddProbability(*ownRest)));
            }
        } catch (const std::exception &) {
            // The run's order is left, within the run's own budget.
            value.reset();
        }
    }
    m_racesMsLeft -= timer.elapsed();
    return value;
}

void GatesBelowTop::addEvents(BddEncoder &local, const std::vector<FaultTreeNode *> &order) const
{
    for (const FaultTreeNode *event : order) {
        const auto record = m_encoder.eventRecords().constFind(event->eventSn());
        if (record != m_encoder.eventRecords().cend())
            local.addEvent(*record, event->id);
    }
}

void GatesBelowTop::evaluateSubTrees()
{
    qdd::Manager &run = m_encoder.manager();
    const std::size_t events = m_encoder.eventVariables().size();
    // Sub-trees can share most of the tree, so building each again is bounded to a few
    // times the tree's size, as it is in time.
    const std::size_t workBound = 4 * (m_gates.size() + events) + (std::size_t(1) << 16);
    std::size_t work = 0;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<qdd::Manager> scratch;
    for (FaultTreeNode *root : std::as_const(m_top->children)) {
        if (root->isEvent() || m_subTreeValues.count(root))
            continue;
        std::vector<FaultTreeNode *> gates = gatesBelow(root);
        gates.push_back(root);
        const std::vector<FaultTreeNode *> order =
            variable_order::eventOrder(root, variable_order::Heuristic::FirstMeeting);
        work += gates.size() + order.size();
        if (work > workBound || timer.elapsed() > m_plan.subTreesMs)
            return;
        // Variables are never removed, so a manager serves sub-trees until they have added
        // about twice as many as the tree has events.
        if (!scratch || scratch->varCount() > 2 * events + 1024) {
            scratch.reset();
            scratch = scratchManager(run);
        }
        BddEncoder local(*scratch);
        addEvents(local, order);
        try {
            const StepCheckScope scope(local, [&] {
                if (timer.elapsed() > m_plan.subTreesMs)
                    throw Abandoned{};
            });
            local.buildBdd(root);
        } catch (const Abandoned &) {
            return;
        }
        ProbabilityEvaluator evaluator(local);
        for (FaultTreeNode *gate : gates)
            if (!m_subTreeValues.count(gate))
                m_subTreeValues.emplace(gate, evaluator.bddProbability(local.buildBdd(gate)));
    }
}
