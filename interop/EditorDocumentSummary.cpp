#include "interop/EditorDocumentSummary.h"

#include "analysis/FaultTreeDocument.h"

#include <QJsonDocument>

#include <stdexcept>

EditorDocumentSummary EditorDocumentSummary::of(const QByteArray &document)
{
    FaultTreeDocument graph;
    graph.load(QJsonDocument::fromJson(document));
    EditorDocumentSummary summary;
    for (const FaultTreeNode *node : graph.nodes()) {
        if (node->isEvent())
            ++summary.basicEvents;
        else
            ++summary.gates;
    }
    try {
        if (const FaultTreeNode *top = graph.findTopEvent())
            summary.top = top->eventSn();
    } catch (const std::runtime_error &) {
        // Several candidates: no single top event to name.
    }
    return summary;
}
