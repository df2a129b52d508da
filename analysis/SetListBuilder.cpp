#include "analysis/SetListBuilder.h"

#include "kernel/Manager.h"
#include "kernel/Zdd.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace {

// Per set: its offset, twice while the table is put into list order, and its place in the
// sort permutation and its scratch copy. Per literal: its id, twice while the table is put
// into list order.
constexpr std::uint64_t kBytesPerSet = 4 * sizeof(quint32);
constexpr std::uint64_t kBytesPerLiteral = 2 * sizeof(quint32);
// A family is sorted as one table up to this size, larger ones in parts of it: small parts
// where splitting them off costs little beside listing (a diagram small for its list), larger
// ones where it would cost more.
constexpr std::uint64_t kSmallPartBytes = std::uint64_t(8) << 20;
constexpr std::uint64_t kPartBytes = std::uint64_t(32) << 20;

std::uint64_t saturatingMulAdd(std::uint64_t a, std::uint64_t factor, std::uint64_t sum)
{
    if (a != 0 && factor > (UINT64_MAX - sum) / a)
        return UINT64_MAX;
    return a * factor + sum;
}

// Bytes a family's table takes at most while it is sorted.
std::uint64_t tableBytes(std::uint64_t sets, std::uint64_t literals)
{
    return saturatingMulAdd(sets, kBytesPerSet, saturatingMulAdd(literals, kBytesPerLiteral, 0));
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

// Whether the family holds the empty set: its chain of low edges ends in {{}}.
bool containsEmptySet(qdd::Zdd z)
{
    while (!z.isEmpty() && !z.isBase())
        z = z.low();
    return z.isBase();
}

// The family without its empty set: the chain of low edges rebuilt down to {}.
qdd::Zdd withoutEmptySet(qdd::Manager &manager, const qdd::Zdd &family)
{
    std::vector<qdd::Zdd> chain;
    qdd::Zdd z = family;
    while (!z.isEmpty() && !z.isBase()) {
        chain.push_back(z);
        z = z.low();
    }
    qdd::Zdd rebuilt = manager.zddEmpty();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        rebuilt = manager.zddNode(it->topVar(), rebuilt, it->high());
    return rebuilt;
}

// A family split in two.
struct Split
{
    qdd::Zdd with;
    qdd::Zdd without;
};

// One memoised walk of the family's nodes, children before parents: settled(z, out) answers
// a node without a walk; keepsHigh(var) says that a node of var takes its high child whole,
// so that the walk does not go below it; split(node, lo, hi) makes a node's split from its
// children's (hi is not set where the high child is kept whole).
template <class Settled, class KeepsHigh, class Combine>
Split splitWalk(const qdd::Zdd &family, Settled settled, KeepsHigh keepsHigh, Combine split)
{
    Split result;
    if (settled(family, result))
        return result;
    // Each entry holds its key's node, so that the key cannot be freed and reused.
    struct Entry
    {
        qdd::Zdd node;
        Split split;
    };
    std::unordered_map<std::uintptr_t, Entry> memo;
    auto known = [&](const qdd::Zdd &z, Split &out) {
        if (settled(z, out))
            return true;
        const auto found = memo.find(z.getNode());
        if (found == memo.end())
            return false;
        out = found->second.split;
        return true;
    };
    std::vector<std::pair<qdd::Zdd, bool>> stack;
    stack.emplace_back(family, false);
    Split lo, hi;
    while (!stack.empty()) {
        auto &[z, expanded] = stack.back();
        if (!expanded) {
            if (known(z, lo)) {
                stack.pop_back();
                continue;
            }
            expanded = true;
            const bool highKept = keepsHigh(z.topVar());
            qdd::Zdd low = z.low(), high = z.high();
            if (!known(low, lo))
                stack.emplace_back(std::move(low), false);
            if (!highKept && !known(high, hi))
                stack.emplace_back(std::move(high), false);
            continue;
        }
        const qdd::Zdd node = z;
        known(node.low(), lo);
        if (!keepsHigh(node.topVar()))
            known(node.high(), hi);
        memo.emplace(node.getNode(), Entry{node, split(node, lo, hi)});
        stack.pop_back();
    }
    known(family, result);
    return result;
}

// A node of var split by splitting both children.
Split splitBoth(qdd::Manager &manager, unsigned var, const Split &lo, const Split &hi)
{
    return {manager.zddNode(var, lo.with, hi.with), manager.zddNode(var, lo.without, hi.without)};
}

// The family split at var: the sets that hold var, with var removed, and those that do not,
// by one walk of the nodes above var.
Split splitAt(qdd::Manager &manager, const qdd::Zdd &family, unsigned var)
{
    // Settled without a walk: a terminal or a node below var, or a node of var.
    auto settled = [&](const qdd::Zdd &z, Split &out) {
        if (z.isEmpty() || z.isBase() || z.topVar() > var) {
            out = {manager.zddEmpty(), z};
            return true;
        }
        if (z.topVar() == var) {
            out = {z.high(), z.low()};
            return true;
        }
        return false;
    };
    return splitWalk(
        family, settled, [](unsigned) { return false; },
        [&](const qdd::Zdd &node, const Split &lo, const Split &hi) {
            return splitBoth(manager, node.topVar(), lo, hi);
        });
}

// The family split by the ranks [lowest, end): the sets that hold a literal of those ranks,
// and the others.
Split splitByRanks(qdd::Manager &manager, const qdd::Zdd &family,
                   const std::vector<quint32> &rankOfVar, quint32 lowest, quint32 end)
{
    auto inRange = [&](unsigned var) {
        const quint32 rank = rankOfVar[var];
        return rank >= lowest && rank < end;
    };
    auto settled = [&](const qdd::Zdd &z, Split &out) {
        if (z.isEmpty() || z.isBase()) {
            out = {manager.zddEmpty(), z};
            return true;
        }
        return false;
    };
    return splitWalk(
        family, settled, inRange, [&](const qdd::Zdd &node, const Split &lo, const Split &hi) {
            // A set through the high edge holds var: when var is in the range,
            // all of them do.
            const unsigned var = node.topVar();
            return inRange(var) ? Split{manager.zddNode(var, lo.with, node.high()), lo.without}
                                : splitBoth(manager, var, lo, hi);
        });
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
    // A few keys sort faster, and with less memory, by comparison.
    if (keys.size() < 65536) {
        std::sort(keys.begin(), keys.end());
        return;
    }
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
    : m_partBytes(0)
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

std::uint64_t SetListBuilder::estimatedBytes(std::uint64_t sets, std::uint64_t literals) const
{
    // The stream at most: two counts a set and every id in full; and one part's table.
    unsigned idBytes = 1;
    while ((std::uint64_t(1) << (7 * idBytes)) < m_literals.size())
        ++idBytes;
    const std::uint64_t stream = saturatingMulAdd(sets, 2, saturatingMulAdd(literals, idBytes, 0));
    const std::uint64_t part =
        std::min(std::max(m_partBytes, kPartBytes), tableBytes(sets, literals));
    return stream > UINT64_MAX - part ? UINT64_MAX : stream + part;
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

void SetListBuilder::sortTable(const qdd::Zdd &family, SetTable &table) const
{
    const std::uint64_t setCount = family.count();
    const std::uint64_t literalCount = family.literalCount();
    if (literalCount > UINT32_MAX || setCount >= UINT32_MAX)
        throw std::logic_error("Maximum memory exceeded.");
    table.literals = m_literals;
    table.events = m_events;
    if (!m_joinedCompareNeeded) {
        const unsigned bits = rankBits(m_literals.size());
        if (std::uint64_t(longestSet(family)) * bits <= 64) {
            buildPacked(family, bits, setCount, literalCount, table);
            return;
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
}

std::shared_ptr<SetStream> SetListBuilder::build(const qdd::Zdd &family,
                                                 std::size_t memoryAvailable) const
{
    if (estimatedBytes(family.count(), family.literalCount()) > memoryAvailable)
        throw std::logic_error("Maximum memory exceeded.");
    auto stream = std::make_shared<SetStream>();
    stream->literals = m_literals;
    stream->events = m_events;
    std::vector<quint32> prefix;
    // A part of the family small enough to sort as a table, each set after the prefix.
    auto appendSorted = [&](const qdd::Zdd &part) {
        SetTable table;
        sortTable(part, table);
        for (std::size_t s = 0; s < table.setCount(); ++s)
            stream->append(prefix.data(), prefix.size(), table.ids.data() + table.offsets[s],
                           table.offsets[s + 1] - table.offsets[s]);
        if (m_progress)
            m_progress(stream->setCount());
    };
    // Each split walks the part's diagram once or twice per literal it holds.
    std::uint64_t partBytes = m_partBytes;
    if (partBytes == 0)
        partBytes = std::uint64_t(family.nodeCount()) * m_literals.size() <= family.literalCount()
                        ? kSmallPartBytes
                        : kPartBytes;
    auto fits = [partBytes](const qdd::Zdd &part) {
        return tableBytes(part.count(), part.literalCount()) <= partBytes;
    };
    if (m_joinedCompareNeeded || fits(family)) {
        appendSorted(family);
        stream->finish();
        return stream;
    }

    // Larger families go in parts, in list order. A part holds sets after a common prefix
    // whose lowest-ranked literals lie in a range of ranks: its empty set goes first, then
    // the sets holding a literal of the range's lower half, then the others; a range of
    // one rank is a literal that every set holds, which joins the prefix. Each split is one
    // walk of the part's diagram, so a family costs a few walks per level of prefix, not one
    // per literal.
    qdd::Manager &manager = *family.manager();
    struct Part
    {
        qdd::Zdd sets;               // the prefix's literals removed
        std::vector<quint32> prefix; // ranks
        quint32 lowest, end;         // every set's lowest rank is in [lowest, end)
    };
    std::vector<Part> parts{{family, {}, 0, quint32(m_literals.size())}};
    while (!parts.empty()) {
        Part part = std::move(parts.back());
        parts.pop_back();
        if (part.sets.isEmpty())
            continue;
        prefix = std::move(part.prefix);
        if (fits(part.sets)) {
            appendSorted(part.sets);
            continue;
        }
        if (containsEmptySet(part.sets)) {
            stream->append(prefix.data(), prefix.size(), nullptr, 0);
            part.sets = withoutEmptySet(manager, part.sets);
        }
        if (part.end - part.lowest == 1) {
            // Every set holds the literal of this rank: it joins the prefix.
            std::vector<quint32> longer = prefix;
            longer.push_back(part.lowest);
            const unsigned var = m_varOfRank[part.lowest];
            parts.push_back({splitAt(manager, part.sets, var).with, std::move(longer),
                             part.lowest + 1, quint32(m_literals.size())});
            continue;
        }
        const quint32 middle = part.lowest + (part.end - part.lowest) / 2;
        Split split = splitByRanks(manager, part.sets, m_rankOfVar, part.lowest, middle);
        parts.push_back({std::move(split.without), prefix, middle, part.end});
        parts.push_back({std::move(split.with), std::move(prefix), part.lowest, middle});
    }
    stream->finish();
    return stream;
}
