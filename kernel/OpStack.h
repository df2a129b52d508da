// OpStack: the explicit stack of pending work that every BDD and ZDD operation of one
// manager runs on, in place of the call stack, so that an operation's depth is limited
// only by memory. A frame is one operation step waiting for a sub-result: its cache key,
// the operands of the sub-step still to run, the variable of the node it will make, the
// first sub-result and the stage it is in. Operations that call another (if-then-else
// reducing to a conjunction) run the inner one on the frames above their own.
// Invariants: frames below size() belong to operations under way; the array grows by
// doubling, asking its owner first (the memory budget), and shrinks only between
// operations: after one that needed more than kKeptFrames, and at reset().
// Frames are addressed by position, since growth moves them.
#pragma once

#include "kernel/LargeArray.h"
#include "kernel/NodeStore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace qdd::detail {

struct Frame
{
    Edge key[3];
    Edge next[3];
    std::uint32_t var;
    Edge first;
    std::uint32_t stage;
};

class OpStack
{
public:
    // Asked before growing to bytes in all: returns the message of the limit that forbids
    // it, or nullptr.
    using GrowCheck = const char *(*)(void *context, std::size_t bytes);
    static constexpr std::size_t kInitialFrames = 256;
    static constexpr std::size_t kKeptFrames = 1u << 14;

    OpStack(GrowCheck check, void *context)
        : m_frames(kInitialFrames, false), m_capacity(kInitialFrames), m_check(check),
          m_context(context)
    {
    }

    std::size_t size() const { return m_size; }
    Frame &top() { return m_frames[m_size - 1]; }
    Frame &push()
    {
        if (m_size == m_capacity) {
            grow();
        }
        return m_frames[m_size++];
    }
    void pop() { --m_size; }
    // Drops the frames above size (an abandoned operation's).
    void truncate(std::size_t size) { m_size = size; }

    std::size_t memoryInUse() const { return bytesFor(m_capacity); }
    static std::size_t bytesFor(std::size_t frames) { return LargeArray<Frame>::bytesFor(frames); }
    // Back to the initial size; only between operations. Does not throw: a failed
    // allocation keeps the larger array.
    void reset() noexcept
    {
        m_size = 0;
        try {
            m_frames = LargeArray<Frame>(kInitialFrames, false);
            m_capacity = kInitialFrames;
        } catch (const std::bad_alloc &) {
        }
    }
    // Between operations: gives a stack grown past kKeptFrames back (a deep operation's).
    void release() noexcept
    {
        if (m_capacity > kKeptFrames) {
            reset();
        }
    }

private:
    void grow()
    {
        const std::size_t capacity = m_capacity * 2;
        if (const char *limit = m_check(m_context, bytesFor(capacity))) {
            throw NeedCollection{limit};
        }
        LargeArray<Frame> frames(capacity, false);
        std::memcpy(static_cast<void *>(frames.data()), m_frames.data(), m_size * sizeof(Frame));
        m_frames = std::move(frames);
        m_capacity = capacity;
    }

    LargeArray<Frame> m_frames;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    GrowCheck m_check;
    void *m_context;
};

} // namespace qdd::detail
