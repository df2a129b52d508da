// encoding_bench [--plain] [--no-reorder] TREE.json...: encodes each coherent tree's top
// event as the analysis does (--no-reorder: without sifting) and prints one Markdown row per
// tree: the graph before and after preprocessing (gates, variables, modules), the top's
// diagram size, the most nodes the manager held, the reorderings the kernel ran and the
// encoding's time. --plain also
// encodes each tree without preprocessing, in the first-meeting order.
#include "analysis/BddEncoder.h"
#include "analysis/FaultTreeDocument.h"
#include "analysis/ModularEncoding.h"
#include "analysis/Preprocessor.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/VariableOrder.h"
#include "kernel/Manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <limits>

namespace {

struct GraphSize
{
    std::size_t gates = 0;
    std::size_t variables = 0;
    std::size_t modules = 0;
};

GraphSize sizeOf(const BooleanGraph &graph, BooleanGraph::Id root, const std::vector<bool> *modules)
{
    GraphSize size;
    std::vector<bool> seen(graph.size(), false);
    for (const BooleanGraph::Id gate : Preprocessor::gatesBelow(graph, root)) {
        ++size.gates;
        if (modules && (*modules)[gate])
            ++size.modules;
        for (std::uint32_t i = 0; i < graph.argCount(gate); ++i) {
            const BooleanGraph::Id arg = graph.arg(gate, i);
            if (graph.kind(arg) == BooleanGraph::Kind::Variable && !seen[arg]) {
                seen[arg] = true;
                ++size.variables;
            }
        }
    }
    return size;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QStringList files = app.arguments().mid(1);
    const bool plain = files.removeAll(QStringLiteral("--plain")) > 0;
    const bool noReorder = files.removeAll(QStringLiteral("--no-reorder")) > 0;
    std::printf("| tree | gates | events | gates after | events after | modules | top nodes | "
                "peak nodes | reorderings | ms |%s\n|---|---|---|---|---|---|---|---|---|---|%s\n",
                plain ? " plain top nodes | plain peak | plain ms |" : "",
                plain ? "---|---|---|" : "");
    for (const QString &file : std::as_const(files)) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qUtf8Printable(file));
            return 1;
        }
        FaultTreeDocument document;
        document.load(QJsonDocument::fromJson(input.readAll()));
        FaultTreeNode *top = document.findTopEvent();
        if (!top || !variable_order::isMonotoneTree(top))
            continue;
        QElapsedTimer timer;
        timer.start();
        qdd::Manager manager;
        BddEncoder encoder(manager);
        ProbabilityEvaluator evaluator([&](unsigned i) { return encoder.probabilityOf(i); });
        ModularEncoding encoding(top);
        const GraphSize before = sizeOf(encoding.graph(), encoding.originalRoot(), nullptr);
        encoding.preprocess();
        qdd::ReorderOptions reordering =
            ModularEncoding::reorderOptions(encoding.events().size() + encoding.gates().size());
        if (noReorder)
            reordering.firstThreshold = std::numeric_limits<std::size_t>::max();
        encoding.build(
            manager,
            [&](std::uint32_t event) { return encoder.registerEvent(encoding.events()[event]); },
            evaluator, reordering);
        const qdd::Bdd flat = encoding.flatten(manager);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::vector<bool> modules(encoding.graph().size(), false);
        for (BooleanGraph::Id id = 0; id < modules.size(); ++id)
            modules[id] = encoding.isModule(id);
        const GraphSize after = sizeOf(encoding.graph(), encoding.root(), &modules);
        std::printf("| %s | %zu | %zu | %zu | %zu | %zu | %zu | %zu | %zu | %.1f |",
                    qUtf8Printable(QFileInfo(file).completeBaseName()), before.gates,
                    before.variables, after.gates, after.variables, after.modules,
                    flat.nodeCount(), manager.peakNodes(), manager.reorderings(), ms);
        if (plain) {
            timer.restart();
            qdd::Manager plainManager;
            BddEncoder plainEncoder(plainManager);
            const qdd::Bdd value = plainEncoder.buildBdd(top);
            std::printf(" %zu | %zu | %.1f |", value.nodeCount(), plainManager.peakNodes(),
                        double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
