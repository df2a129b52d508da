#include "analysis/FaultTreeNode.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

GateKind kindOf(const QString &text)
{
    struct Name
    {
        const char *text;
        GateKind kind;
    };
    static const Name names[] = {
        {"and-gate", GateKind::And}, {"inhibit-gate", GateKind::Inhibit},
        {"or-gate", GateKind::Or},   {"xor-gate", GateKind::Xor},
        {"not-gate", GateKind::Not}, {"vote-gate", GateKind::Vote},
    };
    for (const Name &name : names)
        if (text == QLatin1String(name.text))
            return name.kind;
    return GateKind::Unsupported;
}

int thresholdOf(const QJsonValue &k)
{
    if (!k.isDouble())
        return 1;
    const double value = k.toDouble();
    if (std::floor(value) != value || value < double(INT_MIN) || value > double(INT_MAX))
        return 1;
    return int(value);
}

} // namespace

void FaultTreeNode::parse()
{
    m_event = type == QLatin1String("basic-event") || type == QLatin1String("conditional-event") ||
              type == QLatin1String("house-event") || type == QLatin1String("undeveloped-event");
    const QJsonValue sn = data.value(QLatin1String("eventSn"));
    m_eventSn = sn.isString() ? sn.toString() : id;
    m_kind = kindOf(gateKind());
    m_threshold = thresholdOf(data.value(QLatin1String("k")));
}

QString FaultTreeNode::gateKind() const
{
    const QString logicGate = data.value(QLatin1String("logicGate")).toString();
    return logicGate.isEmpty() ? type : logicGate;
}
