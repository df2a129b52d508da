#include "analysis/GateProbabilities.h"

#include "analysis/BddEncoder.h"
#include "analysis/BudgetShare.h"
#include "analysis/GateCombiner.h"
#include "analysis/ModularEncoding.h"
#include "analysis/ProbabilityEvaluator.h"
#include "kernel/Manager.h"

#include <QJsonValue>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

namespace {

using Id = BooleanGraph::Id;

// Scratch encodings inside scratch encodings go at most this deep; below, gates are
// translated plainly in the deepest one's manager (which the budget is lent to).
constexpr int kMaxScratchDepth = 16;
// A combined diagram may have at most this many nodes, or four times as many as the scope's
// root diagram, whichever is more. Only diagram sizes decide (never the manager's garbage,
// which follows its history), so the same tree takes the same ways.
constexpr std::size_t kStepNodesFloor = std::size_t(1) << 14;
// Sizes are counted within a share of work of their own, several times the scope's graph
// and root diagram (and at least 2^24 nodes visited); past it, combinations are no longer
// checked (on a long chain every combined diagram is large, and counting each would cost
// the square of its length).
constexpr std::size_t kCountingFloor = std::size_t(1) << 24;
constexpr std::size_t kCountingPerElement = 16;

// Whether f has more than `limit` nodes, visiting at most limit + 1 of them.
bool largerThan(const qdd::Bdd &f, std::size_t limit, std::size_t &visited)
{
    std::unordered_set<std::uintptr_t> seen;
    std::vector<qdd::Bdd> stack{f};
    while (!stack.empty()) {
        const qdd::Bdd g = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(std::min(g.getNode(), (!g).getNode())).second)
            continue;
        if (seen.size() > limit) {
            visited += seen.size();
            return true;
        }
        if (!g.isConstant()) {
            stack.push_back(g.high());
            stack.push_back(g.low());
        }
    }
    visited += seen.size();
    return false;
}
// Module sets of a combination are kept up to this size; a larger one gives up.
constexpr std::size_t kMaxModuleSet = 64;

GateKind kindOf(BooleanGraph::Kind kind)
{
    switch (kind) {
    case BooleanGraph::Kind::And:
        return GateKind::And;
    case BooleanGraph::Kind::Or:
        return GateKind::Or;
    default:
        return GateKind::Vote;
    }
}

} // namespace

struct GateProbabilities::Scope
{
    qdd::Manager &manager;
    const ModularEncoding &encoding;
    ProbabilityEvaluator &evaluator;
    int depth;
    double rootValue;
    std::size_t rootNodes; // of the root's diagram
};

GateProbabilities::GateProbabilities(BddEncoder &encoder, ProbabilityEvaluator &evaluator)
    : m_encoder(encoder), m_evaluator(evaluator)
{
}

void GateProbabilities::setTop(FaultTreeNode *top, const qdd::Bdd &diagram,
                               const ModularEncoding *encoding)
{
    m_top = top;
    m_topDiagram = diagram;
    m_encoding = encoding;
    m_encodingDone = false;
}

void GateProbabilities::reset()
{
    m_top = nullptr;
    m_topDiagram = qdd::Bdd();
    m_encoding = nullptr;
    m_encodingDone = false;
    m_values.clear();
    m_scratchEncodings = 0;
}

double GateProbabilities::probability(FaultTreeNode *gate)
{
    if (gate == m_top)
        return m_evaluator.bddProbability(m_topDiagram);
    auto known = m_values.find(gate);
    if (known != m_values.end())
        return known->second;
    if (m_encoding && m_encoding->hasNode(gate) && !m_encodingDone) {
        m_encodingDone = true;
        Scope scope{m_encoder.manager(), *m_encoding, m_evaluator, 0,
                    m_evaluator.bddProbability(m_topDiagram), m_topDiagram.nodeCount()};
        evaluateEncoding(scope);
        known = m_values.find(gate);
        if (known != m_values.end())
            return known->second;
    }
    return m_evaluator.bddProbability(m_encoder.buildBdd(gate));
}

void GateProbabilities::evaluateEncoding(Scope &scope)
{
    const ModularEncoding &encoding = scope.encoding;
    const BooleanGraph &graph = encoding.graph();
    ProbabilityEvaluator &evaluator = scope.evaluator;

    // What the rewritten graph kept is read off its diagrams; the rest waits.
    std::vector<FaultTreeNode *> pending;
    for (FaultTreeNode *gate : encoding.gates()) {
        if (m_values.count(gate))
            continue;
        const Id id = encoding.nodeOf(gate);
        double value = 0.0;
        if (id == encoding.originalRoot() || id == encoding.root())
            value = scope.rootValue;
        else if (graph.kind(id) == BooleanGraph::Kind::Constant)
            value = id == BooleanGraph::kTrue ? 1.0 : 0.0;
        else if (graph.kind(id) == BooleanGraph::Kind::Variable)
            value = evaluator.bddProbability(encoding.variableOf(graph.value(id)));
        else if (encoding.isLive(id))
            value = evaluator.bddProbability(encoding.diagramOf(id));
        else {
            pending.push_back(gate);
            continue;
        }
        m_values.emplace(gate, value);
    }
    if (pending.empty())
        return;

    // A combined node's diagram and the modules whose variables it may hold: those of its
    // arguments, which must not nest into each other, or a module's variable would meet the
    // variables inside that module.
    struct Combined
    {
        qdd::Bdd diagram;
        std::vector<int> modules;
        bool failed = false;
    };
    const std::vector<ModularFunction::Module> &modules = encoding.function().modules;
    auto nests = [&](int a, int b) {
        for (int m = modules[std::size_t(b)].parent; m != ModularFunction::kNoModule;
             m = modules[std::size_t(m)].parent)
            if (m == a)
                return true;
        return false;
    };
    auto merge = [&](std::vector<int> &into, const std::vector<int> &from) {
        for (const int b : from) {
            bool present = false;
            for (const int a : into) {
                if (a == b) {
                    present = true;
                } else if (nests(a, b) || nests(b, a)) {
                    return false;
                }
            }
            if (!present)
                into.push_back(b);
        }
        std::sort(into.begin(), into.end());
        return into.size() <= kMaxModuleSet;
    };
    auto holderOf = [&](Id id) {
        std::vector<int> set;
        if (id < graph.size() && encoding.isLive(id)) {
            int module = encoding.moduleOfNode(id);
            if (encoding.isModule(id) && id != encoding.root())
                module = modules[std::size_t(module)].parent; // its variable's module
            if (module != ModularFunction::kNoModule)
                set.push_back(module);
        }
        return set;
    };

    std::unordered_map<Id, Combined> combined;
    const std::size_t countingWork = std::max(
        kCountingFloor, kCountingPerElement * (graph.size() + scope.rootNodes));
    std::size_t counted = 0;
    const std::size_t stepNodes =
        m_stepNodes != 0 ? m_stepNodes : std::max(kStepNodesFloor, 4 * scope.rootNodes);
    // The node's diagram as its arguments' combination, its arguments first (depth first,
    // on an explicit stack); null when some step failed.
    auto combine = [&](Id root) -> const Combined & {
        struct Frame
        {
            Id id;
            std::uint32_t next;
        };
        std::vector<Frame> stack{{root, 0}};
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const Id id = frame.id;
            if (combined.count(id)) {
                stack.pop_back();
                continue;
            }
            if (frame.next < graph.argCount(id)) {
                const Id arg = graph.arg(id, frame.next++);
                if (graph.isGate(arg) && !encoding.isLive(arg) && !combined.count(arg))
                    stack.push_back({arg, 0});
                continue;
            }
            Combined result;
            std::vector<qdd::Bdd> inputs;
            for (std::uint32_t i = 0; i < graph.argCount(id) && !result.failed; ++i) {
                const Id arg = graph.arg(id, i);
                std::vector<int> set;
                switch (graph.kind(arg)) {
                case BooleanGraph::Kind::Constant:
                    inputs.push_back(arg == BooleanGraph::kTrue ? scope.manager.bddOne()
                                                                : scope.manager.bddZero());
                    break;
                case BooleanGraph::Kind::Variable:
                    inputs.push_back(encoding.variableOf(graph.value(arg)));
                    set = holderOf(arg);
                    break;
                default:
                    if (encoding.isLive(arg)) {
                        inputs.push_back(encoding.inputOf(arg));
                        set = holderOf(arg);
                    } else {
                        const Combined &below = combined.at(arg);
                        result.failed = below.failed;
                        inputs.push_back(below.diagram);
                        set = below.modules;
                    }
                    break;
                }
                if (!result.failed && !merge(result.modules, set))
                    result.failed = true;
            }
            if (!result.failed) {
                result.diagram = gate_combiner::combine(scope.manager, kindOf(graph.kind(id)),
                                                        int(graph.value(id)), std::move(inputs));
                inputs = {};
                if (counted < countingWork) {
                    result.failed = largerThan(result.diagram, stepNodes, counted);
                    if (result.failed)
                        result.diagram = qdd::Bdd();
                }
            }
            combined.emplace(id, std::move(result));
            stack.pop_back();
        }
        return combined.at(root);
    };

    // Parents first, so that a gate encoded anew takes the gates below it along.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        FaultTreeNode *gate = *it;
        if (m_values.count(gate))
            continue;
        const Combined &result = combine(encoding.nodeOf(gate));
        if (!result.failed)
            m_values.emplace(gate, evaluator.bddProbability(result.diagram));
        else if (scope.depth < kMaxScratchDepth)
            encodeScratch(gate, scope.manager, scope.depth + 1);
        else
            m_values.emplace(gate, evaluator.bddProbability(translate(scope, gate)));
    }
}

qdd::Bdd GateProbabilities::translate(Scope &scope, FaultTreeNode *gate)
{
    // Every event below the gate has its variable in the scope's encoding, which holds the
    // gate's whole sub-tree; gates are combined children first, each once.
    const ModularEncoding &encoding = scope.encoding;
    std::unordered_map<const FaultTreeNode *, qdd::Bdd> done;
    struct Frame
    {
        FaultTreeNode *node;
        qsizetype next;
    };
    std::vector<Frame> stack{{gate, 0}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.node->children.size()) {
            FaultTreeNode *child = frame.node->children.at(frame.next++);
            if (!child->isEvent() && !done.count(child))
                stack.push_back({child, 0});
            continue;
        }
        std::vector<qdd::Bdd> inputs;
        for (FaultTreeNode *child : std::as_const(frame.node->children))
            inputs.push_back(child->isEvent()
                                 ? encoding.variableOf(encoding.graph().value(encoding.nodeOf(child)))
                                 : done.at(child));
        done.emplace(frame.node,
                     gate_combiner::combine(scope.manager, frame.node->kind(),
                                            frame.node->voteThreshold(), std::move(inputs)));
        stack.pop_back();
    }
    return done.at(gate);
}

void GateProbabilities::encodeScratch(FaultTreeNode *gate, qdd::Manager &within, int depth)
{
    ++m_scratchEncodings;
    // The scratch manager has what the budget leaves, held against it meanwhile.
    const std::size_t budget = within.maxMemory();
    const std::size_t used = within.memoryInUse();
    const std::size_t left = budget == 0 ? 0 : budget > used ? budget - used : 1;
    BudgetShare held;
    held.attach(within);
    held.resize(left);
    qdd::Manager scratch(left);
    // Not rewritten: a scratch encoding is there to value the gates below it, and each keeps
    // its diagram so (rewriting would leave some aside again, one more level each).
    ModularEncoding encoding(gate);
    encoding.preprocess(ModularEncoding::Rewrite::None);
    std::vector<double> eventProbabilities; // by the scratch manager's variable index
    ProbabilityEvaluator evaluator([&](unsigned index) { return eventProbabilities.at(index); });
    const qdd::ReorderOptions reordering =
        ModularEncoding::reorderOptions(encoding.events().size() + encoding.gates().size());
    encoding.build(
        scratch,
        [&](std::uint32_t event) {
            const qdd::Bdd variable = scratch.bddVar();
            const unsigned index = variable.topVar();
            if (eventProbabilities.size() <= index)
                eventProbabilities.resize(index + 1, 0.0);
            eventProbabilities[index] =
                m_encoder.eventRecords().value(encoding.events()[event]->eventSn()).probability;
            return variable;
        },
        evaluator, reordering);
    const double value = evaluator.bddProbability(encoding.function().root());
    m_values.emplace(gate, value);
    Scope scope{scratch, encoding, evaluator, depth, value,
                encoding.function().root().nodeCount()};
    evaluateEncoding(scope);
}

QVariantList GateProbabilities::list(const QMap<QString, FaultTreeNode *> &nodes)
{
    QSet<QString> listed;
    std::vector<QVariantMap> entries;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        FaultTreeNode *node = it.value();
        const QString &eventSn = node->eventSn();
        if (listed.contains(eventSn))
            continue;
        listed.insert(eventSn);

        const QJsonValue description = node->data.value(QLatin1String("eventDescription"));
        const QJsonValue logicGate = node->data.value(QLatin1String("logicGate"));
        const bool overridden = logicGate.isString() && !logicGate.toString().isEmpty();

        double probability = 0.0;
        if (node->isEvent()) {
            const auto record = m_encoder.eventRecords().constFind(eventSn);
            if (record != m_encoder.eventRecords().cend())
                probability = record->probability;
        } else {
            probability = this->probability(node);
        }

        QVariantMap entry;
        entry.insert(QStringLiteral("eventSn"), eventSn);
        entry.insert(QStringLiteral("eventDescription"),
                     description.isString() ? description.toString() : QString());
        entry.insert(QStringLiteral("eventType"), overridden ? logicGate.toString() : node->type);
        entry.insert(QStringLiteral("probability"), probability);
        entries.push_back(std::move(entry));
    }

    std::sort(entries.begin(), entries.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(QStringLiteral("eventSn")).toString() <
               b.value(QStringLiteral("eventSn")).toString();
    });
    QVariantList list;
    list.reserve(qsizetype(entries.size()));
    for (QVariantMap &entry : entries)
        list.append(std::move(entry));
    return list;
}
