// Turns an Open-PSA model into the editor's fault-tree document, the input of the analysis
// engine, or checks it without translating (validate).
// Gates become gate nodes, with nand, nor and iff as a not-gate over an and-, or- or
// xor-gate, imply(a, b) as or(not a, b) and null as a one-input or-gate; nested formulas
// become unnamed gate nodes. The helper gate that nand, nor, iff and imply need carries its
// owner's event name and sorts after it, so that the answer lists only the owner. Basic
// events become events carrying their point-value probabilities. House events are Boolean
// constants: an and-gate without inputs (true) or an or-gate without inputs (false). A
// common-cause group's members keep the group's total probability, or with `ccf` become
// or-gates over the group's common-cause events (CcfModels), named by the members they
// fail, "[A B]". The document holds only what lies below the top gate, so the top gate is
// its one node without a parent.
// Every reference in the model must resolve and the gates must not form a cycle, whether or
// not they lie below the top gate. All problems are collected before anything fails, so
// that one run reports each of them with its file and line.
#pragma once

#include "interop/MefQuantities.h"
#include "interop/OpenPsaReport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

struct MefOptions
{
    QString top;               // empty: the one gate that no other gate references
    double missionTime = 8760; // hours, the value of system-mission-time
    bool ccf = false;          // expand the common-cause groups
};

struct MefTranslation
{
    QByteArray document; // the editor's JSON document
    QString top;         // the top gate's event name in the document
    int gates = 0;       // named gates below the top, the top included
    int basicEvents = 0; // basic events below the top (the events of expanded groups too)
    int houseEvents = 0;
    int ccfGroups = 0; // groups expanded below the top
    int faultTrees = 0;
    QHash<QString, OpenPsaReportData::CcfEvent> ccfEvents; // by event name
    // The events' probabilities again, for time steps and uncertainty trials.
    std::shared_ptr<MefQuantities> quantities;
};

struct MefInput
{
    QString fileName;
    QByteArray content;
};

struct MefValidation
{
    QStringList problems; // empty: the model is sound
    int gates = 0;
    int basicEvents = 0;
    int houseEvents = 0;
    int ccfGroups = 0;
    int parameters = 0;
    int faultTrees = 0;
};

class MefTranslator
{
public:
    // Throws MefError with every problem found.
    static MefTranslation translate(const QList<MefInput> &inputs, const MefOptions &options);
    // Reads and checks everything of the model: names, references, cycles, the value of
    // every basic event, parameter and common-cause group, and the top when one is named.
    static MefValidation validate(const QList<MefInput> &inputs, const MefOptions &options);
};
