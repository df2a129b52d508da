// What a report needs to know of an editor document beyond the analysis result: the event
// name of its top event and how many gate and event nodes it has, read by the analyzer's own
// document reader (FaultTreeDocument), so that both shapes of the document and the rule for
// the top event are the analyzer's.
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
