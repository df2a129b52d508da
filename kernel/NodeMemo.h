// NodeMemo: a per-call map from node index to a value, for the walks that must visit each
// node once (counting, node counts). Open addressing, linear probing, key 0 marks an empty
// slot (index 0 is never a node). Grows before it is half full.
#pragma once

#include <cstdint>
#include <memory>

namespace qdd::detail {

template <class T> class NodeMemo
{
public:
    NodeMemo() { rehash(64); }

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
        std::uint32_t i = slotOf(key);
        while (m_keys[i] != 0) {
            i = (i + 1) & m_mask;
        }
        m_keys[i] = key;
        m_values[i] = value;
        ++m_size;
    }

    std::size_t size() const { return m_size; }

private:
    std::uint32_t slotOf(std::uint32_t key) const
    {
        return std::uint32_t((std::uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
    }

    void rehash(std::uint32_t slots)
    {
        std::unique_ptr<std::uint32_t[]> keys(new std::uint32_t[slots]());
        std::unique_ptr<T[]> values(new T[slots]);
        std::swap(keys, m_keys);
        std::swap(values, m_values);
        const std::uint32_t oldSlots = keys ? m_mask + 1 : 0;
        m_mask = slots - 1;
        m_size = 0;
        for (std::uint32_t i = 0; i < oldSlots; ++i) {
            if (keys[i] != 0) {
                insert(keys[i], values[i]);
            }
        }
    }

    std::unique_ptr<std::uint32_t[]> m_keys;
    std::unique_ptr<T[]> m_values;
    std::uint32_t m_mask = 0;
    std::size_t m_size = 0;
};

} // namespace qdd::detail
