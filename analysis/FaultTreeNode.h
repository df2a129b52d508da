// One node of the fault tree graph as loaded from the editor's document. Records are
// owned by FaultTreeAnalyzer::nodes; `children` point into that same table.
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
};
