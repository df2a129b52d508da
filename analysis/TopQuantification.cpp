#include "analysis/TopQuantification.h"

#include "kernel/Limits.h"
#include "kernel/Manager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace {

// An exact sum of doubles, positive and negative: a fixed-point number of 32-bit digits held
// in 64-bit limbs, so that carries can wait. Wide enough for every double from the smallest
// subnormal up to 2^64, which holds every sum of probabilities in [0, 1]. A term beyond
// that (probabilities outside [0, 1] give any number, infinities and NaN included) makes the
// sum a plain rounded one.
class ExactSum
{
public:
    void add(double x) { accumulate(x, false); }
    void subtract(double x) { accumulate(x, true); }

    // The sum rounded to a double; exactly 0 when the terms cancel.
    double value()
    {
        if (m_inexact)
            return static_cast<double>(m_rounded);
        normalize();
        int highest = kLimbs - 1;
        while (highest >= 0 && m_limbs[highest] == 0)
            --highest;
        if (highest < 0)
            return 0;
        long double sum = 0;
        for (int i = std::max(0, highest - 3); i <= highest; ++i)
            sum += std::ldexp(static_cast<long double>(m_limbs[i]), 32 * i + kBase);
        return static_cast<double>(sum);
    }

private:
    static constexpr int kBase = -1152; // weight 2^kBase of the lowest digit
    static constexpr int kLimbs = 40;   // up to 2^(32 * 40 + kBase) = 2^128
    static constexpr std::int64_t kDigit = 0xFFFFFFFF;

    void accumulate(double x, bool negative)
    {
        if (x == 0)
            return;
        m_rounded += negative ? -static_cast<long double>(x) : static_cast<long double>(x);
        if (x < 0) {
            x = -x;
            negative = !negative;
        }
        int exponent = 0;
        const double fraction = std::frexp(x, &exponent);
        const int offset = exponent - 53 - kBase;
        if (!std::isfinite(x) || offset < 0 || offset >= 32 * (kLimbs - 2)) {
            m_inexact = true;
            return;
        }
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const int limb = offset >> 5;
        const unsigned __int128 shifted = static_cast<unsigned __int128>(mantissa) << (offset & 31);
        const std::int64_t digits[3] = {std::int64_t(shifted & kDigit),
                                        std::int64_t((shifted >> 32) & kDigit),
                                        std::int64_t(shifted >> 64)};
        for (int i = 0; i < 3; ++i)
            m_limbs[limb + i] += negative ? -digits[i] : digits[i];
        if (++m_pending == (1 << 28))
            normalize();
    }

    void normalize()
    {
        for (int i = 0; i + 1 < kLimbs; ++i) {
            const std::int64_t carry = m_limbs[i] >> 32; // floor division, sign kept
            m_limbs[i] -= carry * (std::int64_t(1) << 32);
            m_limbs[i + 1] += carry;
        }
        m_pending = 0;
    }

    std::int64_t m_limbs[kLimbs] = {};
    int m_pending = 0;
    long double m_rounded = 0; // the plain sum, for a term out of range
    bool m_inexact = false;
};

constexpr std::uint32_t kUnset = ~std::uint32_t(0);

} // namespace

TopQuantification::TopQuantification(const qdd::Bdd &top)
{
    if (top.isNull())
        throw std::invalid_argument("Invalid argument.");
    m_budget.attach(*top.manager());
    m_nodes.push_back({kUnset, kZero, kZero});
    m_nodes.push_back({kUnset, kOne, kOne});

    // Copy the functions bottom-up (an iterative walk, so depth costs no stack), a function
    // and its complement apart, since the memo key holds the complement bit; until the
    // levels are known, an entry's level holds its variable's level in the manager's
    // order. Only reading nodes, the walk runs no operation a reordering could start in.
    std::unordered_map<std::uintptr_t, std::uint32_t> ids;
    auto entryOf = [&ids](const qdd::Bdd &f) {
        return f.isConstant() ? (f.isOne() ? kOne : kZero) : ids.at(f.getNode());
    };
    struct Frame
    {
        qdd::Bdd function;
        bool expanded;
    };
    std::vector<Frame> stack;
    if (!top.isConstant())
        stack.push_back({top, false});
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (ids.count(frame.function.getNode()))
            continue;
        const qdd::Bdd high = frame.function.high(), low = frame.function.low();
        if (frame.expanded) {
            if (m_nodes.size() % 65536 == 0)
                m_budget.resize(m_nodes.size() * 96);
            ids.emplace(frame.function.getNode(), std::uint32_t(m_nodes.size()));
            m_nodes.push_back({frame.function.topLevel(), entryOf(high), entryOf(low)});
            continue;
        }
        stack.push_back({frame.function, true});
        for (const qdd::Bdd &child : {high, low})
            if (!child.isConstant() && !ids.count(child.getNode()))
                stack.push_back({child, false});
    }
    m_root = entryOf(top);
    ids = {};

    std::vector<unsigned> levels;
    for (std::size_t i = 2; i < m_nodes.size(); ++i)
        levels.push_back(m_nodes[i].level);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    for (std::size_t i = 2; i < m_nodes.size(); ++i)
        m_nodes[i].level = std::uint32_t(
            std::lower_bound(levels.begin(), levels.end(), m_nodes[i].level) - levels.begin());
    for (unsigned level : levels)
        m_variables.push_back(top.manager()->varAtLevel(level));
    m_budget.resize(m_nodes.size() * (sizeof(Node) + sizeof(double)));
    m_values.resize(m_nodes.size());
}

void TopQuantification::evaluate(const std::vector<double> &probabilities)
{
    if (probabilities.size() != m_variables.size())
        throw std::invalid_argument("Invalid argument.");
    double *value = m_values.data();
    value[kZero] = 0;
    value[kOne] = 1;
    const Node *nodes = m_nodes.data();
    const double *p = probabilities.data();
    for (std::size_t i = 2; i < m_nodes.size(); ++i) {
        const Node &node = nodes[i];
        const double q = p[node.level];
        value[i] = q * value[node.high] + (1 - q) * value[node.low];
    }
}

double TopQuantification::probability(const std::vector<double> &probabilities)
{
    evaluate(probabilities);
    return m_values[m_root];
}

std::vector<TopQuantification::Conditional>
TopQuantification::conditionals(const std::vector<double> &probabilities)
{
    evaluate(probabilities);
    const std::size_t levels = m_variables.size();
    const std::size_t count = m_nodes.size();
    std::vector<Conditional> result(levels, {0, 0});
    if (levels == 0)
        return result;

    // The weight of the assignments that lead from the top to each entry, parents first.
    struct Crossing
    {
        std::uint32_t from; // first level the edge skips
        std::uint32_t to;   // level of its target; `levels` for a constant
        double value;       // its weight times the probability below it
    };
    m_budget.resize(count * (sizeof(Node) + 2 * sizeof(double) + 2 * sizeof(Crossing)));
    std::vector<double> weight(count, 0);
    std::vector<Crossing> crossings;
    crossings.reserve(count);
    weight[m_root] = 1;
    const auto levelOf = [&](std::uint32_t entry) {
        return entry <= kOne ? std::uint32_t(levels) : m_nodes[entry].level;
    };
    if (levelOf(m_root) > 0)
        crossings.push_back({0, levelOf(m_root), m_values[m_root]});

    for (std::size_t i = count - 1; i >= 2; --i) {
        const Node &node = m_nodes[i];
        const double p = probabilities[node.level];
        const double branch[2] = {p, 1 - p};
        const std::uint32_t children[2] = {node.high, node.low};
        for (int b = 0; b < 2; ++b) {
            const std::uint32_t child = children[b];
            // With x fixed to b, the node's weight goes whole to that child.
            const double below = weight[i] * m_values[child];
            (b == 0 ? result[node.level].whenTrue : result[node.level].whenFalse) += below;
            weight[child] += branch[b] * weight[i];
            if (levelOf(child) > node.level + 1)
                crossings.push_back({node.level + 1, levelOf(child), branch[b] * below});
        }
    }

    // The edges that skip a level count alike for both cofactors; their sum at each level
    // is kept exactly while the sweep adds the edges that start skipping there and takes
    // off those that stop.
    std::vector<std::uint32_t> startsAt(levels + 1, 0), endsAt(levels + 2, 0);
    for (const Crossing &crossing : crossings) {
        ++startsAt[crossing.from];
        ++endsAt[crossing.to];
    }
    std::vector<std::uint32_t> byStart(crossings.size()), byEnd(crossings.size());
    {
        std::vector<std::uint32_t> start(levels + 1, 0), end(levels + 2, 0);
        for (std::size_t l = 1; l <= levels; ++l)
            start[l] = start[l - 1] + startsAt[l - 1];
        for (std::size_t l = 1; l <= levels + 1; ++l)
            end[l] = end[l - 1] + endsAt[l - 1];
        for (std::uint32_t c = 0; c < crossings.size(); ++c) {
            byStart[start[crossings[c].from]++] = c;
            byEnd[end[crossings[c].to]++] = c;
        }
    }
    ExactSum skipping;
    std::size_t nextStart = 0, nextEnd = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        for (; nextStart < byStart.size() && crossings[byStart[nextStart]].from == level;
             ++nextStart)
            skipping.add(crossings[byStart[nextStart]].value);
        for (; nextEnd < byEnd.size() && crossings[byEnd[nextEnd]].to == level; ++nextEnd)
            skipping.subtract(crossings[byEnd[nextEnd]].value);
        const double across = skipping.value();
        result[level].whenTrue += across;
        result[level].whenFalse += across;
    }
    m_budget.resize(count * (sizeof(Node) + sizeof(double)));
    return result;
}
