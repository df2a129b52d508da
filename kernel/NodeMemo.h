// NodeMemo: a per-call map from node index to a value, for the walks that must visit each
// node once (counting, node counts). Open addressing, linear probing, key 0 marks an empty
// slot (index 0 is never a node). Grows before it is half full. Its memory is scratch
// memory of the kernel, charged to the budget.
#pragma once

#include "kernel/ScratchAllocator.h"

#include <cstdint>
#include <utility>

namespace qdd::detail {

template <class T> class NodeMemo
{
public:
    explicit NodeMemo(Kernel &kernel)
        : m_keys(ScratchAllocator<std::uint32_t>(kernel)), m_values(ScratchAllocator<T>(kernel))
    {
        rehash(64);
    }

    // The value of key, or nullptr.
    T *find(std::uint32_t key)
    {
        for (std::uint32_t i = slotOf(key);; i = (i + 1) & m_mask) {
            if (m_keys[i] == key) {
                return &m_values[i];
            }
            if (m_keys[i] == 0) {
                return nullptr;
            }
        }
    }

    // Inserts key (absent) with value.
    void insert(std::uint32_t key, const T &value)
    {
        if ((m_size + 1) * 2 > m_mask + 1) {
            rehash((m_mask + 1) * 2);
        }
        place(key, value);
    }

    std::size_t size() const { return m_size; }

private:
    std::uint32_t slotOf(std::uint32_t key) const
    {
        return std::uint32_t((std::uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
    }

    void place(std::uint32_t key, const T &value)
    {
        std::uint32_t i = slotOf(key);
        while (m_keys[i] != 0) {
            i = (i + 1) & m_mask;
        }
        m_keys[i] = key;
        m_values[i] = value;
        ++m_size;
    }

    void rehash(std::uint32_t slots)
    {
        ScratchVector<std::uint32_t> keys(slots, 0, m_keys.get_allocator());
        ScratchVector<T> values(slots, T(), m_values.get_allocator());
        std::swap(keys, m_keys);
        std::swap(values, m_values);
        m_mask = slots - 1;
        m_size = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != 0) {
                place(keys[i], values[i]);
            }
        }
    }

    ScratchVector<std::uint32_t> m_keys;
    ScratchVector<T> m_values;
    std::uint32_t m_mask = 0;
    std::size_t m_size = 0;
};

} // namespace qdd::detail
