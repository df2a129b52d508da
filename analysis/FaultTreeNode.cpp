#include "analysis/FaultTreeNode.h"

#include <QJsonValue>

bool FaultTreeNode::isEvent() const
{
    return type == QLatin1String("basic-event") || type == QLatin1String("conditional-event") ||
           type == QLatin1String("house-event") || type == QLatin1String("undeveloped-event");
}

QString FaultTreeNode::eventSn() const
{
    const QJsonValue sn = data.value(QLatin1String("eventSn"));
    return sn.isString() ? sn.toString() : id;
}

QString FaultTreeNode::gateKind() const
{
    const QString logicGate = data.value(QLatin1String("logicGate")).toString();
    return logicGate.isEmpty() ? type : logicGate;
}
