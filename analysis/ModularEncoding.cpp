#include "analysis/ModularEncoding.h"

#include "analysis/GateCombiner.h"
#include "analysis/Preprocessor.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/VariableOrder.h"
#include "kernel/Errors.h"
#include "kernel/Manager.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace {

// Sifting while the diagrams are built, at points that depend on the diagrams alone: after
// a gate whose own diagram holds at least a quarter of the threshold, the live nodes are
// counted, and the kernel sifts once they reach it. The next threshold is nextFactor times
// what the sifting left, doubled again after each sifting that saved less than a tenth.
// (The kernel's own automatic trigger looks at allocated nodes, garbage included, whose
// amount follows the manager's history; this one gives the same order for the same tree
// whatever ran before.)
class ReorderTrigger
{
public:
    ReorderTrigger(qdd::Manager &manager, const qdd::ReorderOptions &options)
        : m_manager(manager), m_options(options), m_next(options.firstThreshold),
          m_was(manager.reorderOptions())
    {
        m_manager.setReorderOptions(options);
    }
    ~ReorderTrigger() { m_manager.setReorderOptions(m_was); }
    ReorderTrigger(const ReorderTrigger &) = delete;
    ReorderTrigger &operator=(const ReorderTrigger &) = delete;

    void afterGate(const qdd::Bdd &diagram)
    {
        if (diagram.nodeCount() < m_next / 4)
            return;
        const std::size_t live = m_manager.liveNodes();
        if (live < m_next)
            return;
        m_manager.reorder();
        const std::size_t left = m_manager.liveNodes();
        m_backoff = double(left) > 0.9 * double(live) ? std::min(2 * m_backoff, 1024.0) : 1.0;
        m_next = std::max(m_options.firstThreshold,
                          std::size_t(double(left) * m_options.nextFactor * m_backoff));
    }

private:
    qdd::Manager &m_manager;
    qdd::ReorderOptions m_options;
    std::size_t m_next;
    double m_backoff = 1.0;
    qdd::ReorderOptions m_was;
};

// The manager's node limit for a scope, the one before restored after it.
class NodeLimit
{
public:
    NodeLimit(qdd::Manager &manager, std::size_t limit) : m_manager(manager), m_was(manager.nodeLimit())
    {
        m_manager.setNodeLimit(limit);
    }
    ~NodeLimit() { m_manager.setNodeLimit(m_was); }
    NodeLimit(const NodeLimit &) = delete;
    NodeLimit &operator=(const NodeLimit &) = delete;

private:
    qdd::Manager &m_manager;
    std::size_t m_was;
};

} // namespace

ModularEncoding::ModularEncoding(FaultTreeNode *root)
{
    readTree(root);
    m_root = m_original;
}

void ModularEncoding::readTree(FaultTreeNode *root)
{
    auto eventId = [&](FaultTreeNode *event) {
        const auto found = m_eventIds.constFind(event->eventSn());
        if (found != m_eventIds.cend())
            return *found;
        const auto id = std::uint32_t(m_events.size());
        m_events.push_back(event);
        m_eventIds.insert(event->eventSn(), id);
        m_eventNodes.push_back(m_graph.variable(id));
        return id;
    };
    // Depth first, children in edge order, as the plain encoding walks; a gate's node is
    // made once its children's are.
    struct Frame
    {
        FaultTreeNode *node;
        qsizetype next;
    };
    std::vector<Frame> stack{{root, 0}};
    std::unordered_set<const FaultTreeNode *> open{root};
    std::vector<Id> args;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.node->children.size()) {
            FaultTreeNode *child = frame.node->children.at(frame.next++);
            if (child->isEvent()) {
                eventId(child);
            } else if (open.count(child)) {
                throw std::runtime_error(
                    QStringLiteral("Fault tree contains a cycle through node \"%1\".")
                        .arg(child->id)
                        .toStdString());
            } else if (!m_nodes.count(child)) {
                stack.push_back({child, 0});
                open.insert(child);
            }
            continue;
        }
        FaultTreeNode *gate = frame.node;
        args.clear();
        for (FaultTreeNode *child : std::as_const(gate->children))
            args.push_back(child->isEvent() ? m_eventNodes[eventId(child)] : m_nodes.at(child));
        Id id = BooleanGraph::kFalse;
        switch (gate->kind()) {
        case GateKind::And:
        case GateKind::Inhibit:
            id = m_graph.gate(BooleanGraph::Kind::And, args);
            break;
        case GateKind::Or:
            id = m_graph.gate(BooleanGraph::Kind::Or, args);
            break;
        case GateKind::Vote:
            id = m_graph.gate(BooleanGraph::Kind::Vote, args, gate->voteThreshold());
            break;
        case GateKind::Unsupported:
            qWarning() << "Unsupported gate type:" << gate->gateKind();
            break;
        case GateKind::Xor:
        case GateKind::Not:
            throw std::logic_error("Internal error.");
        }
        m_nodes.emplace(gate, id);
        m_gates.push_back(gate);
        open.erase(gate);
        stack.pop_back();
    }
    m_original = m_nodes.at(root);
}

ModularEncoding::Id ModularEncoding::nodeOf(const FaultTreeNode *node) const
{
    if (node->isEvent())
        return m_eventNodes.at(m_eventIds.value(node->eventSn()));
    return m_nodes.at(node);
}

bool ModularEncoding::hasNode(const FaultTreeNode *node) const
{
    return node->isEvent() ? m_eventIds.contains(node->eventSn()) : m_nodes.count(node) != 0;
}

void ModularEncoding::preprocess(Rewrite rewrite)
{
    Preprocessor preprocessor(m_graph);
    if (rewrite == Rewrite::Full) {
        m_root = preprocessor.run(m_original);
    } else {
        m_root = m_original;
        preprocessor.findModules(m_root);
    }
    m_modules = preprocessor.modules();
    m_modules.resize(m_graph.size(), false);
}

const qdd::Bdd &ModularEncoding::inputOf(Id id) const
{
    return id != m_root && id < m_inputs.size() && !m_inputs[id].isNull() ? m_inputs[id]
                                                                          : m_diagrams[id];
}

void ModularEncoding::build(qdd::Manager &manager,
                            const std::function<qdd::Bdd(std::uint32_t)> &makeVariable,
                            ProbabilityEvaluator &evaluator, const qdd::ReorderOptions &reordering)
{
    m_modules.resize(m_graph.size(), false);
    const std::size_t size = m_graph.size();
    m_inputs.assign(size, qdd::Bdd());
    m_variables.assign(m_events.size(), qdd::Bdd());

    // Variables made in the first walk's order, each module's just before its own; the
    // other walks only move them (between the same levels).
    using variable_order::Walk;
    std::vector<std::vector<Id>> orders;
    for (const Walk walk : variable_order::kWalks)
        orders.push_back(variable_order::structuralOrder(m_graph, m_root, m_modules, walk));
    const unsigned firstLevel = manager.varCount();
    for (const Id id : orders.front()) {
        if (m_graph.kind(id) == BooleanGraph::Kind::Variable)
            m_variables[m_graph.value(id)] = makeVariable(m_graph.value(id));
        else
            m_inputs[id] = manager.bddVar();
    }
    // The variables of the walks must be the last ones made, one level each, for the walks to
    // be tried by moving them.
    bool movable = manager.varCount() == firstLevel + orders.front().size();
    auto indexOf = [&](Id id) {
        return m_graph.kind(id) == BooleanGraph::Kind::Variable
                   ? m_variables[m_graph.value(id)].topVar()
                   : m_inputs[id].topVar();
    };
    for (std::size_t i = 0; movable && i < orders.front().size(); ++i)
        movable = manager.levelOf(indexOf(orders.front()[i])) == firstLevel + i;
    for (std::uint32_t event = 0; event < m_events.size(); ++event)
        if (m_variables[event].isNull())
            m_variables[event] = makeVariable(event);

    if (!m_graph.isGate(m_root)) {
        buildGates(manager, orders.front(), nullptr);
        return;
    }
    // The first walk gets a head start under a generous node limit; failing that, the walks
    // are tried in turn under a limit that doubles each round, and the first that builds the
    // whole function within it is kept: its peak is within twice the least any walk needs,
    // and a walk bad for the tree costs no more than the good one. Only node counts decide:
    // the same tree gets the same order. Bounds stop below the point where the kernel would
    // sift; past it the first walk is built without a limit, the kernel's sifting then the
    // safety net.
    const std::size_t limitWas = manager.nodeLimit();
    const std::size_t floor = std::max<std::size_t>(std::size_t(1) << 16, 16 * size);
    constexpr std::size_t kMaxBound = std::numeric_limits<std::size_t>::max() / 8;
    std::vector<unsigned> levels = manager.order();
    auto moveTo = [&](const std::vector<Id> &order) {
        for (std::size_t i = 0; i < order.size(); ++i)
            levels[firstLevel + i] = indexOf(order[i]);
        manager.setOrder(levels);
    };
    auto release = [&] {
        m_diagrams.clear();
        m_function = ModularFunction();
        manager.collectGarbage();
    };
    // One try of a walk under a bound; false (nothing left alive) when it does not fit.
    auto fits = [&](const std::vector<Id> &order, std::size_t bound) {
        const std::size_t limit = manager.allocatedNodes() + bound;
        if (limitWas != 0 && limit >= limitWas)
            return false;
        moveTo(order);
        try {
            const NodeLimit limited(manager, limit);
            buildGates(manager, order, nullptr);
        } catch (const qdd::NodeLimitExceeded &) {
            release();
            return false;
        }
        return true;
    };
    if (movable && orders.size() > 1) {
        // The first walk, good on most trees, gets a head start.
        const std::size_t headStart = std::max<std::size_t>(std::size_t(1) << 20, 64 * size);
        if (headStart < reordering.firstThreshold && fits(orders.front(), headStart)) {
            setModuleProbabilities(evaluator);
            return;
        }
        for (std::size_t bound = floor; bound < reordering.firstThreshold && bound <= kMaxBound;
             bound *= 2)
            for (std::size_t walk = 0; walk < orders.size(); ++walk)
                if ((walk != 0 || bound > headStart) && fits(orders[walk], bound)) {
                    setModuleProbabilities(evaluator);
                    return;
                }
        moveTo(orders.front());
    }
    buildGates(manager, orders.front(), &reordering);
    setModuleProbabilities(evaluator);
}

void ModularEncoding::buildGates(qdd::Manager &manager, const std::vector<Id> &order,
                                 const qdd::ReorderOptions *reordering)
{
    const std::size_t size = m_graph.size();
    m_live.assign(size, false);
    m_diagrams.assign(size, qdd::Bdd());
    m_moduleOfNode.assign(size, ModularFunction::kNoModule);
    m_function = ModularFunction();
    for (const Id id : order)
        if (m_graph.kind(id) == BooleanGraph::Kind::Variable) {
            m_live[id] = true;
            m_diagrams[id] = m_variables[m_graph.value(id)];
        }
    if (!m_graph.isGate(m_root)) {
        m_live[m_root] = true;
        if (m_graph.kind(m_root) == BooleanGraph::Kind::Constant)
            m_diagrams[m_root] = m_root == BooleanGraph::kTrue ? manager.bddOne() : manager.bddZero();
        m_function.add(m_diagrams[m_root], ModularFunction::kNoVariable);
        return;
    }

    // Arguments first; a module is done when its root is, and is added then, so that inner
    // modules come first. The kernel reorders (given `reordering`) once the diagrams grow
    // well past the model's own size, paused otherwise (and for the walks that follow).
    const qdd::ReorderPause pause(manager);
    std::optional<ReorderTrigger> trigger;
    if (reordering)
        trigger.emplace(manager, *reordering);
    const std::vector<Id> gates = Preprocessor::gatesBelow(m_graph, m_root);
    std::vector<int> moduleIndex(size, ModularFunction::kNoModule);
    std::vector<qdd::Bdd> inputs;
    for (const Id gate : gates) {
        m_live[gate] = true;
        inputs.clear();
        for (std::uint32_t i = 0; i < m_graph.argCount(gate); ++i)
            inputs.push_back(inputOf(m_graph.arg(gate, i)));
        GateKind kind = GateKind::Vote;
        if (m_graph.kind(gate) == BooleanGraph::Kind::And)
            kind = GateKind::And;
        else if (m_graph.kind(gate) == BooleanGraph::Kind::Or)
            kind = GateKind::Or;
        m_diagrams[gate] =
            gate_combiner::combine(manager, kind, int(m_graph.value(gate)), std::move(inputs));
        inputs = {};
        if (trigger)
            trigger->afterGate(m_diagrams[gate]);
        if (m_modules[gate])
            moduleIndex[gate] = m_function.add(m_diagrams[gate], gate == m_root
                                                                     ? ModularFunction::kNoVariable
                                                                     : m_inputs[gate].topVar());
    }

    // Which module's diagram holds each node, from the root down: a gate that is no module
    // is held where its parents are (all of them in one module, or it would be none).
    for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
        const Id gate = *it;
        if (m_modules[gate])
            m_moduleOfNode[gate] = moduleIndex[gate];
        const int holder = m_moduleOfNode[gate];
        for (std::uint32_t i = 0; i < m_graph.argCount(gate); ++i) {
            const Id arg = m_graph.arg(gate, i);
            if (m_modules[arg])
                m_function.modules[std::size_t(moduleIndex[arg])].parent = holder;
            else
                m_moduleOfNode[arg] = holder;
        }
    }
}

void ModularEncoding::setModuleProbabilities(ProbabilityEvaluator &evaluator) const
{
    // Inner ones first, for the variables standing for them.
    for (const ModularFunction::Module &module : m_function.modules)
        if (module.variable != ModularFunction::kNoVariable)
            evaluator.setVariableProbability(module.variable,
                                             evaluator.bddProbability(module.function));
}

qdd::Bdd ModularEncoding::flatten(qdd::Manager &manager) const
{
    // Inner modules first, each module's diagram with every module variable replaced at once:
    // a walk over the diagram's nodes, each made again as the if-then-else of its variable's
    // replacement (the inner module's flat function, or the variable itself) over its
    // children's results. The levels are kept still for the walk.
    const qdd::ReorderPause pause(manager);
    const std::vector<ModularFunction::Module> &modules = m_function.modules;
    std::vector<qdd::Bdd> flat(modules.size());
    std::unordered_map<std::uintptr_t, qdd::Bdd> memo;
    struct Frame
    {
        qdd::Bdd f;
        bool expanded;
    };
    std::vector<Frame> stack;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const qdd::Bdd &function = modules[i].function;
        memo.clear();
        auto known = [&](const qdd::Bdd &f) -> const qdd::Bdd * {
            if (f.isConstant())
                return &f;
            const auto found = memo.find(f.getNode());
            return found == memo.end() ? nullptr : &found->second;
        };
        stack.assign(1, {function, false});
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (known(frame.f)) {
                stack.pop_back();
                continue;
            }
            const qdd::Bdd high = frame.f.high();
            const qdd::Bdd low = frame.f.low();
            if (!frame.expanded) {
                frame.expanded = true;
                if (!known(low))
                    stack.push_back({low, false});
                if (!known(high))
                    stack.push_back({high, false});
                continue;
            }
            const unsigned var = frame.f.topVar();
            const int inner = m_function.moduleOf(var);
            const qdd::Bdd replacement =
                inner == ModularFunction::kNoModule ? manager.bddVar(var) : flat[std::size_t(inner)];
            qdd::Bdd made = replacement.ite(*known(high), *known(low));
            memo.emplace(frame.f.getNode(), std::move(made));
            stack.pop_back();
        }
        flat[i] = *known(function);
    }
    return flat.back();
}

qdd::ReorderOptions ModularEncoding::reorderOptions(std::size_t size)
{
    qdd::ReorderOptions options;
    options.firstThreshold = std::max<std::size_t>(std::size_t(1) << 23, 1024 * size);
    return options;
}

void ModularEncoding::releaseDiagrams()
{
    m_diagrams.clear();
    m_diagrams.shrink_to_fit();
    m_inputs.clear();
    m_inputs.shrink_to_fit();
    m_variables.clear();
    m_variables.shrink_to_fit();
}
