// Constants shared by the kernel's public handles: the index reported for constants, the
// largest number of variables and the recursion bound of every operation.
#pragma once

namespace qdd {

// Variable index of the constant nodes; larger than every variable index.
constexpr unsigned kConstIndex = 0x7FFFFFFFu;

// Most BDD variables one manager holds; indices run from 0 to kMaxVars - 1.
constexpr unsigned kMaxVars = 2147483646u;

// Deepest recursion of any operation. Every level strictly descends in the variable order,
// so this also bounds the support of the operands along one path. A level takes well under
// 128 bytes of stack in optimised builds, so the bound needs less than half of a 1 MiB
// stack and leaves the rest to the caller. Deeper operations throw
// std::logic_error("Maximum recursion depth exceeded.").
constexpr unsigned kMaxDepth = 4096;

} // namespace qdd
