// The fault tree document of one run: the node table read from the editor's JSON (the
// embedded shape, a "data" string holding the graph, or the direct one with top-level
// "nodes"), the top event and the coherence test.
// Invariants: the table owns every node record and every `children` entry points into the
// table; a node id is never empty; of two nodes with one id the later one is kept and the
// edges attach to it.
#pragma once

#include "analysis/FaultTreeNode.h"

#include <QJsonDocument>
#include <QMap>
#include <QString>

class FaultTreeDocument
{
public:
    FaultTreeDocument() = default;
    ~FaultTreeDocument();
    FaultTreeDocument(const FaultTreeDocument &) = delete;
    FaultTreeDocument &operator=(const FaultTreeDocument &) = delete;

    // Adds the document's nodes and edges to the table; nodes without a string id and edges
    // naming no known node are left out.
    void load(const QJsonDocument &document);
    // Deletes every node record.
    void clear();

    // The one parentless gate (by type, or by a "logicGate" ending in "-gate"), or none;
    // fails with "Multiple top events found." when there are several.
    FaultTreeNode *findTopEvent() const;
    // False when any element of the document's "nodes" has type "not-gate" or "xor-gate".
    static bool isMonotonic(const QJsonDocument &document);

    // Node id to node record, in id order.
    const QMap<QString, FaultTreeNode *> &nodes() const { return m_nodes; }

private:
    QMap<QString, FaultTreeNode *> m_nodes;
};
