#include "analysis/FamilyMeasures.h"

#include <unordered_map>

namespace {

constexpr std::int64_t kEmpty = -1;
constexpr std::int64_t kBase = -2;

std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t multiply(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

} // namespace

FamilyMeasures::FamilyMeasures(const qdd::Zdd &family, unsigned variables)
    : m_variables(variables)
{
    std::unordered_map<std::uintptr_t, std::int64_t> index;
    auto known = [&](const qdd::Zdd &z, std::int64_t &at) {
        if (z.isEmpty())
            at = kEmpty;
        else if (z.isBase())
            at = kBase;
        else if (auto found = index.find(z.getNode()); found != index.end())
            at = found->second;
        else
            return false;
        return true;
    };
    if (known(family, m_root))
        return;
    std::vector<std::pair<qdd::Zdd, bool>> stack;
    stack.emplace_back(family, false);
    std::int64_t lo = 0, hi = 0;
    while (!stack.empty()) {
        auto &[z, expanded] = stack.back();
        if (!expanded) {
            if (known(z, lo)) {
                stack.pop_back();
                continue;
            }
            expanded = true;
            qdd::Zdd low = z.low(), high = z.high();
            if (!known(low, lo))
                stack.emplace_back(std::move(low), false);
            if (!known(high, hi))
                stack.emplace_back(std::move(high), false);
            continue;
        }
        known(z.low(), lo);
        known(z.high(), hi);
        index.emplace(z.getNode(), std::int64_t(m_nodes.size()));
        m_nodes.push_back({z.topVar(), lo, hi});
        stack.pop_back();
    }
    m_root = std::int64_t(m_nodes.size()) - 1;
}

std::vector<double> FamilyMeasures::sizes() const
{
    if (m_root == kEmpty)
        return {};
    if (m_root == kBase)
        return {1};
    // A node's vector is dropped once its last parent has read it.
    std::vector<int> parentsLeft(m_nodes.size(), 0);
    for (const Node &n : m_nodes) {
        if (n.low >= 0)
            ++parentsLeft[std::size_t(n.low)];
        if (n.high >= 0)
            ++parentsLeft[std::size_t(n.high)];
    }
    std::vector<std::vector<double>> up(m_nodes.size());
    const std::vector<double> base{1.0};
    auto of = [&](std::int64_t i) -> const std::vector<double> & {
        static const std::vector<double> none;
        return i == kEmpty ? none : i == kBase ? base : up[std::size_t(i)];
    };
    auto read = [&](std::int64_t i) {
        if (i >= 0 && --parentsLeft[std::size_t(i)] == 0)
            std::vector<double>().swap(up[std::size_t(i)]);
    };
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        const std::vector<double> &lo = of(m_nodes[i].low);
        const std::vector<double> &hi = of(m_nodes[i].high);
        std::vector<double> sum(std::max(lo.size(), hi.size() + 1), 0.0);
        for (std::size_t n = 0; n < lo.size(); ++n)
            sum[n] = lo[n];
        for (std::size_t n = 0; n < hi.size(); ++n)
            sum[n + 1] += hi[n];
        up[i] = std::move(sum);
        read(m_nodes[i].low);
        read(m_nodes[i].high);
    }
    return up[std::size_t(m_root)];
}

std::vector<std::uint64_t> FamilyMeasures::occurrences() const
{
    std::vector<std::uint64_t> result(m_variables, 0);
    if (m_root < 0)
        return result;
    std::vector<std::uint64_t> up(m_nodes.size());
    auto upOf = [&](std::int64_t i) -> std::uint64_t {
        return i == kEmpty ? 0 : i == kBase ? 1 : up[std::size_t(i)];
    };
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        up[i] = add(upOf(m_nodes[i].low), upOf(m_nodes[i].high));
    std::vector<std::uint64_t> down(m_nodes.size(), 0);
    down[std::size_t(m_root)] = 1;
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        const Node &n = m_nodes[i];
        if (n.low >= 0)
            down[std::size_t(n.low)] = add(down[std::size_t(n.low)], down[i]);
        if (n.high >= 0)
            down[std::size_t(n.high)] = add(down[std::size_t(n.high)], down[i]);
        if (n.var < m_variables)
            result[n.var] = add(result[n.var], multiply(down[i], upOf(n.high)));
    }
    return result;
}

std::vector<double> FamilyMeasures::weightedSums(const std::function<double(unsigned)> &weight) const
{
    std::vector<double> result(m_variables, 0.0);
    if (m_root < 0)
        return result;
    std::vector<double> w(m_nodes.size());
    std::vector<double> up(m_nodes.size());
    auto upOf = [&](std::int64_t i) { return i == kEmpty ? 0.0 : i == kBase ? 1.0 : up[std::size_t(i)]; };
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        w[i] = weight(m_nodes[i].var);
        up[i] = upOf(m_nodes[i].low) + w[i] * upOf(m_nodes[i].high);
    }
    std::vector<double> down(m_nodes.size(), 0.0);
    down[std::size_t(m_root)] = 1.0;
    for (std::size_t i = m_nodes.size(); i-- > 0;) {
        const Node &n = m_nodes[i];
        const double through = down[i] * w[i];
        if (n.low >= 0)
            down[std::size_t(n.low)] += down[i];
        if (n.high >= 0)
            down[std::size_t(n.high)] += through;
        if (n.var < m_variables)
            result[n.var] += through * upOf(n.high);
    }
    return result;
}
