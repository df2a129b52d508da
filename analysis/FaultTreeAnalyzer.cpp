// Analyzer object, analysis driver, fault tree document, top event and BDD encoding.
// The graph walk is iterative and memoised per run, so deep or heavily shared trees cost
// neither stack nor repeated translation; a gate met again while still open is a cycle.
#include "analysis/FaultTreeAnalyzer.h"

#include "kernel/Manager.h"
#include "quorvane/BuildSettings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace {

// Variables the manager holds before the first event variable; no event ever uses them.
constexpr unsigned kReservedVariables = 24;

bool isEventType(const QString &type)
{
    return type == QLatin1String("basic-event") || type == QLatin1String("conditional-event") ||
           type == QLatin1String("house-event") || type == QLatin1String("undeveloped-event");
}

QString eventSnOf(const FaultTreeNode *node)
{
    const QJsonValue sn = node->data.value(QLatin1String("eventSn"));
    return sn.isString() ? sn.toString() : node->id;
}

QString gateKind(const FaultTreeNode *node)
{
    const QString logicGate = node->data.value(QLatin1String("logicGate")).toString();
    return logicGate.isEmpty() ? node->type : logicGate;
}

int voteThreshold(const QJsonObject &data)
{
    const QJsonValue k = data.value(QLatin1String("k"));
    if (!k.isDouble())
        return 1;
    const double value = k.toDouble();
    if (std::floor(value) != value || value < double(INT_MIN) || value > double(INT_MAX))
        return 1;
    return int(value);
}

// The "nodes" and "edges" arrays of a document, from the embedded or the direct shape.
struct GraphArrays
{
    QJsonArray nodes;
    QJsonArray edges;
};

GraphArrays graphArrays(const QJsonDocument &document)
{
    GraphArrays arrays;
    const QJsonObject root = document.object();
    const QJsonValue data = root.value(QLatin1String("data"));
    QJsonObject holder;
    if (data.isString()) {
        const QJsonDocument embedded = QJsonDocument::fromJson(data.toString().toUtf8());
        if (embedded.isNull())
            return arrays;
        holder = embedded.object();
    } else if (root.contains(QLatin1String("nodes"))) {
        holder = root;
    } else {
        return arrays;
    }
    arrays.nodes = holder.value(QLatin1String("nodes")).toArray();
    arrays.edges = holder.value(QLatin1String("edges")).toArray();
    return arrays;
}

} // namespace

FaultTreeAnalyzer::FaultTreeAnalyzer(QObject *parent)
    : QObject(parent),
      manager(std::make_unique<qdd::Manager>(std::size_t(QUORVANE_MEMORY_BUDGET_MB) * 1024 * 1024))
{
    for (unsigned i = 0; i < kReservedVariables; ++i)
        manager->bddVar();
    runFirstVariable = manager->varCount();
    qDebug() << "FaultTreeAnalyzer: BDD Manager initialized.";
}

FaultTreeAnalyzer::~FaultTreeAnalyzer()
{
    resetRunState();
    qDebug() << "FaultTreeAnalyzer: BDD Manager destroyed.";
}

QVariantMap FaultTreeAnalyzer::analyze(const QString &jsonContent, bool includePathSets)
{
    resetRunState();
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(jsonContent.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(
                (QStringLiteral("JSON parsing failed: ") + parseError.errorString()).toStdString());

        loadGraph(document);
        if (nodes.isEmpty())
            throw std::runtime_error("Fault tree contains no nodes.");

        topNode = findTopEvent();
        if (!topNode)
            throw std::runtime_error("Could not find the top event of the fault tree.");

        const qdd::Bdd top = buildBdd(topNode);
        const bool monotonic = isMonotonic(document);

        if (monotonic)
            qDebug() << "检测到单调树，使用标准最小割集算法...";
        else
            qDebug() << "检测到非单调树，使用素蕴含项算法...";
        const QVariantList cutSets = computeCutSets(top, !monotonic);

        const QVariantList structural = computeStructuralImportance(top);
        const QVariantList probabilities = computeEventProbabilities();
        const QVariantList birnbaum = computeProbabilityImportance(top);
        const QVariantList criticality = computeCriticalityImportance(top);
        const QVariantList fussellVesely = computeFussellVeselyImportance(top, cutSets);

        QVariantMap result;
        result.insert(QStringLiteral("minimalCutSets"), cutSets);
        result.insert(QStringLiteral("structuralImportance"), structural);
        result.insert(QStringLiteral("eventProbabilities"), probabilities);
        result.insert(QStringLiteral("probabilityImportance"), birnbaum);
        result.insert(QStringLiteral("criticalityImportance"), criticality);
        result.insert(QStringLiteral("fussellVeselyImportance"), fussellVesely);
        result.insert(QStringLiteral("monotonic"), monotonic);

        if (includePathSets) {
            if (monotonic) {
                bool overflow = false;
                const QVariantList pathSets = computePathSets(top, overflow);
                if (overflow) {
                    result.insert(QStringLiteral("pathSetStatus"), QStringLiteral("TOO_MANY"));
                    qDebug() << "最小径集数量超过上限，组合爆炸，已停止枚举。";
                } else {
                    result.insert(QStringLiteral("minimalPathSets"), pathSets);
                    result.insert(QStringLiteral("pathSetStatus"), QStringLiteral("OK"));
                    qDebug() << "找到" << pathSets.size() << "个最小径集";
                }
            } else {
                result.insert(QStringLiteral("pathSetStatus"),
                              QStringLiteral("NOT_SUPPORTED_NONCOHERENT"));
                qDebug() << "非相干系统，跳过最小径集计算。";
            }
        }

        qDebug() << "Local analysis finished successfully.";
        return result;
    } catch (const std::exception &e) {
        qCritical() << "Fault tree analysis failed:" << e.what();
        QVariantMap failure;
        failure.insert(QStringLiteral("error"),
                       QStringLiteral("Analysis failed: %1").arg(QString::fromUtf8(e.what())));
        return failure;
    } catch (...) {
        qCritical() << "An unknown error occurred during fault tree analysis.";
        QVariantMap failure;
        failure.insert(QStringLiteral("error"),
                       QStringLiteral("An unknown error occurred during analysis."));
        return failure;
    }
}

void FaultTreeAnalyzer::resetRunState()
{
    resetQuantities();
    cutSetTable.clear();
    nodeBdds.clear();
    eventVariables.clear();
    eventRecords.clear();
    qDeleteAll(nodes);
    nodes.clear();
    topNode = nullptr;
    runVariableEvents.clear();
    runFirstVariable = manager->varCount();
}

void FaultTreeAnalyzer::loadGraph(const QJsonDocument &document)
{
    const GraphArrays arrays = graphArrays(document);
    for (const QJsonValue &element : arrays.nodes) {
        const QJsonObject object = element.toObject();
        const QString id = object.value(QLatin1String("id")).toString();
        if (id.isEmpty())
            continue;
        auto *node = new FaultTreeNode;
        node->id = id;
        node->type = object.value(QLatin1String("type")).toString();
        node->data = object.value(QLatin1String("data")).toObject();
        auto existing = nodes.find(id);
        if (existing != nodes.end()) {
            delete existing.value();
            existing.value() = node;
        } else {
            nodes.insert(id, node);
        }
    }
    for (const QJsonValue &element : arrays.edges) {
        const QJsonObject edge = element.toObject();
        FaultTreeNode *source = nodes.value(edge.value(QLatin1String("source")).toString());
        FaultTreeNode *target = nodes.value(edge.value(QLatin1String("target")).toString());
        if (source && target)
            source->children.append(target);
    }
}

FaultTreeNode *FaultTreeAnalyzer::findTopEvent()
{
    std::unordered_set<const FaultTreeNode *> hasParent;
    for (const FaultTreeNode *node : std::as_const(nodes))
        for (const FaultTreeNode *child : node->children)
            hasParent.insert(child);

    FaultTreeNode *candidate = nullptr;
    for (FaultTreeNode *node : std::as_const(nodes)) {
        if (hasParent.count(node))
            continue;
        const bool gate = node->type.endsWith(QLatin1String("-gate")) ||
                          node->data.value(QLatin1String("logicGate"))
                              .toString()
                              .endsWith(QLatin1String("-gate"));
        if (!gate)
            continue;
        if (candidate)
            throw std::runtime_error("Multiple top events found.");
        candidate = node;
    }
    return candidate;
}

bool FaultTreeAnalyzer::isMonotonic(const QJsonDocument &document)
{
    for (const QJsonValue &element : graphArrays(document).nodes) {
        const QString type = element.toObject().value(QLatin1String("type")).toString();
        if (type == QLatin1String("not-gate") || type == QLatin1String("xor-gate"))
            return false;
    }
    return true;
}

qdd::Bdd FaultTreeAnalyzer::registerEvent(FaultTreeNode *node)
{
    const QString eventSn = eventSnOf(node);
    const std::string key = eventSn.toStdString();
    auto found = eventVariables.find(key);
    if (found != eventVariables.end())
        return found->second;

    const unsigned index = manager->varCount();
    qdd::Bdd variable = manager->bddVar();
    eventVariables.emplace(key, variable);
    EventRecord record;
    record.eventSn = eventSn;
    const QJsonValue description = node->data.value(QLatin1String("eventDescription"));
    record.eventDescription = description.isString() ? description.toString() : eventSn;
    record.nodeType = node->type;
    const QJsonValue unavailability = node->data.value(QLatin1String("unavailability"));
    record.probability = unavailability.isDouble() ? unavailability.toDouble() : 0.0;
    eventRecords.insert(eventSn, record);
    runVariableEvents.resize(index - runFirstVariable + 1);
    runVariableEvents[index - runFirstVariable] = eventSn;
    return variable;
}

qdd::Bdd FaultTreeAnalyzer::buildBdd(FaultTreeNode *node)
{
    if (isEventType(node->type))
        return registerEvent(node);
    auto known = nodeBdds.find(node);
    if (known != nodeBdds.end())
        return known->second;

    // Depth-first over gates with an explicit stack; `open` holds the gates on the stack.
    struct Frame
    {
        FaultTreeNode *node;
        qsizetype nextChild;
    };
    std::vector<Frame> stack;
    std::unordered_set<const FaultTreeNode *> open;
    stack.push_back({node, 0});
    open.insert(node);
    std::vector<qdd::Bdd> inputs;

    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.nextChild < frame.node->children.size()) {
            FaultTreeNode *child = frame.node->children.at(frame.nextChild++);
            if (isEventType(child->type)) {
                registerEvent(child);
            } else if (open.count(child)) {
                throw std::runtime_error(
                    QStringLiteral("Fault tree contains a cycle through node \"%1\".")
                        .arg(child->id)
                        .toStdString());
            } else if (!nodeBdds.count(child)) {
                stack.push_back({child, 0});
                open.insert(child);
            }
            continue;
        }

        FaultTreeNode *gate = frame.node;
        inputs.clear();
        inputs.reserve(std::size_t(gate->children.size()));
        for (FaultTreeNode *child : std::as_const(gate->children))
            inputs.push_back(isEventType(child->type)
                                 ? eventVariables.at(eventSnOf(child).toStdString())
                                 : nodeBdds.at(child));
        qdd::Bdd value = combineGate(gate, inputs);
        inputs.clear();
        nodeBdds.emplace(gate, std::move(value));
        open.erase(gate);
        stack.pop_back();
    }
    return nodeBdds.at(node);
}

qdd::Bdd FaultTreeAnalyzer::combineGate(const FaultTreeNode *node,
                                        const std::vector<qdd::Bdd> &inputs)
{
    const QString kind = gateKind(node);
    if (kind == QLatin1String("and-gate") || kind == QLatin1String("inhibit-gate")) {
        qdd::Bdd value = manager->bddOne();
        for (const qdd::Bdd &input : inputs)
            value &= input;
        return value;
    }
    if (kind == QLatin1String("or-gate")) {
        qdd::Bdd value = manager->bddZero();
        for (const qdd::Bdd &input : inputs)
            value |= input;
        return value;
    }
    if (kind == QLatin1String("xor-gate")) {
        qdd::Bdd value = manager->bddZero();
        for (const qdd::Bdd &input : inputs)
            value ^= input;
        return value;
    }
    if (kind == QLatin1String("not-gate"))
        return inputs.size() == 1 ? !inputs.front() : manager->bddZero();
    if (kind == QLatin1String("vote-gate"))
        return buildVoteBdd(inputs, voteThreshold(node->data));
    qWarning() << "Unsupported gate type:" << kind;
    return manager->bddZero();
}

qdd::Bdd FaultTreeAnalyzer::buildVoteBdd(const std::vector<qdd::Bdd> &inputs, int k)
{
    // The Shannon expansion on the first input, evaluated bottom-up: after processing
    // inputs[i..n), atLeast[j] is "at least j of inputs[i..n) hold". Same function as the
    // plain recursion, in n * k steps instead of a binomial number; j runs downwards so that
    // atLeast[j - 1] still holds the previous step's value.
    if (k <= 0)
        return manager->bddOne();
    const std::size_t n = inputs.size();
    if (std::size_t(k) > n)
        return manager->bddZero();
    const std::size_t need = std::size_t(k);
    std::vector<qdd::Bdd> atLeast(need + 1, manager->bddZero());
    atLeast[0] = manager->bddOne();
    for (std::size_t i = n; i-- > 0;) {
        // Only thresholds reachable from the top are needed: j ≥ k - i and j ≤ n - i.
        const std::size_t low = need > i ? need - i : 1;
        const std::size_t high = std::min(need, n - i);
        for (std::size_t j = high; j >= low; --j)
            atLeast[j] = inputs[i].ite(atLeast[j - 1], atLeast[j]);
    }
    return atLeast[need];
}

QString FaultTreeAnalyzer::variableName(unsigned index)
{
    if (index >= runFirstVariable && index - runFirstVariable < runVariableEvents.size()) {
        const std::optional<QString> &eventSn = runVariableEvents[index - runFirstVariable];
        if (eventSn)
            return *eventSn;
    }
    return QStringLiteral("var_%1").arg(index);
}

std::size_t FaultTreeAnalyzer::memoryLeft() const
{
    const std::size_t budget = manager->maxMemory();
    if (budget == 0)
        return SIZE_MAX;
    const std::size_t used = manager->memoryInUse();
    return used >= budget ? 0 : budget - used;
}
