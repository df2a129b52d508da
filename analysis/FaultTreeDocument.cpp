#include "analysis/FaultTreeDocument.h"

#include "analysis/LosslessUtf8.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>
#include <unordered_set>

namespace {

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
        const QJsonDocument embedded = QJsonDocument::fromJson(jsonTextUtf8(data.toString()));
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

FaultTreeDocument::~FaultTreeDocument()
{
    clear();
}

void FaultTreeDocument::clear()
{
    qDeleteAll(m_nodes);
    m_nodes.clear();
}

void FaultTreeDocument::load(const QJsonDocument &document)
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
        node->parse();
        auto existing = m_nodes.find(id);
        if (existing != m_nodes.end()) {
            delete existing.value();
            existing.value() = node;
        } else {
            m_nodes.insert(id, node);
        }
    }
    for (const QJsonValue &element : arrays.edges) {
        const QJsonObject edge = element.toObject();
        FaultTreeNode *source = m_nodes.value(edge.value(QLatin1String("source")).toString());
        FaultTreeNode *target = m_nodes.value(edge.value(QLatin1String("target")).toString());
        if (source && target)
            source->children.append(target);
    }
}

FaultTreeNode *FaultTreeDocument::findTopEvent() const
{
    std::unordered_set<const FaultTreeNode *> hasParent;
    for (const FaultTreeNode *node : m_nodes)
        for (const FaultTreeNode *child : node->children)
            hasParent.insert(child);

    FaultTreeNode *candidate = nullptr;
    for (FaultTreeNode *node : m_nodes) {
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

bool FaultTreeDocument::isMonotonic(const QJsonDocument &document)
{
    for (const QJsonValue &element : graphArrays(document).nodes) {
        const QString type = element.toObject().value(QLatin1String("type")).toString();
        if (type == QLatin1String("not-gate") || type == QLatin1String("xor-gate"))
            return false;
    }
    return true;
}
