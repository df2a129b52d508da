#include "analysis/TruncatedFamily.h"

#include "analysis/BudgetShare.h"
#include "kernel/Manager.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace {

// Memo entries are charged as SetFamilies charges its own: hash node, bucket, overhead.
constexpr std::size_t kMemoEntryBytes = 64;
constexpr int kUnlimited = INT_MAX;

struct Key
{
    std::uintptr_t node;
    std::uint64_t extra; // the order left, or the bits of a factor

    bool operator==(const Key &other) const { return node == other.node && extra == other.extra; }
};

struct KeyHash
{
    std::size_t operator()(const Key &k) const
    {
        std::uint64_t h = std::uint64_t(k.node) * 0x9E3779B97F4A7C15ull;
        h ^= k.extra + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return std::size_t(h ^ (h >> 31));
    }
};

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Charges a growing memo against the budget in steps, before it grows past them.
class MemoCharge
{
public:
    explicit MemoCharge(qdd::Manager &manager) { m_share.attach(manager); }
    void grownTo(std::size_t entries)
    {
        if (entries >= m_charged) {
            m_charged = entries + 1024;
            m_share.resize(m_charged * kMemoEntryBytes);
        }
    }

private:
    BudgetShare m_share;
    std::size_t m_charged = 0;
};

} // namespace

qdd::Zdd TruncatedFamily::build(const Input &in, unsigned &variables)
{
    qdd::Manager &m = m_manager;
    const qdd::Zdd empty = m.zddEmpty();
    const qdd::Zdd base = m.zddBase();
    variables = 0;
    const bool implicants = in.primeImplicants;
    // A cut-off of 0 keeps every product, whatever the probabilities.
    const bool cutting = in.truncation.cutOff && *in.truncation.cutOff > 0;
    const double cutOff = cutting ? *in.truncation.cutOff : 0;
    MemoCharge charge(m);
    std::size_t entries = 0;
    auto grown = [&] {
        charge.grownTo(++entries);
        if (in.progress && entries % 4096 == 0)
            in.progress(entries);
    };

    // Probability of each ZDD variable's literal.
    std::vector<double> weights;
    std::vector<char> weighed;
    auto weight = [&](unsigned zv) {
        if (zv >= weights.size()) {
            weights.resize(std::size_t(zv) + 1);
            weighed.resize(std::size_t(zv) + 1);
        }
        if (!weighed[zv]) {
            const double p = in.probability(implicants ? zv / 2 : zv);
            weights[zv] = implicants && zv % 2 ? 1 - p : p;
            weighed[zv] = 1;
        }
        return weights[zv];
    };

    // Highest and lowest probability of a family's sets; the empty family has none.
    struct Bounds
    {
        double highest, lowest;
        qdd::Zdd keyAlive; // a node that no handle holds could be freed and its key reused
    };
    std::unordered_map<std::uintptr_t, Bounds> bounds;
    auto boundsOf = [&](const qdd::Zdd &root) -> Bounds {
        auto known = [&](const qdd::Zdd &z) -> const Bounds * {
            static const Bounds none{-std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::infinity(),
                                     {}};
            static const Bounds one{1, 1, {}};
            if (z.isEmpty())
                return &none;
            if (z.isBase())
                return &one;
            auto found = bounds.find(z.getNode());
            return found == bounds.end() ? nullptr : &found->second;
        };
        if (const Bounds *b = known(root))
            return *b;
        std::vector<std::pair<qdd::Zdd, bool>> stack;
        stack.emplace_back(root, false);
        while (!stack.empty()) {
            auto &[z, expanded] = stack.back();
            if (!expanded) {
                expanded = true;
                qdd::Zdd lo = z.low(), hi = z.high();
                if (!known(lo))
                    stack.emplace_back(std::move(lo), false);
                if (!known(hi))
                    stack.emplace_back(std::move(hi), false);
                continue;
            }
            if (!known(z)) {
                const Bounds lo = *known(z.low());
                const Bounds hi = *known(z.high());
                const double w = weight(z.topVar());
                bounds.emplace(z.getNode(), Bounds{std::max(lo.highest, w * hi.highest),
                                                   std::min(lo.lowest, w * hi.lowest), z});
                grown();
            }
            stack.pop_back();
        }
        return *known(root);
    };

    // The sets S of a family with factor * P(S) >= cutOff; each entry holds its key's node.
    std::unordered_map<Key, std::pair<qdd::Zdd, qdd::Zdd>, KeyHash> kept;
    auto keep = [&](const qdd::Zdd &root, double factor) -> qdd::Zdd {
        // Settled at once when every set or no set passes, or when known.
        auto settled = [&](const qdd::Zdd &z, double f, qdd::Zdd &out) {
            if (z.isEmpty()) {
                out = empty;
                return true;
            }
            const Bounds b = boundsOf(z);
            if (!(f * b.highest >= cutOff)) {
                out = empty;
                return true;
            }
            if (f * b.lowest >= cutOff) {
                out = z;
                return true;
            }
            auto found = kept.find(Key{z.getNode(), bitsOf(f)});
            if (found == kept.end())
                return false;
            out = found->second.second;
            return true;
        };
        qdd::Zdd result;
        if (settled(root, factor, result))
            return result;
        struct Frame
        {
            qdd::Zdd z;
            double factor;
            bool expanded;
        };
        std::vector<Frame> stack;
        stack.push_back({root, factor, false});
        qdd::Zdd lo, hi;
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (!frame.expanded && settled(frame.z, frame.factor, lo)) {
                stack.pop_back(); // reached twice before its first visit ended
                continue;
            }
            const unsigned var = frame.z.topVar();
            const double hiFactor = frame.factor * weight(var);
            if (!frame.expanded) {
                frame.expanded = true;
                const qdd::Zdd z = frame.z;
                const double f = frame.factor;
                if (!settled(z.low(), f, lo))
                    stack.push_back({z.low(), f, false});
                if (!settled(z.high(), hiFactor, hi))
                    stack.push_back({z.high(), hiFactor, false});
                continue;
            }
            settled(frame.z.low(), frame.factor, lo);
            settled(frame.z.high(), hiFactor, hi);
            const Key key{frame.z.getNode(), bitsOf(frame.factor)};
            if (kept.find(key) == kept.end()) {
                kept.emplace(key, std::make_pair(frame.z, m.zddNode(var, lo, hi)));
                grown();
            }
            stack.pop_back();
        }
        settled(root, factor, result);
        return result;
    };

    // Per BDD node: the most literals a set below it can have (the true edges on a path to
    // one, or every node on it for implicants; an order at least that cannot bind there),
    // and its families by order left. Entries stay where they are as the table grows.
    struct NodeMemo
    {
        int longest = -1;
        std::vector<std::pair<int, qdd::Zdd>> families;
    };
    std::unordered_map<std::uintptr_t, NodeMemo> nodes;
    const std::function<unsigned(const qdd::Bdd &)> &runVariable = in.runVariable;
    auto entryOf = [&](const qdd::Bdd &f) -> NodeMemo & {
        NodeMemo &entry = nodes[f.getNode()];
        if (entry.longest >= 0)
            return entry;
        std::vector<std::pair<qdd::Bdd, NodeMemo *>> stack{{f, &entry}};
        auto longestOf = [&](const qdd::Bdd &g) -> int {
            if (g.isConstant())
                return 0;
            auto found = nodes.find(g.getNode());
            return found == nodes.end() ? -1 : found->second.longest;
        };
        while (!stack.empty()) {
            const qdd::Bdd g = stack.back().first;
            NodeMemo *memo = stack.back().second;
            const qdd::Bdd high = g.high(), low = g.low();
            const int hi = longestOf(high), lo = longestOf(low);
            if (hi < 0 || lo < 0) {
                if (lo < 0)
                    stack.emplace_back(low, &nodes[low.getNode()]);
                if (hi < 0)
                    stack.emplace_back(high, &nodes[high.getNode()]);
                continue;
            }
            // A path to zero holds no set: its nodes count for nothing.
            const int viaHigh = high.isZero() ? 0 : 1 + hi;
            const int viaLow = low.isZero() ? 0 : (implicants ? 1 : 0) + lo;
            memo->longest = std::max(viaHigh, viaLow);
            grown();
            stack.pop_back();
        }
        return entry;
    };
    // The order left, unlimited where it cannot bind below the node.
    auto normal = [&](const qdd::Bdd &f, int order, NodeMemo *&entry) {
        entry = nullptr;
        if (f.isConstant())
            return order;
        entry = &entryOf(f);
        return order == kUnlimited || order >= entry->longest ? kUnlimited : order;
    };
    auto known = [&](const qdd::Bdd &f, const NodeMemo *entry, int order) -> const qdd::Zdd * {
        if (f.isOne())
            return &base;
        if (f.isZero() || order == 0)
            return &empty;
        for (const auto &[k, z] : entry->families)
            if (k == order)
                return &z;
        return nullptr;
    };
    auto less = [](int order) { return order == kUnlimited ? order : order - 1; };

    // A cut-off limits the order too: no literal is likelier than the likeliest, so a product
    // of more literals than log(cutOff) / log(likeliest) is below it. The bound is taken
    // generously; it only spares the walk the families the cut-off would empty.
    int limit = in.truncation.limitOrder.value_or(kUnlimited);
    if (cutting && !in.top->isConstant()) {
        double likeliest = 0;
        std::unordered_map<std::uintptr_t, bool> seen;
        std::vector<qdd::Bdd> pending{*in.top};
        while (!pending.empty() && likeliest < 1) {
            const qdd::Bdd f = std::move(pending.back());
            pending.pop_back();
            if (f.isConstant() || !seen.emplace(f.getNode(), true).second)
                continue;
            const unsigned v = runVariable(f);
            likeliest = std::max(likeliest, implicants ? std::max(weight(2 * v), weight(2 * v + 1))
                                                       : weight(v));
            pending.push_back(f.high());
            pending.push_back(f.low());
        }
        if (likeliest <= 0) {
            limit = 0;
        } else if (likeliest < 1) {
            const double bound = std::log(cutOff) / std::log(likeliest) * (1 + 1e-9) + 1e-6;
            if (bound < double(limit))
                limit = int(bound);
        }
    }
    NodeMemo *topEntry = nullptr;
    const int topOrder = normal(*in.top, limit, topEntry);
    if (const qdd::Zdd *z = known(*in.top, topEntry, topOrder))
        return *z;

    struct Frame
    {
        qdd::Bdd f;
        NodeMemo *entry;
        int order;
        qdd::Bdd high, low;
        NodeMemo *highEntry = nullptr, *lowEntry = nullptr;
        int highOrder = 0, lowOrder = 0;
        bool expanded = false;
    };
    std::vector<Frame> stack;
    stack.push_back({*in.top, topEntry, topOrder, {}, {}});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.expanded) {
            if (known(frame.f, frame.entry, frame.order)) {
                stack.pop_back();
                continue;
            }
            frame.expanded = true;
            frame.high = frame.f.high();
            frame.low = frame.f.low();
            frame.highOrder = normal(frame.high, less(frame.order), frame.highEntry);
            frame.lowOrder =
                normal(frame.low, implicants ? less(frame.order) : frame.order, frame.lowEntry);
            const Frame copy = frame;
            if (!known(copy.low, copy.lowEntry, copy.lowOrder))
                stack.push_back({copy.low, copy.lowEntry, copy.lowOrder, {}, {}});
            if (!known(copy.high, copy.highEntry, copy.highOrder))
                stack.push_back({copy.high, copy.highEntry, copy.highOrder, {}, {}});
            continue;
        }
        const unsigned v = runVariable(frame.f);
        variables = std::max(variables, v + 1);
        const qdd::Zdd high = *known(frame.high, frame.highEntry, frame.highOrder);
        const qdd::Zdd low = *known(frame.low, frame.lowEntry, frame.lowOrder);
        qdd::Zdd z;
        if (implicants) {
            const qdd::Zdd withX = cutting ? keep(high, weight(2 * v)) : high;
            const qdd::Zdd withoutX = cutting ? keep(low, weight(2 * v + 1)) : low;
            z = m.zddNode(2 * v, m.zddNode(2 * v + 1, empty, withoutX), withX);
        } else {
            qdd::Zdd withX = high.without(low);
            if (cutting)
                withX = keep(withX, weight(v));
            z = m.zddNode(v, low, withX);
        }
        frame.entry->families.emplace_back(frame.order, std::move(z));
        grown();
        stack.pop_back();
    }
    return *known(*in.top, topEntry, topOrder);
}
