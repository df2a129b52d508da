// The kernel's public limits: the index reported for constants, the largest number of BDD
// variables and of ZDD variables, and the exception a manager's node limit throws.
// Operations have no depth bound: they keep their pending work on explicit stacks, limited
// only by the budget.
#pragma once

#include <stdexcept>

namespace qdd {

// Variable index of the constant nodes; larger than every variable index.
constexpr unsigned kConstIndex = 0x7FFFFFFFu;

// Most BDD variables one manager holds; indices (and levels) run from 0 to kMaxVars - 1.
constexpr unsigned kMaxVars = 0x3FFFFFFFu;

// ZDD variables run from 0 to kMaxZddVars - 1.
constexpr unsigned kMaxZddVars = 0x3FFFFFFFu;

// Thrown by an operation that would need more nodes at once than Manager::setNodeLimit()
// allows (after collecting the garbage). A std::logic_error like every kernel failure, so
// callers that do not set a limit need not know it; its message is "Node limit exceeded.".
class NodeLimitExceeded : public std::logic_error
{
public:
    NodeLimitExceeded() : std::logic_error("Node limit exceeded.") {}
};

} // namespace qdd
