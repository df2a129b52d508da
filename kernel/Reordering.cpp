// Reordering: the per-level subtables, the swap of two adjacent levels, sifting and moving
// to a given order.
#include "kernel/Reordering.h"

#include "kernel/Errors.h"
#include "kernel/Kernel.h"
#include "kernel/Order.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qdd::detail {

namespace {

std::uint32_t hashOf(Edge hi, Edge lo)
{
    const std::uint64_t x = ((std::uint64_t(lo) << 32) | hi) * 0x9E3779B97F4A7C15ull;
    return std::uint32_t(x >> 32);
}

// Buckets for a subtable of count nodes: about one per node.
unsigned bitsFor(std::size_t count)
{
    unsigned bits = 0;
    while ((std::size_t(1) << bits) < count) {
        ++bits;
    }
    return bits;
}

} // namespace

Reordering::Levels::Levels(Kernel &kernel)
    : m_kernel(kernel), m_levels(ScratchAllocator<Level>(kernel))
{
}

Reordering::Levels::~Levels()
{
    ScratchAllocator<std::uint32_t> allocator(m_kernel);
    for (Level &t : m_levels) {
        if (t.mask != 0) {
            allocator.deallocate(t.heap, std::size_t(t.mask) + 1);
        }
    }
}

const char *Reordering::Levels::rehash(Level &t, unsigned bits)
{
    ScratchAllocator<std::uint32_t> allocator(m_kernel);
    const std::size_t size = std::size_t(1) << bits;
    std::uint32_t *heap = nullptr;
    if (bits != 0) {
        try {
            heap = allocator.allocate(size);
        } catch (const std::bad_alloc &) {
            return kOutOfMemory;
        } catch (const std::logic_error &) {
            return kMaxMemoryExceeded;
        }
    }
    // Gather the nodes, then place them in the new buckets.
    std::uint32_t list = 0;
    std::uint32_t *old = t.buckets();
    for (std::uint32_t b = 0; b <= t.mask; ++b) {
        for (std::uint32_t i = old[b]; i != 0;) {
            Node &n = m_kernel.store().node(i);
            const std::uint32_t next = n.next;
            n.next = list;
            list = i;
            i = next;
        }
    }
    if (t.mask != 0) {
        allocator.deallocate(t.heap, std::size_t(t.mask) + 1);
    }
    t.heap = heap;
    t.mask = std::uint32_t(size - 1);
    t.single = 0;
    std::uint32_t *buckets = t.buckets();
    std::fill(buckets, buckets + size, 0u);
    for (std::uint32_t i = list; i != 0;) {
        Node &n = m_kernel.store().node(i);
        const std::uint32_t next = n.next;
        const std::uint32_t b = hashOf(n.hi, n.lo) & t.mask;
        n.next = buckets[b];
        buckets[b] = i;
        i = next;
    }
    return nullptr;
}

Reordering::Reordering(Kernel &kernel, unsigned first, unsigned last, bool forget)
    : m_kernel(kernel), m_store(kernel.store()), m_order(kernel.order()), m_levels(kernel)
{
    // The levels holding BDD nodes.
    unsigned low = UINT32_MAX, high = 0;
    bool inWindow = false;
    const unsigned windowBegin = m_order.begin(), windowEnd = m_order.end();
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        const std::uint32_t var = m_store.node(i).var;
        if (isBddVar(var)) {
            low = std::min(low, var);
            high = std::max(high, var);
            inWindow = inWindow || (var >= windowBegin && var < windowEnd);
        }
    }
    // An order window no node lies in can go back to the identity (the order widens to hold
    // the levels reordered now).
    if (!inWindow && forget) {
        m_order.reset();
    }
    unsigned begin = first < last ? first : UINT32_MAX, end = first < last ? last : 0;
    if (low <= high) {
        begin = std::min(begin, low);
        end = std::max(end, high + 1);
    }
    if (begin >= end) {
        return;
    }
    m_order.widen(begin, end);
    m_begin = begin;
    m_end = end;
    m_levels.resize(end - begin);

    // Subtables sized for their nodes, then filled in index order.
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        const std::uint32_t var = m_store.node(i).var;
        if (isBddVar(var)) {
            ++level(var).count;
        }
    }
    for (unsigned l = begin; l < end; ++l) {
        Level &t = level(l);
        const std::uint32_t count = t.count;
        t.count = 0;
        if (const char *refused = m_levels.rehash(t, bitsFor(count))) {
            fail(refused);
        }
    }
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        const Node &n = m_store.node(i);
        if (isBddVar(n.var)) {
            insert(level(n.var), i);
            ++m_live;
        }
    }
    // From here on nothing can fail: the parents join the reference counts.
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        const Node &n = m_store.node(i);
        if (isBddVar(n.var)) {
            addRef(n.hi);
            addRef(n.lo);
        }
    }
    // While it runs a BDD node's var is its variable's index, so that a swap touches only
    // the nodes it changes; levels come back at the end.
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        Node &n = m_store.node(i);
        if (isBddVar(n.var)) {
            n.var = m_order.varAt(n.var);
        }
    }
    m_store.detach();
    m_started = true;
    m_madeAtCheck = m_store.made();
}

Reordering::~Reordering()
{
    if (!m_started) {
        return;
    }
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        Node &n = m_store.node(i);
        if (isBddVar(n.var)) {
            n.var = m_order.levelOf(n.var);
            dropRef(n.hi);
            dropRef(n.lo);
        }
    }
    m_store.attach();
}

void Reordering::insert(Level &t, std::uint32_t i)
{
    Node &n = m_store.node(i);
    std::uint32_t *buckets = t.buckets();
    const std::uint32_t b = hashOf(n.hi, n.lo) & t.mask;
    n.next = buckets[b];
    buckets[b] = i;
    ++t.count;
}

std::uint32_t Reordering::find(Level &t, Edge hi, Edge lo)
{
    for (std::uint32_t i = t.buckets()[hashOf(hi, lo) & t.mask]; i != 0;) {
        const Node &n = m_store.node(i);
        if (n.hi == hi && n.lo == lo) {
            return i;
        }
        i = n.next;
    }
    return 0;
}

void Reordering::addRef(Edge e)
{
    if (indexOf(e) > 1) {
        std::uint32_t &r = m_store.refs(indexOf(e));
        if (r != UINT32_MAX) {
            ++r;
        }
    }
}

void Reordering::dropRef(Edge e)
{
    if (indexOf(e) > 1) {
        std::uint32_t &r = m_store.refs(indexOf(e));
        if (r != UINT32_MAX) {
            --r;
        }
    }
}

Edge Reordering::makeNode(Level &t, std::uint32_t var, Edge hi, Edge lo)
{
    if (hi == lo) {
        addRef(hi);
        return hi;
    }
    const Edge complement = hi & 1;
    hi ^= complement;
    lo ^= complement;
    if (const std::uint32_t i = find(t, hi, lo)) {
        addRef(i << 1);
        return (i << 1) | complement;
    }
    const std::uint32_t i = m_store.takeNode(var, hi, lo);
    m_store.refs(i) = 1;
    addRef(hi);
    addRef(lo);
    insert(t, i);
    ++m_live;
    return (i << 1) | complement;
}

// With x the variable at level l and y the one at l + 1: x nodes that do not test y move
// down unchanged; every other x node F = (x, F1, F0) becomes, in place, the y node
// (y, (x, F11, F01), (x, F10, F00)) of the same function; y nodes move up unchanged, and
// those only rewritten x nodes referred to are freed (their children are referred to by
// the new x nodes, so nothing below dies). Subtables are keyed by (hi, lo) alone and nodes
// carry their variable, not their level, so the nodes that do not change are not touched:
// each subtable moves to its new level as a whole.
Reordering::Room Reordering::swap(unsigned l)
{
    Level &upper = level(l);
    Level &lower = level(l + 1);
    const std::uint32_t x = m_order.varAt(l), y = m_order.varAt(l + 1);
    if (upper.count != 0 && lower.count != 0) {
        const Room room = exchange(upper, lower, x, y);
        if (room != Room::kYes) {
            return room;
        }
    }
    std::swap(upper, lower);
    m_order.swapLevels(l);
    ++m_swaps;
    return Room::kYes;
}

Reordering::Room Reordering::exchange(Level &upper, Level &lower, std::uint32_t x, std::uint32_t y)
{
    // The x nodes that test y leave their subtable.
    std::uint32_t rewrite = 0;
    std::size_t tests = 0;
    std::uint32_t *buckets = upper.buckets();
    for (std::uint32_t b = 0; b <= upper.mask; ++b) {
        std::uint32_t *link = &buckets[b];
        while (*link != 0) {
            const std::uint32_t i = *link;
            Node &n = m_store.node(i);
            if (varOf(n.hi) == y || varOf(n.lo) == y) {
                *link = n.next;
                n.next = rewrite;
                rewrite = i;
                ++tests;
            } else {
                link = &n.next;
            }
        }
    }
    if (tests == 0) {
        return Room::kYes;
    }
    upper.count -= std::uint32_t(tests);
    // Each of them makes at most two nodes before any y node is freed.
    const Room room = reserve(2 * tests);
    if (room != Room::kYes) {
        for (std::uint32_t i = rewrite; i != 0;) {
            const std::uint32_t next = m_store.node(i).next;
            insert(upper, i);
            i = next;
        }
        return room;
    }
    const auto cofactors = [&](Edge e, Edge &hi, Edge &lo) {
        const Node &n = m_store.node(indexOf(e));
        if (n.var == y) {
            hi = n.hi ^ (e & 1);
            lo = n.lo ^ (e & 1);
        } else {
            hi = e;
            lo = e;
        }
    };
    // A y node whose last parent was rewritten is freed at once: no new node refers to a
    // y node, so nothing can revive it.
    const auto release = [&](Edge e) {
        const std::uint32_t i = indexOf(e);
        dropRef(e);
        Node &n = m_store.node(i);
        if (n.var != y || m_store.refs(i) != 0) {
            return;
        }
        std::uint32_t *link = &lower.buckets()[hashOf(n.hi, n.lo) & lower.mask];
        while (*link != i) {
            link = &m_store.node(*link).next;
        }
        *link = n.next;
        --lower.count;
        --m_live;
        dropRef(n.hi);
        dropRef(n.lo);
        m_store.giveNode(i);
    };
    for (std::uint32_t i = rewrite; i != 0;) {
        const Node f = m_store.node(i);
        Edge f11, f10, f01, f00;
        cofactors(f.hi, f11, f10);
        cofactors(f.lo, f01, f00);
        const Edge hi = makeNode(upper, x, f11, f01);
        const Edge lo = makeNode(upper, x, f10, f00);
        Node &n = m_store.node(i);
        n.var = y;
        n.hi = hi;
        n.lo = lo;
        insert(lower, i);
        release(f.hi);
        release(f.lo);
        i = f.next;
    }
    return Room::kYes;
}

Reordering::Room Reordering::reserve(std::size_t needed)
{
    const std::uint32_t limit = m_store.nodeLimit();
    if (limit != 0 && m_store.usedCount() + needed > limit) {
        return Room::kNodeLimit;
    }
    while (m_store.freeCount() < needed) {
        const char *refused = nullptr;
        try {
            refused = m_kernel.grow();
        } catch (const std::bad_alloc &) {
            refused = kOutOfMemory;
        }
        if (refused != nullptr) {
            if (m_failure == nullptr) {
                m_failure = refused;
            }
            return Room::kMemory;
        }
    }
    return Room::kYes;
}

const char *Reordering::fitTables(unsigned l)
{
    const char *refused = nullptr;
    for (Level *t : {&level(l), &level(l + 1)}) {
        if (t->count > 2 * (std::size_t(t->mask) + 1)) {
            if (const char *r = m_levels.rehash(*t, bitsFor(t->count))) {
                refused = r;
            }
        }
    }
    return refused;
}

void Reordering::checkProgress()
{
    const std::uint32_t every = m_kernel.progressInterval();
    if (every != 0 && m_store.made() - m_madeAtCheck >= every) {
        m_madeAtCheck = m_store.made();
        m_kernel.progressCheck()();
    }
}

Reordering::Room Reordering::step(unsigned from, bool down, bool tablesMatter)
{
    const unsigned l = down ? from : from - 1;
    const Room room = swap(l);
    if (room != Room::kYes) {
        return room;
    }
    // Subtables that cannot grow only make chains longer; that matters only where the
    // search goes on.
    const char *refused = fitTables(l);
    if (refused != nullptr && tablesMatter) {
        if (m_failure == nullptr) {
            m_failure = refused;
        }
        return Room::kMemory;
    }
    checkProgress();
    return Room::kYes;
}

void Reordering::siftVariable(unsigned var, const ReorderOptions &options)
{
    const unsigned start = m_order.levelOf(var);
    const unsigned top = m_begin, bottom = m_end - 1;
    unsigned position = start, best = start;
    std::size_t bestSize = m_live;
    // The nodes above the variable's level. A level's node count depends only on which
    // variables lie above it and which it holds, so while the variable moves down the
    // levels above it keep theirs, and while it moves up the levels below it do: when
    // those alone reach the best size, going on cannot gain.
    std::size_t above = 0;
    for (unsigned l = top; l < start; ++l) {
        above += level(l).count;
    }
    // Towards the nearer end first: fewer swaps on the way back.
    const bool downFirst = bottom - start < start - top;
    bool stopped = false;
    for (int phase = 0; phase < 2 && !stopped; ++phase) {
        const bool down = (phase == 0) == downFirst;
        while (down ? position < bottom : position > top) {
            if (m_swaps >= options.maxSwaps) {
                stopped = true;
                break;
            }
            const std::size_t fixed = down ? above : m_live - above - level(position).count;
            if (fixed >= bestSize) {
                break;
            }
            // Levels already passed on the other side of the start are on the way only.
            const bool beyond = phase == 0 || (down ? position >= start : position <= start);
            if (beyond && double(m_live) > options.maxGrowth * double(bestSize)) {
                break;
            }
            const std::size_t passed = down ? 0 : level(position - 1).count;
            const Room room = step(position, down, true);
            if (room == Room::kNodeLimit) {
                break;
            }
            if (room == Room::kMemory) {
                stopped = true;
                break;
            }
            // The level passed is now above the variable (down) or no longer (up).
            above = down ? above + level(position).count : above - passed;
            position = down ? position + 1 : position - 1;
            if (m_live < bestSize) {
                bestSize = m_live;
                best = position;
            }
        }
    }
    while (position != best) {
        const bool down = position < best;
        if (step(position, down, false) != Room::kYes) {
            return;
        }
        position = down ? position + 1 : position - 1;
    }
}

const char *Reordering::sift(const ReorderOptions &options)
{
    if (!m_started) {
        return nullptr;
    }
    // The variables with nodes, most nodes first (ties: upper level first).
    ScratchVector<std::pair<std::uint32_t, std::uint32_t>> order{
        ScratchAllocator<std::pair<std::uint32_t, std::uint32_t>>(m_kernel)};
    try {
        for (unsigned l = m_begin; l < m_end; ++l) {
            if (level(l).count != 0) {
                order.emplace_back(level(l).count, l);
            }
        }
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    } catch (const std::logic_error &) {
        return kMaxMemoryExceeded;
    }
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (order.size() > options.maxVars) {
        order.resize(options.maxVars);
    }
    // Levels are positions: remember the variables before any of them moves.
    for (auto &entry : order) {
        entry.second = m_order.varAt(entry.second);
    }
    for (const auto &entry : order) {
        if (m_swaps >= options.maxSwaps || m_failure != nullptr) {
            break;
        }
        siftVariable(entry.second, options);
    }
    return m_failure;
}

const char *Reordering::arrange(const std::vector<unsigned> &varsByLevel, unsigned first,
                                unsigned last)
{
    for (unsigned target = first; target < last && m_started; ++target) {
        unsigned position = m_order.levelOf(varsByLevel[target]);
        while (position > target) {
            const Room room = step(position, false, true);
            if (room == Room::kNodeLimit) {
                return kNodeLimitExceeded;
            }
            if (room == Room::kMemory) {
                return m_failure;
            }
            --position;
        }
    }
    return nullptr;
}

} // namespace qdd::detail
