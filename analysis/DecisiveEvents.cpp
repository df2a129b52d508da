#include "analysis/DecisiveEvents.h"

#include <limits>
#include <unordered_set>

namespace {

bool isAndKind(GateKind kind)
{
    return kind == GateKind::And || kind == GateKind::Inhibit;
}

bool orLike(const FaultTreeNode *gate)
{
    const GateKind kind = gate->kind();
    if (kind == GateKind::Or)
        return true;
    if (kind == GateKind::Vote)
        return gate->voteThreshold() == 1;
    return isAndKind(kind) && gate->children.size() == 1;
}

bool andLike(const FaultTreeNode *gate)
{
    const GateKind kind = gate->kind();
    if (isAndKind(kind))
        return true;
    if (kind == GateKind::Vote)
        return gate->voteThreshold() == int(gate->children.size()) && gate->voteThreshold() > 0;
    return kind == GateKind::Or && gate->children.size() == 1;
}

} // namespace

DecisiveEvents decisiveEvents(FaultTreeNode *top)
{
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return *decisiveEvents(top, unbounded);
}

std::optional<DecisiveEvents> decisiveEvents(FaultTreeNode *top, std::size_t &gatesLeft)
{
    DecisiveEvents result;
    if (top->isEvent())
        return result;
    const bool disjunctive = orLike(top);
    if (!disjunctive && !andLike(top))
        return result;
    result.disjunctive = disjunctive;
    auto passes = [&](const FaultTreeNode *gate) {
        return disjunctive ? orLike(gate) : andLike(gate);
    };

    std::vector<FaultTreeNode *> stack{top};
    std::unordered_set<const FaultTreeNode *> seen{top};
    while (!stack.empty()) {
        FaultTreeNode *gate = stack.back();
        stack.pop_back();
        for (FaultTreeNode *child : std::as_const(gate->children)) {
            if (child->isEvent()) {
                const QString eventSn = child->eventSn();
                if (!result.eventSns.contains(eventSn)) {
                    result.eventSns.insert(eventSn);
                    result.events.push_back(child);
                }
            } else if (passes(child) && seen.insert(child).second) {
                if (gatesLeft == 0)
                    return std::nullopt;
                --gatesLeft;
                stack.push_back(child);
            }
        }
    }
    return result;
}
