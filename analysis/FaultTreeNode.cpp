#include "analysis/FaultTreeNode.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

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

int FaultTreeNode::voteThreshold() const
{
    const QJsonValue k = data.value(QLatin1String("k"));
    if (!k.isDouble())
        return 1;
    const double value = k.toDouble();
    if (std::floor(value) != value || value < double(INT_MIN) || value > double(INT_MAX))
        return 1;
    return int(value);
}
