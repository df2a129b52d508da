// Exact oracles for probabilities and importance: every double is m * 2^e, and sums,
// differences and products of such numbers stay of that form, so a probability is held
// exactly as a big integer times a power of two (Dyadic), with no rounding anywhere. The
// truth-table oracle folds a function's table one event at a time (Shannon's expansion on
// whole tables); the diagram oracle walks a BDD. Neither shares code with the engine's
// evaluation.
#pragma once

#include "kernel/Bdd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace exact {

class Dyadic
{
public:
    Dyadic() = default;

    static Dyadic of(double x)
    {
        Dyadic d;
        if (x == 0.0)
            return d;
        int e = 0;
        const double m = std::frexp(std::fabs(x), &e); // x = m * 2^e, 0.5 <= m < 1
        const auto mantissa = std::uint64_t(std::ldexp(m, 64));
        d.m_negative = x < 0;
        d.m_words = {std::uint32_t(mantissa), std::uint32_t(mantissa >> 32)};
        d.m_exponent = e - 64;
        d.trim();
        return d;
    }

    bool isZero() const { return m_words.empty(); }

    friend Dyadic operator*(const Dyadic &a, const Dyadic &b)
    {
        Dyadic r;
        if (a.isZero() || b.isZero())
            return r;
        r.m_words.assign(a.m_words.size() + b.m_words.size(), 0);
        for (std::size_t i = 0; i < a.m_words.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.m_words.size(); ++j) {
                const std::uint64_t t =
                    std::uint64_t(a.m_words[i]) * b.m_words[j] + r.m_words[i + j] + carry;
                r.m_words[i + j] = std::uint32_t(t);
                carry = t >> 32;
            }
            r.m_words[i + b.m_words.size()] = std::uint32_t(carry);
        }
        r.m_exponent = a.m_exponent + b.m_exponent;
        r.m_negative = a.m_negative != b.m_negative;
        r.trim();
        return r;
    }

    friend Dyadic operator+(const Dyadic &a, const Dyadic &b)
    {
        if (a.isZero())
            return b;
        if (b.isZero())
            return a;
        const int exponent = std::min(a.m_exponent, b.m_exponent);
        const std::vector<std::uint32_t> x = a.shifted(a.m_exponent - exponent);
        const std::vector<std::uint32_t> y = b.shifted(b.m_exponent - exponent);
        Dyadic r;
        r.m_exponent = exponent;
        if (a.m_negative == b.m_negative) {
            r.m_words = add(x, y);
            r.m_negative = a.m_negative;
        } else if (compare(x, y) >= 0) {
            r.m_words = subtract(x, y);
            r.m_negative = a.m_negative;
        } else {
            r.m_words = subtract(y, x);
            r.m_negative = b.m_negative;
        }
        r.trim();
        return r;
    }

    friend Dyadic operator-(const Dyadic &a, const Dyadic &b)
    {
        Dyadic negated = b;
        negated.m_negative = !b.m_negative;
        return a + negated;
    }

    // The value, rounded (for comparisons at a relative tolerance).
    long double approximate() const
    {
        if (isZero())
            return 0.0L;
        // The top 64 bits and the power of two below them.
        const std::size_t n = m_words.size();
        std::uint64_t top = m_words[n - 1];
        int shift = 0;
        if (n >= 2) {
            top = (top << 32) | m_words[n - 2];
            shift = 32 * int(n - 2);
        }
        long double v = std::ldexp(static_cast<long double>(top), m_exponent + shift);
        return m_negative ? -v : v;
    }

private:
    std::vector<std::uint32_t> shifted(int bits) const
    {
        std::vector<std::uint32_t> out(std::size_t(bits / 32), 0);
        const int rest = bits % 32;
        std::uint32_t carry = 0;
        for (const std::uint32_t w : m_words) {
            out.push_back(rest ? (w << rest) | carry : w);
            carry = rest ? w >> (32 - rest) : 0;
        }
        if (carry)
            out.push_back(carry);
        return out;
    }
    static int compare(const std::vector<std::uint32_t> &x, const std::vector<std::uint32_t> &y)
    {
        std::size_t nx = x.size(), ny = y.size();
        while (nx && !x[nx - 1])
            --nx;
        while (ny && !y[ny - 1])
            --ny;
        if (nx != ny)
            return nx < ny ? -1 : 1;
        for (std::size_t i = nx; i-- > 0;)
            if (x[i] != y[i])
                return x[i] < y[i] ? -1 : 1;
        return 0;
    }
    static std::vector<std::uint32_t> add(const std::vector<std::uint32_t> &x,
                                          const std::vector<std::uint32_t> &y)
    {
        std::vector<std::uint32_t> r(std::max(x.size(), y.size()) + 1, 0);
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::uint64_t t = carry + (i < x.size() ? x[i] : 0) + (i < y.size() ? y[i] : 0);
            r[i] = std::uint32_t(t);
            carry = t >> 32;
        }
        return r;
    }
    static std::vector<std::uint32_t> subtract(const std::vector<std::uint32_t> &x,
                                               const std::vector<std::uint32_t> &y)
    {
        std::vector<std::uint32_t> r(x.size(), 0);
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::int64_t t = std::int64_t(x[i]) - (i < y.size() ? y[i] : 0) - borrow;
            borrow = t < 0 ? 1 : 0;
            r[i] = std::uint32_t(t + (borrow << 32));
        }
        return r;
    }
    void trim()
    {
        while (!m_words.empty() && m_words.back() == 0)
            m_words.pop_back();
        // Whole zero words at the bottom go into the exponent.
        std::size_t low = 0;
        while (low < m_words.size() && m_words[low] == 0)
            ++low;
        if (low) {
            m_words.erase(m_words.begin(), m_words.begin() + std::ptrdiff_t(low));
            m_exponent += 32 * int(low);
        }
        if (m_words.empty())
            m_negative = false;
    }

    bool m_negative = false;
    std::vector<std::uint32_t> m_words; // magnitude, least significant word first
    int m_exponent = 0;                 // value = magnitude * 2^exponent
};

// True when `value` lies within `tolerance` relative of the exact `expected` (or both are 0).
inline bool relativelyClose(double value, const Dyadic &expected, long double tolerance)
{
    const Dyadic error = Dyadic::of(value) - expected;
    if (error.isZero())
        return true;
    return std::fabs(error.approximate()) <= tolerance * std::fabs(expected.approximate());
}

// A function of n events as its truth table (bit i of an assignment: event i occurs).
struct Table
{
    int events = 0;
    std::vector<bool> value; // by assignment
};

inline Table tableOf(int events, const std::function<bool(std::uint32_t)> &f)
{
    Table table{events, std::vector<bool>(std::size_t(1) << events)};
    for (std::uint32_t a = 0; a < (1u << events); ++a)
        table.value[a] = f(a);
    return table;
}

// P(f) with event i at p[i], every event except `keep` (if not -1) folded away; with
// `keep`, the two values of f|keep=0 and f|keep=1.
inline std::vector<Dyadic> fold(const Table &table, const std::vector<Dyadic> &p, int keep = -1)
{
    std::vector<Dyadic> values;
    values.reserve(table.value.size());
    for (const bool v : table.value)
        values.push_back(v ? Dyadic::of(1.0) : Dyadic());
    // Fold the highest event first: entries a and a + half differ in that event only.
    int live = table.events;
    std::vector<int> events; // the events the values still depend on, low bit first
    for (int e = 0; e < table.events; ++e)
        events.push_back(e);
    for (int e = table.events - 1; e >= 0; --e) {
        if (e == keep)
            continue;
        // Bring e to the top bit of the remaining index: values are indexed by the remaining
        // events in `events` order.
        const auto position = int(std::find(events.begin(), events.end(), e) - events.begin());
        const std::size_t stride = std::size_t(1) << position;
        std::vector<Dyadic> next;
        next.reserve(values.size() / 2);
        const Dyadic one = Dyadic::of(1.0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i & stride)
                continue;
            // Index without the bit of e: the bits above it move down one.
            next.push_back((one - p[std::size_t(e)]) * values[i] + p[std::size_t(e)] * values[i | stride]);
        }
        values.swap(next);
        events.erase(events.begin() + position);
        --live;
    }
    return values;
}

inline Dyadic probability(const Table &table, const std::vector<Dyadic> &p)
{
    return fold(table, p).front();
}

// P(f | x) - P(f | not x), exactly.
inline Dyadic birnbaum(const Table &table, const std::vector<Dyadic> &p, int x)
{
    const std::vector<Dyadic> both = fold(table, p, x);
    return both[1] - both[0];
}

// P(f) of a diagram with each variable index at its probability (exact); `probability`
// gives the Dyadic of a variable index.
inline Dyadic diagramProbability(const qdd::Bdd &f, const std::function<Dyadic(unsigned)> &p,
                                 std::map<std::uintptr_t, Dyadic> &memo)
{
    if (f.isOne())
        return Dyadic::of(1.0);
    if (f.isZero())
        return Dyadic();
    const auto known = memo.find(f.getNode());
    if (known != memo.end())
        return known->second;
    const Dyadic x = p(f.topVar());
    const Dyadic value = (Dyadic::of(1.0) - x) * diagramProbability(f.low(), p, memo) +
                         x * diagramProbability(f.high(), p, memo);
    memo.emplace(f.getNode(), value);
    return value;
}

} // namespace exact
