// NodeStore: construction, growth, and the mark-and-sweep collection.
#include "kernel/NodeStore.h"

#include "kernel/Limits.h"
#include "kernel/PowerOfTwo.h"

#include <cstring>
#include <vector>

namespace qdd::detail {

NodeStore::NodeStore(std::uint32_t capacity, FullHandler onFull, void *context)
    : onFull_(onFull), context_(context)
{
    nodes_ = LargeArray<Node>(capacity, false);
    refs_ = LargeArray<std::uint32_t>(capacity, true);
    setBuckets(LargeArray<std::uint32_t>(bucketCountFor(capacity), true));
    capacity_ = capacity;
    nodes_[0] = Node{0, 0, 0, 0};
    nodes_[1] = Node{kConstIndex, kOne, kOne, 0};
    for (std::uint32_t i = capacity - 1; i >= 2; --i) {
        nodes_[i] = Node{kFreeVar, 0, 0, free_};
        free_ = i;
    }
    freeCount_ = capacity - 2;
}

std::uint32_t NodeStore::bucketCountFor(std::uint32_t capacity)
{
    return std::uint32_t(ceilPowerOfTwo(capacity));
}

std::size_t NodeStore::bytesFor(std::uint32_t capacity)
{
    return std::size_t(capacity) * (sizeof(Node) + sizeof(std::uint32_t)) +
           std::size_t(bucketCountFor(capacity)) * sizeof(std::uint32_t);
}

void NodeStore::setBuckets(LargeArray<std::uint32_t> buckets)
{
    bucketCount_ = std::uint32_t(buckets.size());
    buckets_ = std::move(buckets);
    shift_ = indexShift(bucketCount_);
}

void NodeStore::resize(std::uint32_t newCapacity)
{
    LargeArray<Node> nodes(newCapacity, false);
    LargeArray<std::uint32_t> refs(newCapacity, true);
    LargeArray<std::uint32_t> buckets(bucketCountFor(newCapacity), true);
    std::memcpy(static_cast<void *>(nodes.data()), nodes_.data(), sizeof(Node) * capacity_);
    std::memcpy(refs.data(), refs_.data(), sizeof(std::uint32_t) * capacity_);
    nodes_ = std::move(nodes);
    refs_ = std::move(refs);
    setBuckets(std::move(buckets));
    for (std::uint32_t i = 2; i < capacity_; ++i) {
        Node &n = nodes_[i];
        if (n.var != kFreeVar) {
            const std::uint32_t bucket = bucketOf(n.var, n.hi, n.lo);
            n.next = buckets_[bucket];
            buckets_[bucket] = i;
        }
    }
    for (std::uint32_t i = newCapacity - 1; i >= capacity_; --i) {
        nodes_[i] = Node{kFreeVar, 0, 0, free_};
        free_ = i;
    }
    freeCount_ += newCapacity - capacity_;
    capacity_ = newCapacity;
}

void NodeStore::mark()
{
    // Depth-first marking with the mark stack threaded through Node::next: a node is
    // marked when pushed, so it is pushed at most once and no memory is needed.
    std::uint32_t top = 0;
    auto push = [&](std::uint32_t i) {
        Node &n = nodes_[i];
        if (i > 1 && !(n.var & kMarkBit)) {
            n.var |= kMarkBit;
            n.next = top;
            top = i;
        }
    };
    for (std::uint32_t root = 2; root < capacity_; ++root) {
        if (refs_[root] == 0) {
            continue;
        }
        push(root);
        while (top != 0) {
            const Node &n = nodes_[top];
            top = n.next;
            push(indexOf(n.hi));
            push(indexOf(n.lo));
        }
    }
}

void NodeStore::sweep()
{
    std::memset(buckets_.data(), 0, sizeof(std::uint32_t) * bucketCount_);
    free_ = 0;
    freeCount_ = 0;
    for (std::uint32_t i = capacity_ - 1; i >= 2; --i) {
        Node &n = nodes_[i];
        if (n.var != kFreeVar && (n.var & kMarkBit)) {
            n.var &= ~kMarkBit;
            const std::uint32_t bucket = bucketOf(n.var, n.hi, n.lo);
            n.next = buckets_[bucket];
            buckets_[bucket] = i;
        } else {
            n = Node{kFreeVar, 0, 0, free_};
            free_ = i;
            ++freeCount_;
        }
    }
}

std::size_t NodeStore::countLive()
{
    // Unlike mark() this must keep the unique table intact, so it uses a real stack.
    std::size_t count = 0;
    bool terminal = false;
    std::vector<std::uint32_t> stack;
    auto unmarkAll = [&] {
        for (std::uint32_t i = 2; i < capacity_; ++i) {
            if (nodes_[i].var != kFreeVar) {
                nodes_[i].var &= ~kMarkBit;
            }
        }
    };
    try {
        auto push = [&](std::uint32_t i) {
            if (i == 1) {
                terminal = true;
                return;
            }
            Node &n = nodes_[i];
            if (!(n.var & kMarkBit)) {
                n.var |= kMarkBit;
                ++count;
                stack.push_back(i);
            }
        };
        for (std::uint32_t root = 1; root < capacity_; ++root) {
            if (refs_[root] == 0) {
                continue;
            }
            push(root);
            while (!stack.empty()) {
                const Node &n = nodes_[stack.back()];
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
