// ScratchAllocator: the allocator of the walks' temporary memory (memos, stacks, set
// buffers). Every byte is charged to the kernel's memory account before it is taken and
// refunded when it is given back, so the budget covers walks as it covers the store;
// a charge past the budget throws "Maximum memory exceeded.".
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace qdd::detail {

class Kernel;

void chargeScratch(Kernel &kernel, std::size_t bytes);
void refundScratch(Kernel &kernel, std::size_t bytes) noexcept;

template <class T> class ScratchAllocator
{
public:
    using value_type = T;

    explicit ScratchAllocator(Kernel &kernel) noexcept : m_kernel(&kernel) {}
    template <class U>
    ScratchAllocator(const ScratchAllocator<U> &other) noexcept : m_kernel(other.kernel())
    {
    }

    T *allocate(std::size_t n)
    {
        chargeScratch(*m_kernel, n * sizeof(T));
        try {
            return static_cast<T *>(::operator new(n * sizeof(T)));
        } catch (...) {
            refundScratch(*m_kernel, n * sizeof(T));
            throw;
        }
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        refundScratch(*m_kernel, n * sizeof(T));
        ::operator delete(p);
    }

    Kernel *kernel() const noexcept { return m_kernel; }
    template <class U> bool operator==(const ScratchAllocator<U> &other) const noexcept
    {
        return m_kernel == other.kernel();
    }
    template <class U> bool operator!=(const ScratchAllocator<U> &other) const noexcept
    {
        return m_kernel != other.kernel();
    }

private:
    Kernel *m_kernel;
};

template <class T> using ScratchVector = std::vector<T, ScratchAllocator<T>>;

} // namespace qdd::detail
