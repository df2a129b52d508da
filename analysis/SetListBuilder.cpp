#include "analysis/SetListBuilder.h"

#include "kernel/Zdd.h"


#include <algorithm>
#include <unordered_map>
#include <iterator>
#include <numeric>
#include <stdexcept>

namespace {

// Per set: its offset, twice while the table is put into list order, and its place in the
// sort permutation and its scratch copy. Per literal: its id, twice while the table is put
// into list order.
constexpr std::uint64_t kBytesPerSet = 4 * sizeof(quint32);
constexpr std::uint64_t kBytesPerLiteral = 2 * sizeof(quint32);

std::uint64_t saturatingMulAdd(std::uint64_t a, std::uint64_t factor, std::uint64_t sum)
{
    if (a != 0 && factor > (UINT64_MAX - sum) / a)
        return UINT64_MAX;
    return a * factor + sum;
}

// Sorts the set indices in `order` by their rank sequences (lexicographic, a proper prefix
// first): most-significant-digit radix sort, one counting pass per literal position, with
// small ranges finished by comparison.
void radixSort(std::vector<quint32> &order, const SetTable &table, std::size_t rankCount)
{
    struct Range
    {
        std::size_t begin, end, depth;
    };
    const auto &ids = table.ids;
    const auto &offsets = table.offsets;
    // Key of set s at a position: 0 once the set has ended, else its rank + 1.
    auto key = [&](quint32 s, std::size_t depth) -> std::size_t {
        const std::size_t at = offsets[s] + depth;
        return at < offsets[s + 1] ? std::size_t(ids[at]) + 1 : 0;
    };
    auto lessFrom = [&](std::size_t depth) {
        return [&, depth](quint32 a, quint32 b) {
            return std::lexicographical_compare(
                ids.begin() + offsets[a] + depth, ids.begin() + offsets[a + 1],
                ids.begin() + offsets[b] + depth, ids.begin() + offsets[b + 1]);
        };
    };

    const std::size_t small = std::max<std::size_t>(64, rankCount / 2);
    std::vector<quint32> scratch(order.size());
    std::vector<std::size_t> count(rankCount + 2);
    std::vector<Range> stack{{0, order.size(), 0}};
    while (!stack.empty()) {
        const Range range = stack.back();
        stack.pop_back();
        if (range.end - range.begin < small) {
            std::sort(order.begin() + range.begin, order.begin() + range.end,
                      lessFrom(range.depth));
            continue;
        }
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = range.begin; i < range.end; ++i)
            ++count[key(order[i], range.depth) + 1];
        for (std::size_t k = 1; k < count.size(); ++k)
            count[k] += count[k - 1];
        // count[k] is now where bucket k starts, relative to the range.
        for (std::size_t i = range.begin; i < range.end; ++i)
            scratch[range.begin + count[key(order[i], range.depth)]++] = order[i];
        std::copy(scratch.begin() + range.begin, scratch.begin() + range.end,
                  order.begin() + range.begin);
        // Bucket k now ends at count[k]; bucket 0 (ended sets) holds at most one set.
        std::size_t start = range.begin + count[0];
        for (std::size_t k = 1; k <= rankCount; ++k) {
            const std::size_t end = range.begin + count[k];
            if (end - start > 1)
                stack.push_back({start, end, range.depth + 1});
            start = end;
        }
    }
}

// Bits that hold a rank + 1, so that 0 can mark the end of a set.
unsigned rankBits(std::size_t ranks)
{
    unsigned bits = 1;
    while ((std::uint64_t(1) << bits) <= ranks)
        ++bits;
    return bits;
}

// The most variables any set of the family holds.
std::size_t longestSet(const qdd::Zdd &family)
{
    std::unordered_map<std::uintptr_t, std::size_t> longest;
    auto known = [&](const qdd::Zdd &z, std::size_t &n) {
        if (z.isEmpty() || z.isBase()) {
            n = 0;
            return true;
        }
        const auto found = longest.find(z.getNode());
        if (found == longest.end())
            return false;
        n = found->second;
        return true;
    };
    std::size_t n = 0, lo = 0, hi = 0;
    if (known(family, n))
        return n;
    std::vector<std::pair<qdd::Zdd, bool>> stack;
    stack.emplace_back(family, false);
    while (!stack.empty()) {
        auto &[z, expanded] = stack.back();
        if (!expanded) {
            expanded = true;
            qdd::Zdd low = z.low(), high = z.high();
            if (!known(low, lo))
                stack.emplace_back(std::move(low), false);
            if (!known(high, hi))
                stack.emplace_back(std::move(high), false);
            continue;
        }
        if (!known(z, n)) {
            known(z.low(), lo);
            known(z.high(), hi);
            longest.emplace(z.getNode(), std::max(lo, hi + 1));
        }
        stack.pop_back();
    }
    known(family, n);
    return n;
}

// Sorts keys ascending, least significant digit first, over the bits from `lowBit` up.
void radixSortKeys(std::vector<std::uint64_t> &keys, unsigned lowBit)
{
    constexpr unsigned kDigitBits = 16;
    std::vector<std::uint64_t> scratch(keys.size());
    std::vector<std::size_t> count(std::size_t(1) << kDigitBits);
    for (unsigned shift = lowBit; shift < 64; shift += kDigitBits) {
        std::fill(count.begin(), count.end(), 0);
        const std::uint64_t mask = (std::uint64_t(1) << kDigitBits) - 1;
        for (const std::uint64_t key : keys)
            ++count[(key >> shift) & mask];
        std::size_t start = 0;
        for (std::size_t &c : count) {
            const std::size_t n = c;
            c = start;
            start += n;
        }
        for (const std::uint64_t key : keys)
            scratch[count[(key >> shift) & mask]++] = key;
        keys.swap(scratch);
    }
}

} // namespace

void SetListBuilder::buildPacked(const qdd::Zdd &family, unsigned bits, std::uint64_t setCount,
                                 std::uint64_t literalCount, SetTable &table) const
{
    // A set is one key: its ranks + 1 from the most significant bits down, 0 after its end,
    // so that keys compare as the rank sequences do, a proper prefix first.
    std::vector<std::uint64_t> keys;
    keys.reserve(std::size_t(setCount));
    bool inOrder = true;
    quint32 ranks[64];
    family.forEachSet([&](const unsigned *vars, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            ranks[i] = m_rankOfVar[vars[i]];
        std::sort(ranks, ranks + n);
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < n; ++i)
            key |= std::uint64_t(ranks[i] + 1) << (64 - bits * (i + 1));
        if (inOrder && !keys.empty() && key < keys.back())
            inOrder = false;
        keys.push_back(key);
    });
    if (!inOrder) {
        const unsigned used = std::min<unsigned>(64, bits * unsigned(longestSet(family)));
        radixSortKeys(keys, 64 - used);
    }
    table.offsets.reserve(keys.size() + 1);
    table.ids.reserve(std::size_t(literalCount));
    table.offsets.push_back(0);
    const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
    for (const std::uint64_t key : keys) {
        for (unsigned shift = 64 - bits; shift < 64; shift -= bits) {
            const std::uint64_t digit = (key >> shift) & mask;
            if (digit == 0)
                break;
            table.ids.push_back(quint32(digit - 1));
            if (shift < bits)
                break;
        }
        table.offsets.push_back(quint32(table.ids.size()));
    }
}

SetListBuilder::SetListBuilder(const std::vector<QString> &names,
                               std::vector<qint32> positiveEvents)
{
    if (positiveEvents.empty()) {
        positiveEvents.resize(names.size());
        std::iota(positiveEvents.begin(), positiveEvents.end(), 0);
    }
    std::vector<quint32> order(names.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return names[a] < names[b]; });
    m_rankOfVar.resize(names.size());
    m_varOfRank = order;
    m_literals.reserve(names.size());
    m_events.reserve(names.size());
    for (quint32 v : order) {
        const QString &name = names[v];
        if (!m_literals.empty()) {
            // Rank order is the order of the joined texts unless a text is a proper prefix of
            // the next followed by a character at or before the comma, or two literals share
            // a text (their ranks differ where the texts do not).
            const QString &previous = m_literals.back();
            if (name.startsWith(previous) &&
                (name.size() == previous.size() || name.at(previous.size()) <= QLatin1Char(',')))
                m_joinedCompareNeeded = true;
        }
        m_rankOfVar[v] = quint32(m_literals.size());
        m_literals.push_back(name);
        m_events.push_back(positiveEvents[v]);
    }
}

std::uint64_t SetListBuilder::estimatedBytes(std::uint64_t sets, std::uint64_t literals)
{
    return saturatingMulAdd(sets, kBytesPerSet, saturatingMulAdd(literals, kBytesPerLiteral, 0));
}

bool SetListBuilder::lessJoined(const SetTable &table, quint32 a, quint32 b) const
{
    // Compares the two sets' joined texts character by character without building them.
    struct Cursor
    {
        const SetTable &table;
        quint32 item, end;
        qsizetype pos = 0;
        bool atEnd() const { return item == end; }
        char16_t current() const
        {
            const QString &text = table.literals[table.ids[item]];
            return pos < text.size() ? text.at(pos).unicode() : u',';
        }
        void advance()
        {
            if (pos < table.literals[table.ids[item]].size()) {
                ++pos;
                return;
            }
            ++item;
            pos = 0;
        }
    };
    Cursor x{table, table.offsets[a], table.offsets[a + 1]};
    Cursor y{table, table.offsets[b], table.offsets[b + 1]};
    // The cursor yields a separator after every literal; the last one is not part of the
    // text, so a cursor standing on the separator of its last literal has ended.
    auto ended = [](const Cursor &c) {
        return c.atEnd() ||
               (c.item + 1 == c.end && c.pos == c.table.literals[c.table.ids[c.item]].size());
    };
    while (true) {
        const bool xEnded = ended(x);
        const bool yEnded = ended(y);
        if (xEnded || yEnded)
            return xEnded && !yEnded;
        const char16_t cx = x.current();
        const char16_t cy = y.current();
        if (cx != cy)
            return cx < cy;
        x.advance();
        y.advance();
    }
}

std::shared_ptr<SetTable> SetListBuilder::build(const qdd::Zdd &family,
                                                std::size_t memoryAvailable)
{
    auto result = std::make_shared<SetTable>();
    SetTable &table = *result;
    const std::uint64_t setCount = family.count();
    const std::uint64_t literalCount = family.literalCount();
    if (estimatedBytes(setCount, literalCount) > memoryAvailable || literalCount > UINT32_MAX ||
        setCount >= UINT32_MAX)
        throw std::logic_error("Maximum memory exceeded.");

    table.literals = m_literals;
    table.events = m_events;
    if (!m_joinedCompareNeeded) {
        const unsigned bits = rankBits(m_literals.size());
        if (std::uint64_t(longestSet(family)) * bits <= 64) {
            buildPacked(family, bits, setCount, literalCount, table);
            return result;
        }
    }
    table.offsets.reserve(std::size_t(setCount) + 1);
    table.ids.reserve(std::size_t(literalCount));
    table.offsets.push_back(0);

    auto lessRanks = [&table](quint32 a, quint32 b) {
        return std::lexicographical_compare(
            table.ids.begin() + table.offsets[a], table.ids.begin() + table.offsets[a + 1],
            table.ids.begin() + table.offsets[b], table.ids.begin() + table.offsets[b + 1]);
    };
    auto less = [&](quint32 a, quint32 b) {
        return m_joinedCompareNeeded ? lessJoined(table, a, b) : lessRanks(a, b);
    };

    bool inOrder = true;
    family.forEachSet([&](const unsigned *vars, std::size_t n) {
        const auto begin = table.ids.size();
        for (std::size_t i = 0; i < n; ++i)
            table.ids.push_back(m_rankOfVar[vars[i]]);
        std::sort(table.ids.begin() + begin, table.ids.end());
        table.offsets.push_back(quint32(table.ids.size()));
        const quint32 index = quint32(table.offsets.size() - 2);
        if (inOrder && index > 0 && less(index, index - 1))
            inOrder = false;
    });

    const std::size_t sets = table.setCount();
    if (!inOrder) {
        std::vector<quint32> order(sets);
        std::iota(order.begin(), order.end(), 0u);
        if (m_joinedCompareNeeded)
            std::sort(order.begin(), order.end(), less);
        else
            radixSort(order, table, m_literals.size());
        std::vector<quint32> ids(table.ids.size());
        std::vector<quint32> offsets(sets + 1);
        quint32 *out = ids.data();
        for (std::size_t i = 0; i < sets; ++i) {
            const quint32 s = order[i];
            for (quint32 j = table.offsets[s]; j < table.offsets[s + 1]; ++j)
                *out++ = table.ids[j];
            offsets[i + 1] = quint32(out - ids.data());
        }
        std::vector<quint32>().swap(order);
        table.ids.swap(ids);
        table.offsets.swap(offsets);
    }

    return result;
}
