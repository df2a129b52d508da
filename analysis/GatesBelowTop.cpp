#include "analysis/GatesBelowTop.h"

#include "analysis/BddEncoder.h"
#include "analysis/DecisiveEvents.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/VariableOrder.h"
#include "kernel/Manager.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace {

// The gates below top, top excluded, each once.
std::vector<FaultTreeNode *> gatesBelow(FaultTreeNode *top)
{
    std::vector<FaultTreeNode *> gates;
    std::unordered_set<const FaultTreeNode *> seen{top};
    std::vector<FaultTreeNode *> stack{top};
    while (!stack.empty()) {
        FaultTreeNode *gate = stack.back();
        stack.pop_back();
        for (FaultTreeNode *child : std::as_const(gate->children)) {
            if (!child->isEvent() && seen.insert(child).second) {
                gates.push_back(child);
                stack.push_back(child);
            }
        }
    }
    return gates;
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

} // namespace

GatesBelowTop::GatesBelowTop(BddEncoder &encoder, FaultTreeNode *top, Plan plan)
    : m_encoder(encoder), m_top(top), m_plan(plan), m_subTreesDone(!plan.subTreesFirst)
{
    for (FaultTreeNode *gate : gatesBelow(top))
        m_gates.insert(gate);
    if (plan.splitGates)
        m_walkLeft = 8 * (m_gates.size() + std::size_t(encoder.eventRecords().size())) +
                     (std::size_t(1) << 18);
}

double GatesBelowTop::probability(FaultTreeNode *gate,
                                  const std::function<double(const qdd::Bdd &)> &runProbability)
{
    if (!m_subTreesDone) {
        m_subTreesDone = true;
        evaluateSubTrees();
    }
    const auto known = m_subTreeValues.find(gate);
    if (known != m_subTreeValues.end())
        return known->second;
    if (m_encoder.isTranslated(gate))
        return runProbability(m_encoder.buildBdd(gate));
    // The gate's own decisive events split it as the top's split the top, g = D ∨ g[D :=
    // false] (dually g = D ∧ g[D := true]), and the rest does not depend on D: P(g) = P(D) +
    // (1 - P(D)) P(rest), or P(D) P(rest); sums and products of positive terms only, so no
    // digit is lost at tiny probabilities. Each gate's walks cover its own sub-tree, so all
    // of them together are bounded by a few times the tree's size; past that, gates are
    // translated in the run's order.
    std::optional<DecisiveEvents> decisive = decisiveEvents(gate, m_walkLeft);
    std::optional<qdd::Bdd> rest;
    if (decisive && !decisive->isEmpty())
        rest = m_encoder.buildFixed(gate, *decisive, m_walkLeft);
    if (!rest)
        return runProbability(m_encoder.buildBdd(gate));
    const double restProbability = runProbability(*rest);
    double own = decisive->disjunctive ? 0.0 : 1.0;
    for (const FaultTreeNode *event : decisive->events) {
        const double p = m_encoder.eventRecords().value(event->eventSn()).probability;
        own = decisive->disjunctive ? own + (1.0 - own) * p : own * p;
    }
    return decisive->disjunctive ? own + (1.0 - own) * restProbability : own * restProbability;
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
            const std::size_t budget = run.maxMemory();
            const std::size_t used = run.memoryInUse();
            scratch = std::make_unique<qdd::Manager>(budget == 0     ? 0
                                                     : budget > used ? budget - used
                                                                     : 1);
        }
        BddEncoder local(*scratch);
        for (const FaultTreeNode *event : order) {
            const auto record = m_encoder.eventRecords().constFind(event->eventSn());
            if (record != m_encoder.eventRecords().cend())
                local.addEvent(*record, event->id);
        }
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
