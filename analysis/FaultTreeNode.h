// One node of the fault tree graph as loaded from the editor's document. Records are owned
// by the FaultTreeDocument that loaded them; `children` point into that same document.
// What the analysis reads of a node is parsed once, when the document is loaded (parse()):
// whether it is an event (its type names one of the four event kinds, whatever its data
// says; every other node is a gate), its eventSn, and a gate's kind and vote threshold.
// Invariant: those fields follow `type` and `data` as parse() last saw them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The kind of a gate: its "logicGate" text when that is a non-empty string, else its type,
// compared exactly. Everything the encoding does not know is Unsupported (false, with a
// warning).
enum class GateKind : unsigned char
{
    And, // "and-gate"
    Inhibit, // "inhibit-gate": one more conjunct, its condition included
    Or,      // "or-gate"
    Xor,     // "xor-gate"
    Not,     // "not-gate"
    Vote,    // "vote-gate"
    Unsupported,
};

// The gate kinds whose function never decreases when an input rises.
inline bool isMonotoneKind(GateKind kind)
{
    return kind != GateKind::Xor && kind != GateKind::Not;
}

struct FaultTreeNode
{
    QString id;
    QString type;
    QJsonObject data;
    QList<FaultTreeNode *> children; // edge order; repeated edges repeat the child

    // Reads the fields below from type and data.
    void parse();

    // "basic-event", "conditional-event", "house-event" or "undeveloped-event".
    bool isEvent() const { return m_event; }
    // The "eventSn" text of the data, the node id when there is none.
    const QString &eventSn() const { return m_eventSn; }
    // The gate's kind text: a non-empty "logicGate" text of the data, else the type.
    QString gateKind() const;
    GateKind kind() const { return m_kind; }
    // A vote gate's k: the "k" of the data when it is a whole number within int, else 1.
    int voteThreshold() const { return m_threshold; }

private:
    QString m_eventSn;
    GateKind m_kind = GateKind::Unsupported;
    int m_threshold = 1;
    bool m_event = false;
};
