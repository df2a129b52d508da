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
        for (std::uint32_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (keys_[i] == key) {
                return &values_[i];
            }
            if (keys_[i] == 0) {
                return nullptr;
            }
        }
    }

    // Inserts key (absent) with value.
    void insert(std::uint32_t key, const T &value)
    {
        if ((size_ + 1) * 2 > mask_ + 1) {
            rehash((mask_ + 1) * 2);
        }
        std::uint32_t i = slotOf(key);
        while (keys_[i] != 0) {
            i = (i + 1) & mask_;
        }
        keys_[i] = key;
        values_[i] = value;
        ++size_;
    }

    std::size_t size() const { return size_; }

private:
    std::uint32_t slotOf(std::uint32_t key) const
    {
        return std::uint32_t((std::uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    void rehash(std::uint32_t slots)
    {
        std::unique_ptr<std::uint32_t[]> keys(new std::uint32_t[slots]());
        std::unique_ptr<T[]> values(new T[slots]);
        std::swap(keys, keys_);
        std::swap(values, values_);
        const std::uint32_t oldSlots = keys ? mask_ + 1 : 0;
        mask_ = slots - 1;
        size_ = 0;
        for (std::uint32_t i = 0; i < oldSlots; ++i) {
            if (keys[i] != 0) {
                insert(keys[i], values[i]);
            }
        }
    }

    std::unique_ptr<std::uint32_t[]> keys_;
    std::unique_ptr<T[]> values_;
    std::uint32_t mask_ = 0;
    std::size_t size_ = 0;
};

} // namespace qdd::detail
