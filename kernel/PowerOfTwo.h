// Sizes of the power-of-two tables (unique table, computed cache) and the shifts that
// take a table index from the top bits of a 64-bit hash.
#pragma once

#include <cstddef>

namespace qdd::detail {

// The smallest power of two that is at least n (and at least 1).
inline std::size_t ceilPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

// 64 minus log2 of a power of two: hash >> shift is then an index into that many slots.
inline unsigned indexShift(std::size_t powerOfTwo)
{
    unsigned bits = 0;
    while ((std::size_t(1) << bits) < powerOfTwo) {
        ++bits;
    }
    return 64 - bits;
}

} // namespace qdd::detail
