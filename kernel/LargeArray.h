// LargeArray: owner of one of the kernel's big tables (nodes, unique-table slots, cache).
// Tables of 2 MiB and more are aligned to 2 MiB and, where the platform offers it, asked
// to be backed by huge pages: the tables are read at random, and with small pages nearly
// every access would miss the TLB. Allocation failure throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qdd::detail {

template <class T> class LargeArray
{
    static_assert(std::is_trivially_copyable_v<T>, "tables hold plain records");

public:
    LargeArray() = default;
    // zeroed: every byte 0; otherwise the contents are unspecified.
    LargeArray(std::size_t size, bool zeroed) : m_size(size), m_bytes(bytesFor(size))
    {
        if (m_bytes >= kHuge) {
            m_data = static_cast<T *>(::operator new(m_bytes, std::align_val_t(kHuge)));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            madvise(m_data, m_bytes, MADV_HUGEPAGE);
#endif
        } else {
            m_data = static_cast<T *>(::operator new(m_bytes));
        }
        if (zeroed) {
            std::memset(static_cast<void *>(m_data), 0, m_bytes);
        }
    }
    ~LargeArray()
    {
        release();
    }
    LargeArray(LargeArray &&other) noexcept
    {
        swap(other);
    }
    LargeArray &operator=(LargeArray &&other) noexcept
    {
        LargeArray moved(std::move(other));
        swap(moved);
        return *this;
    }
    LargeArray(const LargeArray &) = delete;
    LargeArray &operator=(const LargeArray &) = delete;

    T &operator[](std::size_t i)
    {
        return m_data[i];
    }
    const T &operator[](std::size_t i) const
    {
        return m_data[i];
    }
    T *data()
    {
        return m_data;
    }
    std::size_t size() const
    {
        return m_size;
    }
    // Bytes an array of size elements takes: what the kernel counts as its memory.
    static std::size_t bytesFor(std::size_t size)
    {
        const std::size_t bytes = size * sizeof(T);
        if (bytes >= kHuge) {
            return (bytes + kHuge - 1) / kHuge * kHuge;
        }
        return bytes ? bytes : sizeof(T);
    }

private:
    static constexpr std::size_t kHuge = std::size_t(2) << 20;

    void swap(LargeArray &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_bytes, other.m_bytes);
    }
    void release() noexcept
    {
        if (m_data == nullptr) {
            return;
        }
        if (m_bytes >= kHuge) {
            ::operator delete(m_data, std::align_val_t(kHuge));
        } else {
            ::operator delete(m_data);
        }
        m_data = nullptr;
    }

    T *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_bytes = 0;
};

} // namespace qdd::detail
