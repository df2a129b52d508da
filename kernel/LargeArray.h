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
    LargeArray(std::size_t size, bool zeroed) : size_(size)
    {
        const std::size_t bytes = size * sizeof(T);
        if (bytes >= kHuge) {
            bytes_ = (bytes + kHuge - 1) / kHuge * kHuge;
            data_ = static_cast<T *>(::operator new(bytes_, std::align_val_t(kHuge)));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
        } else {
            bytes_ = bytes ? bytes : sizeof(T);
            data_ = static_cast<T *>(::operator new(bytes_));
        }
        if (zeroed) {
            std::memset(static_cast<void *>(data_), 0, bytes_);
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
        return data_[i];
    }
    const T &operator[](std::size_t i) const
    {
        return data_[i];
    }
    T *data()
    {
        return data_;
    }
    std::size_t size() const
    {
        return size_;
    }

private:
    static constexpr std::size_t kHuge = std::size_t(2) << 20;

    void swap(LargeArray &other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(bytes_, other.bytes_);
    }
    void release() noexcept
    {
        if (data_ == nullptr) {
            return;
        }
        if (bytes_ >= kHuge) {
            ::operator delete(data_, std::align_val_t(kHuge));
        } else {
            ::operator delete(data_);
        }
        data_ = nullptr;
    }

    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace qdd::detail
