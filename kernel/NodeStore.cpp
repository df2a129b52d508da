// NodeStore: construction, resizing, the node limit, and the mark-and-sweep collection.
#include "kernel/NodeStore.h"

#include "kernel/Limits.h"
#include "kernel/PowerOfTwo.h"

#include <algorithm>
#include <cstring>

namespace qdd::detail {

NodeStore::NodeStore(std::uint32_t capacity, FullHandler onFull, void *context)
    : m_onFull(onFull), m_context(context)
{
    m_nodes = LargeArray<Node>(capacity, false);
    m_refs = LargeArray<std::uint32_t>(capacity, true);
    setBuckets(LargeArray<std::uint32_t>(bucketCountFor(capacity), true));
    m_capacity = capacity;
    m_nodes[0] = Node{0, 0, 0, 0};
    m_nodes[1] = Node{kConstIndex, kOne, kOne, 0};
    for (std::uint32_t i = 2; i < capacity; ++i) {
        m_nodes[i] = Node{kFreeVar, 0, 0, 0};
    }
    rebuild();
}

std::uint32_t NodeStore::bucketCountFor(std::uint32_t capacity)
{
    return std::uint32_t(ceilPowerOfTwo(capacity));
}

std::size_t NodeStore::bytesFor(std::uint32_t capacity)
{
    return LargeArray<Node>::bytesFor(capacity) + LargeArray<std::uint32_t>::bytesFor(capacity) +
           LargeArray<std::uint32_t>::bytesFor(bucketCountFor(capacity));
}

void NodeStore::setBuckets(LargeArray<std::uint32_t> buckets)
{
    m_bucketCount = std::uint32_t(buckets.size());
    m_buckets = std::move(buckets);
    m_shift = indexShift(m_bucketCount);
}

void NodeStore::setNodeLimit(std::uint32_t limit)
{
    m_nodeLimit = limit;
    updateHeadroom();
}

void NodeStore::setCheckInterval(std::uint32_t interval)
{
    m_checkInterval = interval;
    updateHeadroom();
}

bool NodeStore::startNextInterval()
{
    if (m_freeCount == 0 || atNodeLimit()) {
        return false;
    }
    updateHeadroom();
    return true;
}

void NodeStore::updateHeadroom()
{
    m_headroom = m_freeCount;
    if (m_nodeLimit != 0) {
        const std::uint32_t used = usedCount();
        m_headroom = std::min(m_headroom, used < m_nodeLimit ? m_nodeLimit - used : 0);
    }
    if (m_checkInterval != 0) {
        m_headroom = std::min(m_headroom, m_checkInterval);
    }
}

void NodeStore::resize(std::uint32_t newCapacity)
{
    const std::uint32_t kept = std::min(m_capacity, newCapacity);
    LargeArray<Node> nodes(newCapacity, false);
    LargeArray<std::uint32_t> refs(newCapacity, true);
    LargeArray<std::uint32_t> buckets(bucketCountFor(newCapacity), true);
    std::memcpy(static_cast<void *>(nodes.data()), m_nodes.data(), sizeof(Node) * kept);
    std::memcpy(refs.data(), m_refs.data(), sizeof(std::uint32_t) * kept);
    for (std::uint32_t i = kept; i < newCapacity; ++i) {
        nodes[i] = Node{kFreeVar, 0, 0, 0};
    }
    m_nodes = std::move(nodes);
    m_refs = std::move(refs);
    setBuckets(std::move(buckets));
    const std::uint32_t oldCapacity = m_capacity;
    m_capacity = newCapacity;
    if (!m_detached) {
        rebuild();
        return;
    }
    // Detached (only ever growing): the nodes keep their links, the new ones join the free
    // list, lowest index first.
    for (std::uint32_t i = newCapacity; i-- > oldCapacity;) {
        m_nodes[i].next = m_free;
        m_free = i;
        ++m_freeCount;
    }
}

void NodeStore::attach()
{
    m_detached = false;
    rebuild();
}

void NodeStore::rebuild()
{
    std::memset(m_buckets.data(), 0, sizeof(std::uint32_t) * m_bucketCount);
    m_free = 0;
    m_freeCount = 0;
    for (std::uint32_t i = m_capacity - 1; i >= 2; --i) {
        Node &n = m_nodes[i];
        if (n.var != kFreeVar) {
            const std::uint32_t bucket = bucketOf(n.var, n.hi, n.lo);
            n.next = m_buckets[bucket];
            m_buckets[bucket] = i;
        } else {
            n.next = m_free;
            m_free = i;
            ++m_freeCount;
        }
    }
    updateHeadroom();
}

std::uint32_t NodeStore::endOfUsed() const
{
    std::uint32_t end = m_capacity;
    while (end > 2 && m_nodes[end - 1].var == kFreeVar) {
        --end;
    }
    return end;
}

bool NodeStore::unreferenced() const
{
    for (std::uint32_t i = 2; i < m_capacity; ++i) {
        if (m_refs[i] != 0) {
            return false;
        }
    }
    return true;
}

void NodeStore::mark()
{
    // Depth-first marking with the mark stack threaded through Node::next: a node is
    // marked when pushed, so it is pushed at most once and no memory is needed.
    std::uint32_t top = 0;
    auto push = [&](std::uint32_t i) {
        Node &n = m_nodes[i];
        if (i > 1 && !(n.var & kMarkBit)) {
            n.var |= kMarkBit;
            n.next = top;
            top = i;
        }
    };
    for (std::uint32_t root = 2; root < m_capacity; ++root) {
        if (m_refs[root] == 0) {
            continue;
        }
        push(root);
        while (top != 0) {
            const Node &n = m_nodes[top];
            top = n.next;
            push(indexOf(n.hi));
            push(indexOf(n.lo));
        }
    }
}

void NodeStore::sweep()
{
    for (std::uint32_t i = 2; i < m_capacity; ++i) {
        Node &n = m_nodes[i];
        if (n.var != kFreeVar && (n.var & kMarkBit)) {
            n.var &= ~kMarkBit;
        } else {
            n = Node{kFreeVar, 0, 0, 0};
        }
    }
    rebuild();
}

std::size_t NodeStore::countLive(ScratchVector<std::uint32_t> &stack)
{
    // Unlike mark() this must keep the unique table intact, so it uses a real stack.
    std::size_t count = 0;
    bool terminal = false;
    auto unmarkAll = [&] {
        for (std::uint32_t i = 2; i < m_capacity; ++i) {
            if (m_nodes[i].var != kFreeVar) {
                m_nodes[i].var &= ~kMarkBit;
            }
        }
    };
    try {
        auto push = [&](std::uint32_t i) {
            if (i == 1) {
                terminal = true;
                return;
            }
            Node &n = m_nodes[i];
            if (!(n.var & kMarkBit)) {
                n.var |= kMarkBit;
                ++count;
                stack.push_back(i);
            }
        };
        for (std::uint32_t root = 1; root < m_capacity; ++root) {
            if (m_refs[root] == 0) {
                continue;
            }
            push(root);
            while (!stack.empty()) {
                const Node &n = m_nodes[stack.back()];
                stack.pop_back();
                push(indexOf(n.hi));
                push(indexOf(n.lo));
            }
        }
    } catch (...) {
        unmarkAll();
        throw;
    }
    unmarkAll();
    return count + (terminal ? 1 : 0);
}

} // namespace qdd::detail
