#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/LosslessUtf8.h"

#include "analysis/MemoryBudget.h"
#include "analysis/VariableOrder.h"
#include "kernel/Manager.h"

#include <QDebug>
#include <QJsonParseError>

#include <stdexcept>

namespace {

// Variables the manager holds before the first event variable; no event ever uses them.
constexpr unsigned kReservedVariables = 24;

std::unique_ptr<qdd::Manager> createManager(std::size_t budget)
{
    auto manager = std::make_unique<qdd::Manager>(budget);
    for (unsigned i = 0; i < kReservedVariables; ++i)
        manager->bddVar();
    return manager;
}

} // namespace

FaultTreeAnalyzer::FaultTreeAnalyzer(QObject *parent)
    : FaultTreeAnalyzer(memory_budget::defaultBudget(), parent)
{
}

FaultTreeAnalyzer::FaultTreeAnalyzer(std::size_t memoryBudgetBytes, QObject *parent)
    : QObject(parent), m_manager(createManager(memoryBudgetBytes)), m_encoder(*m_manager),
      m_families(*m_manager, m_encoder),
      m_evaluator([this](unsigned index) { return m_encoder.probabilityOf(index); }),
      m_importance(m_encoder, m_evaluator), m_gates(m_encoder, m_evaluator)
{
    qDebug() << "FaultTreeAnalyzer: BDD Manager initialized.";
}

FaultTreeAnalyzer::~FaultTreeAnalyzer()
{
    resetRunState();
    qDebug() << "FaultTreeAnalyzer: BDD Manager destroyed.";
}

QVariantMap FaultTreeAnalyzer::analyze(const QString &jsonContent, bool includePathSets)
{
    AnalysisOptions options;
    options.includePathSets = includePathSets;
    return analyze(jsonContent, options);
}

QVariantMap FaultTreeAnalyzer::analyze(const QString &jsonContent, const AnalysisOptions &options)
{
    QVariantMap result = runAnalysis(jsonContent, options);
    // The flat cut sets are as large as the answer's list and serve only the run's
    // Fussell-Vesely values: an idle analyzer does not keep them.
    m_cutSets = CompactSetList();
    m_families.releaseLists();
    // Every diagram of the run but the event variables is released by now (the gate
    // translations go here), so the store shrinks back to what those need: an idle analyzer
    // holds no more than at start-up on all but huge models.
    m_encoder.releaseTranslations();
    m_topEncoding.reset();
    m_manager->setAutoReorder(false);
    m_manager->trim();
    return result;
}

QVariantMap FaultTreeAnalyzer::runAnalysis(const QString &jsonContent,
                                           const AnalysisOptions &options)
{
    resetRunState();
    const bool includePathSets = options.includePathSets;
    auto report = [&](AnalysisProgress::Phase phase) {
        if (options.progress)
            options.progress({phase, m_manager->allocatedNodes(), 0});
    };
    // The encoding reports the diagram's growth; the check is the manager's only while the
    // top is built.
    struct EncodingProgress
    {
        qdd::Manager &manager;
        const bool set;
        EncodingProgress(qdd::Manager &m, const std::function<void()> &check)
            : manager(m), set(bool(check))
        {
            if (set)
                manager.setProgressCheck(check, 1 << 16);
        }
        ~EncodingProgress()
        {
            if (set)
                manager.setProgressCheck({}, 0);
        }
    };
    // The families report through the same callback; it goes with the run.
    m_families.setProgress(options.progress);
    struct ProgressScope
    {
        SetFamilies &families;
        ~ProgressScope() { families.setProgress({}); }
    } progressScope{m_families};
    try {
        report(AnalysisProgress::Phase::Reading);
        QJsonParseError parseError;
        const QJsonDocument document =
            QJsonDocument::fromJson(jsonTextUtf8(jsonContent), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(
                (QStringLiteral("JSON parsing failed: ") + parseError.errorString()).toStdString());

        loadGraph(document);
        if (nodes().isEmpty())
            throw std::runtime_error("Fault tree contains no nodes.");

        m_topNode = findTopEvent();
        if (!m_topNode)
            throw std::runtime_error("Could not find the top event of the fault tree.");

        const bool monotonic = isMonotonic(document);
        report(AnalysisProgress::Phase::Encoding);
        qdd::Bdd top;
        {
            const EncodingProgress progress(
                *m_manager, options.progress ? std::function<void()>([&] {
                    report(AnalysisProgress::Phase::Encoding);
                })
                                             : std::function<void()>());
            top = encodeTop(monotonic);
        }
        m_gates.setTop(m_topNode, top, m_topEncoding.get());
        m_gates.setStepNodes(gateStepNodes);
        m_importance.setMonotone(variable_order::isMonotoneTree(m_topNode));

        if (monotonic)
            qDebug() << "检测到单调树，使用标准最小割集算法...";
        else
            qDebug() << "检测到非单调树，使用素蕴含项算法...";
        QVariantMap result;
        QVariantList fussellVesely;
        if (options.summarized())
            summarizedCutSets(top, monotonic, options, result, fussellVesely);
        else
            m_cutSets = m_families.cutSets(top, !monotonic);

        // Event probabilities may translate further gates and so register further events,
        // which the lists after them see.
        report(AnalysisProgress::Phase::Quantities);
        const QVariantList structural = computeStructuralImportance(top);
        const QVariantList probabilities = computeEventProbabilities();
        const QVariantList birnbaum = computeProbabilityImportance(top);
        const QVariantList criticality = computeCriticalityImportance(top);
        if (!options.summarized())
            fussellVesely = m_importance.fussellVesely(top, m_cutSets.stream());
        resetQuantities();

        result.insert(QStringLiteral("minimalCutSets"), m_cutSets.toVariant());
        result.insert(QStringLiteral("structuralImportance"), structural);
        result.insert(QStringLiteral("eventProbabilities"), probabilities);
        result.insert(QStringLiteral("probabilityImportance"), birnbaum);
        result.insert(QStringLiteral("criticalityImportance"), criticality);
        result.insert(QStringLiteral("fussellVeselyImportance"), fussellVesely);
        result.insert(QStringLiteral("monotonic"), monotonic);

        if (includePathSets) {
            report(AnalysisProgress::Phase::PathSets);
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

        if (keepTop)
            m_keptTop = top;
        report(AnalysisProgress::Phase::Done);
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

void FaultTreeAnalyzer::summarizedCutSets(const qdd::Bdd &top, bool monotonic,
                                          const AnalysisOptions &options, QVariantMap &result,
                                          QVariantList &fussellVesely)
{
    using Status = SetFamilies::Outcome::Status;
    const SetFamilies::Outcome outcome = m_families.cutSetFamily(top, !monotonic, options);
    m_cutSets = outcome.list;

    QVariantMap summary;
    switch (outcome.status) {
    case Status::Listed:
        summary.insert(QStringLiteral("status"), QStringLiteral("OK"));
        summary.insert(QStringLiteral("rareEvent"), outcome.rareEvent);
        summary.insert(QStringLiteral("minCutUpperBound"), outcome.minCutUpperBound);
        break;
    case Status::NotRequested:
        summary.insert(QStringLiteral("status"), QStringLiteral("NOT_REQUESTED"));
        break;
    case Status::TooLarge:
        summary.insert(QStringLiteral("status"), QStringLiteral("TOO_LARGE"));
        summary.insert(QStringLiteral("reason"), outcome.reason);
        break;
    }
    if (options.truncation.limitOrder)
        summary.insert(QStringLiteral("limitOrder"), *options.truncation.limitOrder);
    if (options.truncation.cutOff)
        summary.insert(QStringLiteral("cutOff"), *options.truncation.cutOff);
    QVariantMap occurrences;
    if (outcome.measured) {
        // Counts as exact integers where a double holds them, as doubles above.
        constexpr double kExact = 9007199254740992.0; // 2^53
        auto count = [&](double n) {
            return n < kExact ? QVariant(qint64(n)) : QVariant(n);
        };
        double products = 0;
        for (double n : outcome.sizes)
            products += n;
        summary.insert(QStringLiteral("products"),
                       products < kExact ? QVariant(qint64(outcome.products)) : QVariant(products));
        QVariantList distribution;
        for (std::size_t order = 1; order < outcome.sizes.size(); ++order)
            distribution.append(count(outcome.sizes[order]));
        summary.insert(QStringLiteral("distribution"), distribution);
        const unsigned first = m_encoder.firstVariable();
        for (unsigned v = 0; v < outcome.occurrences.size(); ++v)
            if (outcome.occurrences[v] != 0)
                occurrences.insert(variableName(first + v),
                                   qint64(std::min<std::uint64_t>(outcome.occurrences[v],
                                                                  INT64_MAX)));
    }
    result.insert(QStringLiteral("cutSetSummary"), summary);
    result.insert(QStringLiteral("productOccurrences"), occurrences);

    // Exact over what the answer holds: the listed products, else the whole family.
    if (outcome.status == Status::Listed) {
        fussellVesely = m_importance.fussellVesely(top, m_cutSets.stream());
    } else if (outcome.measured) {
        fussellVesely = m_importance.fussellVesely(top, [&](unsigned v) -> std::optional<double> {
            if (v >= outcome.positiveSums.size() || outcome.occurrences[v] == 0)
                return std::nullopt;
            return outcome.positiveSums[v];
        });
    }
}

qdd::Bdd FaultTreeAnalyzer::encodeTop(bool monotonic)
{
    // A coherent tree's cut sets and values do not depend on the variable order: it is
    // encoded through its preprocessed graph, its variables in the structural order, and the
    // kernel reorders them as the diagrams grow. The implicants of other trees depend on the
    // order and keep the first-meeting one.
    if (!monotonic || !chooseVariableOrder || m_topNode->isEvent() ||
        !variable_order::isMonotoneTree(m_topNode))
        return m_encoder.buildBdd(m_topNode);
    m_topEncoding = std::make_unique<ModularEncoding>(m_topNode);
    m_topEncoding->preprocess();
    const std::vector<FaultTreeNode *> &events = m_topEncoding->events();
    qdd::ReorderOptions reordering = ModularEncoding::reorderOptions(
        events.size() + m_topEncoding->gates().size());
    if (reorderThreshold != 0)
        reordering.firstThreshold = reorderThreshold;
    m_topEncoding->build(
        *m_manager, [&](std::uint32_t event) { return m_encoder.registerEvent(events[event]); },
        m_evaluator, reordering);
    return m_topEncoding->flatten(*m_manager);
}

void FaultTreeAnalyzer::resetRunState()
{
    resetQuantities();
    m_scratchEncodings = 0;
    m_topEncoding.reset();
    m_manager->setAutoReorder(false);
    m_keptTop = qdd::Bdd();
    m_cutSets = CompactSetList();
    m_families.releaseLists();
    m_encoder.reset();
    m_document.clear();
    m_topNode = nullptr;
}

void FaultTreeAnalyzer::resetQuantities()
{
    m_scratchEncodings = std::max(m_scratchEncodings, m_gates.scratchEncodings());
    m_gates.reset();
    m_importance.reset();
    m_evaluator.reset();
}

void FaultTreeAnalyzer::loadGraph(const QJsonDocument &document)
{
    m_document.load(document);
}

FaultTreeNode *FaultTreeAnalyzer::findTopEvent()
{
    return m_document.findTopEvent();
}

qdd::Bdd FaultTreeAnalyzer::buildBdd(FaultTreeNode *node)
{
    return m_encoder.buildBdd(node);
}

qdd::Bdd FaultTreeAnalyzer::buildVoteBdd(const std::vector<qdd::Bdd> &inputs, int k)
{
    return m_encoder.buildVoteBdd(inputs, k);
}

bool FaultTreeAnalyzer::isMonotonic(const QJsonDocument &document)
{
    return FaultTreeDocument::isMonotonic(document);
}

QString FaultTreeAnalyzer::variableName(unsigned index)
{
    return m_encoder.variableName(index);
}

QVariantList FaultTreeAnalyzer::computeCutSets(const qdd::Bdd &top, bool primeImplicants)
{
    m_cutSets = m_families.cutSets(top, primeImplicants);
    return m_cutSets.toVariantList();
}

QVariantList FaultTreeAnalyzer::computePathSets(const qdd::Bdd &top, bool &overflow)
{
    return m_families.pathSets(top, overflow);
}

double FaultTreeAnalyzer::bddProbability(const qdd::Bdd &f)
{
    return m_evaluator.bddProbability(f);
}

double FaultTreeAnalyzer::evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return ProbabilityEvaluator::evaluateHalfProbability(f, memo);
}

QVariantList FaultTreeAnalyzer::computeEventProbabilities()
{
    return m_gates.list(m_document.nodes());
}

QVariantList FaultTreeAnalyzer::computeStructuralImportance(const qdd::Bdd &top)
{
    return m_importance.structural(top);
}

QVariantList FaultTreeAnalyzer::computeProbabilityImportance(const qdd::Bdd &top)
{
    return m_importance.probability(top);
}

QVariantList FaultTreeAnalyzer::computeCriticalityImportance(const qdd::Bdd &top)
{
    return m_importance.criticality(top);
}

QVariantList FaultTreeAnalyzer::computeFussellVeselyImportance(const qdd::Bdd &top,
                                                               const QVariantList &cutSets)
{
    QVariantList list =
        m_importance.fussellVesely(top, *CompactSetList::streamOf(QVariant(cutSets)));
    // The last quantitative list of a run: an idle analyzer keeps no memo.
    resetQuantities();
    return list;
}
