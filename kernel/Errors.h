// The kernel's failure messages and the helper that throws them. Every failure leaves the
// kernel as std::logic_error carrying exactly one of these texts (the node limit's as its
// own subclass, qdd::NodeLimitExceeded).
#pragma once

#include "kernel/Limits.h"

#include <new>
#include <stdexcept>

namespace qdd::detail {

// Arrays, not pointers: each is one object, so a message can be told by its address.
inline constexpr char kOutOfMemory[] = "Out of memory.";
inline constexpr char kTooManyNodes[] = "Too many nodes.";
inline constexpr char kMaxMemoryExceeded[] = "Maximum memory exceeded.";
inline constexpr char kInvalidArgument[] = "Invalid argument.";
inline constexpr char kNodeLimitExceeded[] = "Node limit exceeded.";

[[noreturn]] inline void fail(const char *message)
{
    if (message == kNodeLimitExceeded) {
        throw NodeLimitExceeded();
    }
    throw std::logic_error(message);
}

// Runs f, turning std::bad_alloc into the kernel's "Out of memory.".
template <class F> auto guardMemory(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        fail(kOutOfMemory);
    }
}

} // namespace qdd::detail
