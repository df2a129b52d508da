// Turns a MefModel into the editor's fault-tree document, the input of the analysis engine.
// Gates become gate nodes, with nand, nor and iff as a not-gate over an and-, or- or
// xor-gate, imply(a, b) as or(not a, b) and null as a one-input or-gate; nested formulas
// become unnamed gate nodes. Basic events become events carrying their point-value
// probabilities. House events are Boolean constants: an and-gate without inputs (true) or
// an or-gate without inputs (false). The document holds only what lies below the top gate,
// so the top gate is its one node without a parent.
// Every reference in the model must resolve and the gates must not form a cycle, whether or
// not they lie below the top gate.
#pragma once

#include "interop/MefModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct MefOptions
{
    QString top;               // empty: the one gate that no other gate references
    double missionTime = 8760; // hours, the value of system-mission-time
};

struct MefTranslation
{
    QByteArray document; // the editor's JSON document
    QString top;         // the top gate's event name in the document
    int gates = 0;       // named gates below the top, the top included
    int basicEvents = 0; // basic events below the top
    int faultTrees = 0;
};

struct MefInput
{
    QString fileName;
    QByteArray content;
};

class MefTranslator
{
public:
    // Throw MefError.
    static MefTranslation translate(const MefModel &model, const MefOptions &options);
    static MefTranslation translate(const QList<MefInput> &inputs, const MefOptions &options);
};
