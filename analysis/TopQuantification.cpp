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
// subnormal up to 2^64.
class ExactSum
{
public:
    void add(double x) { accumulate(x, false); }
    void subtract(double x) { accumulate(x, true); }

    // The sum rounded to a double; exactly 0 when the terms cancel.
    double value()
    {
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
        int exponent = 0;
        const double fraction = std::frexp(x, &exponent);
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const int offset = exponent - 53 - kBase;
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
};

bool complemented(const qdd::Bdd &f)
{
    return (f.getNode() & 1) != 0; // the complement bit of the root edge
}

constexpr std::uint32_t kUnset = ~std::uint32_t(0);

} // namespace

TopQuantification::TopQuantification(const qdd::Bdd &top)
{
    if (top.isNull())
        throw std::invalid_argument("Invalid argument.");
    m_budget.attach(*top.manager());
    m_nodes.push_back({kUnset, 0, 0});

    // Copy the regular nodes bottom-up (an iterative walk, so depth costs no stack); until
    // the levels are known, a node's level holds its variable's level in the manager's
    // order. Only reading nodes, the walk runs no operation a reordering could start in.
    std::unordered_map<std::uintptr_t, std::uint32_t> ids;
    auto reference = [&ids](const qdd::Bdd &f) {
        const std::uint32_t index =
            f.isConstant() ? 0 : ids.at((complemented(f) ? !f : f).getNode());
        return index << 1 | (complemented(f) ? 1u : 0u);
    };
    struct Frame
    {
        qdd::Bdd node; // regular
        bool expanded;
    };
    std::vector<Frame> stack;
    if (!top.isConstant())
        stack.push_back({complemented(top) ? !top : top, false});
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (ids.count(frame.node.getNode()))
            continue;
        const qdd::Bdd high = frame.node.high(), low = frame.node.low();
        if (frame.expanded) {
            if (m_nodes.size() % 65536 == 0)
                m_budget.resize(m_nodes.size() * 96);
            ids.emplace(frame.node.getNode(), std::uint32_t(m_nodes.size()));
            m_nodes.push_back({frame.node.topLevel(), reference(high), reference(low)});
            continue;
        }
        stack.push_back({frame.node, true});
        for (const qdd::Bdd &child : {high, low})
            if (!child.isConstant()) {
                const qdd::Bdd regular = complemented(child) ? !child : child;
                if (!ids.count(regular.getNode()))
                    stack.push_back({regular, false});
            }
    }
    m_root = reference(top);
    ids = {};

    std::vector<unsigned> levels;
    for (std::size_t i = 1; i < m_nodes.size(); ++i)
        levels.push_back(m_nodes[i].level);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    for (std::size_t i = 1; i < m_nodes.size(); ++i)
        m_nodes[i].level = std::uint32_t(
            std::lower_bound(levels.begin(), levels.end(), m_nodes[i].level) - levels.begin());
    for (unsigned level : levels)
        m_variables.push_back(top.manager()->varAtLevel(level));
    m_budget.resize(m_nodes.size() * (sizeof(Node) + 2 * sizeof(double)));
    m_true.resize(m_nodes.size());
    m_false.resize(m_nodes.size());
}

double TopQuantification::valueOf(std::uint32_t reference, bool complement) const
{
    const std::uint32_t index = reference >> 1;
    return ((reference & 1) != 0) != complement ? m_false[index] : m_true[index];
}

void TopQuantification::evaluate(const std::vector<double> &probabilities)
{
    if (probabilities.size() != m_variables.size())
        throw std::invalid_argument("Invalid argument.");
    m_true[0] = 1;
    m_false[0] = 0;
    for (std::size_t i = 1; i < m_nodes.size(); ++i) {
        const Node &node = m_nodes[i];
        const double p = probabilities[node.level], q = 1 - p;
        m_true[i] = p * valueOf(node.high, false) + q * valueOf(node.low, false);
        m_false[i] = p * valueOf(node.high, true) + q * valueOf(node.low, true);
    }
}

double TopQuantification::probability(const std::vector<double> &probabilities)
{
    evaluate(probabilities);
    return valueOf(m_root, false);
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

    // The weight of the assignments that lead from the top to each node, split by whether
    // the top's value there is the node's function (agree) or its complement.
    struct Crossing
    {
        std::uint32_t from; // first level the edge skips
        std::uint32_t to;   // level of its target; `levels` for the constant
        double value;       // its weight times the value below it, as the top counts it
    };
    m_budget.resize(count * (sizeof(Node) + 4 * sizeof(double) + 2 * sizeof(Crossing)));
    std::vector<double> agree(count, 0), disagree(count, 0);
    std::vector<Crossing> crossings;
    crossings.reserve(count);
    const std::uint32_t rootIndex = m_root >> 1;
    (((m_root & 1) != 0) ? disagree : agree)[rootIndex] = 1;
    const auto levelOf = [&](std::uint32_t index) {
        return index == 0 ? std::uint32_t(levels) : m_nodes[index].level;
    };
    if (levelOf(rootIndex) > 0)
        crossings.push_back({0, levelOf(rootIndex), valueOf(m_root, false)});

    for (std::size_t i = count - 1; i >= 1; --i) {
        const Node &node = m_nodes[i];
        const double p = probabilities[node.level];
        const double branch[2] = {p, 1 - p};
        const std::uint32_t children[2] = {node.high, node.low};
        for (int b = 0; b < 2; ++b) {
            const std::uint32_t child = children[b];
            const std::uint32_t index = child >> 1;
            const bool flip = (child & 1) != 0;
            // What the top counts below this edge: the child's function where the top
            // agrees with this node, its complement where it does not.
            const double below =
                agree[i] * valueOf(child, false) + disagree[i] * valueOf(child, true);
            double &cofactor = b == 0 ? result[node.level].whenTrue : result[node.level].whenFalse;
            cofactor += below;
            if (index != 0) {
                (flip ? disagree : agree)[index] += branch[b] * agree[i];
                (flip ? agree : disagree)[index] += branch[b] * disagree[i];
            }
            if (levelOf(index) > node.level + 1)
                crossings.push_back({node.level + 1, levelOf(index), branch[b] * below});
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
    m_budget.resize(count * (sizeof(Node) + 2 * sizeof(double)));
    return result;
}
