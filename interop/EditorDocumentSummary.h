// What a report needs to know of an editor document beyond the analysis result: the event
// name of its top event, found by the analyzer's own rule (the one gate without a parent,
// where a gate is a node whose type, or else whose "logicGate", ends with "-gate"), and how
// many gate and event nodes it has. Reads both shapes of the document (nodes and edges at
// the top level, or inside a "data" string).
#pragma once

#include <QByteArray>
#include <QString>

struct EditorDocumentSummary
{
    QString top; // empty when the document has no single top event
    int gates = 0;
    int basicEvents = 0;

    static EditorDocumentSummary of(const QByteArray &document);
};
