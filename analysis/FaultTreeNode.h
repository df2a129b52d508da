// One node of the fault tree graph as loaded from the editor's document. Records are owned
// by the FaultTreeDocument that loaded them; `children` point into that same document.
// A node is an event when its type names one of the four event kinds, whatever its data
// says; every other node is a gate.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct FaultTreeNode
{
    QString id;
    QString type;
    QJsonObject data;
    QList<FaultTreeNode *> children; // edge order; repeated edges repeat the child

    // "basic-event", "conditional-event", "house-event" or "undeveloped-event".
    bool isEvent() const;
    // The "eventSn" text of the data, the node id when there is none.
    QString eventSn() const;
    // The gate's kind: a non-empty "logicGate" text of the data, else the type.
    QString gateKind() const;
    // A vote gate's k: the "k" of the data when it is a whole number within int, else 1.
    int voteThreshold() const;
};
