// LinearImportance: one walk collecting the diagram, one bottom-up pass with error bounds,
// one top-down pass, and the pair recursion where a difference needs it.
#include "analysis/LinearImportance.h"

#include "analysis/BudgetShare.h"
#include "kernel/Manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace linear_importance {

namespace {

using Real = long double;

// One node in the polarity of its own handle (the smaller of the two edge keys).
struct Node
{
    qdd::Bdd function;
    unsigned var;
    unsigned level;
    std::uint32_t child[2]; // low, high
    bool complement[2];     // the child edge is the complement of the child's function
    bool polarity;          // the paths to it see the complement of `function`
};

// A value held as the unevaluated sum of two doubles (about 106 bits), so that the one
// difference per node keeps its digits unless the two values agree to some 30 of them.
struct Double2
{
    double hi;
    double lo;
};

Double2 twoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

Double2 quickTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's product without a fused multiply-add: exact for operands below 2^996.
Double2 twoProduct(double a, double b)
{
    constexpr double kSplit = 134217729.0; // 2^27 + 1
    const double p = a * b;
    const double ca = kSplit * a, cb = kSplit * b;
    const double ahi = ca - (ca - a), alo = a - ahi;
    const double bhi = cb - (cb - b), blo = b - bhi;
    return {p, ((ahi * bhi - p) + ahi * blo + alo * bhi) + alo * blo};
}

Double2 add(Double2 x, Double2 y)
{
    Double2 s = twoSum(x.hi, y.hi);
    const Double2 t = twoSum(x.lo, y.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

Double2 multiply(Double2 x, Double2 y)
{
    Double2 p = twoProduct(x.hi, y.hi);
    p.lo += x.hi * y.lo + x.lo * y.hi;
    return quickTwoSum(p.hi, p.lo);
}

Double2 negate(Double2 x)
{
    return {-x.hi, -x.lo};
}

long double real(Double2 x)
{
    return static_cast<long double>(x.hi) + x.lo;
}

// Both values of a function: probability true and probability false, each from its own sum.
struct Pair
{
    Double2 yes;
    Double2 no;
};

// Bounds on the rounding errors of a Pair.
struct Bound
{
    double yes;
    double no;
};

std::uintptr_t keyOf(const qdd::Bdd &f)
{
    return std::min(f.getNode(), (!f).getNode());
}

// A bound on the relative rounding of one node's combination in Double2 arithmetic (two
// products and a sum, each within a few units of 2^-106), the absolute one near underflow,
// and a bound's slack for its own rounding.
constexpr double kNodeRounding = 1.0 / 1267650600228229401496703205376.0; // 2^-100
constexpr double kUnderflow = 16 * DBL_TRUE_MIN;
constexpr double kBoundSlack = 1.0 + 1e-12;
// A difference is taken as it is when its error bound is at most this share of it.
constexpr Real kTrusted = 1.0L / 8796093022208.0L; // 2^-43

// What the passes hold per diagram node: the node, its index entry (with the hash table's
// own overhead), its place in the order, its probability, two value pairs, their bounds and
// two weights.
constexpr std::size_t kBytesPerNode = sizeof(Node) + 48 + sizeof(std::uint32_t) + sizeof(Real) +
                                      sizeof(Pair) * 2 + sizeof(Bound) * 2 + sizeof(Real) * 2;

// The tables are as large as the diagram: they count against the manager's budget beside
// the diagrams, and are refused before they are built when they would not fit.
void reserveWithinBudget(const qdd::Bdd &top, std::vector<Node> &nodes,
                         std::unordered_map<std::uintptr_t, std::uint32_t> &index)
{
    const std::size_t count = top.nodeCount();
    const qdd::Manager &manager = *top.manager();
    const std::size_t budget = manager.maxMemory();
    const std::size_t used = manager.memoryInUse();
    if (budget != 0 && (used > budget || count > (budget - used) / kBytesPerNode))
        throw std::logic_error("Maximum memory exceeded.");
    nodes.reserve(count);
    index.reserve(count);
}

// The probability that `a` holds and `b` does not, for functions b <= a given as edges (a
// node's position times two, plus one for the complement of its function), with every
// variable at its probability (full) and at one half (half): a sum of non-negative terms
// over the pairs of cofactors, memoised.
class PairDifference
{
public:
    PairDifference(const std::vector<Node> &nodes, const std::vector<Real> &p,
                   const std::vector<Pair> &full, const std::vector<Pair> &half)
        : m_nodes(nodes), m_p(p), m_full(full), m_half(half)
    {
    }

    struct Value
    {
        Real full;
        Real half;
    };

    Value of(std::uint64_t a, std::uint64_t b)
    {
        struct Frame
        {
            std::uint64_t a, b;
            int stage; // 0: new, 1: low pending, 2: both children done
        };
        std::vector<Frame> stack{{a, b, 0}};
        std::vector<Value> results;
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.stage == 0) {
                Value value{};
                if (settled(frame.a, frame.b, value)) {
                    results.push_back(value);
                    stack.pop_back();
                    continue;
                }
                const auto found = m_memo.find(key(frame.a, frame.b));
                if (found != m_memo.end()) {
                    results.push_back(found->second);
                    stack.pop_back();
                    continue;
                }
            }
            const unsigned level = std::min(levelOf(frame.a), levelOf(frame.b));
            if (frame.stage < 2) {
                const int side = frame.stage; // 0: low first, then high
                frame.stage = side + 1;
                const std::uint64_t ca = cofactor(frame.a, level, side);
                const std::uint64_t cb = cofactor(frame.b, level, side);
                stack.push_back({ca, cb, 0});
                continue;
            }
            const Value high = results.back();
            results.pop_back();
            const Value low = results.back();
            results.pop_back();
            const Real p = levelOf(frame.a) == level ? m_p[frame.a >> 1] : m_p[frame.b >> 1];
            const Value value{p * high.full + (1.0L - p) * low.full,
                              0.5L * high.half + 0.5L * low.half};
            m_memo.emplace(key(frame.a, frame.b), value);
            results.push_back(value);
            stack.pop_back();
        }
        return results.back();
    }

    std::size_t size() const { return m_memo.size(); }

private:
    static std::uint64_t key(std::uint64_t a, std::uint64_t b) { return (a << 32) | b; }
    bool constant(std::uint64_t e) const { return m_nodes[e >> 1].var == qdd::kConstIndex; }
    bool isTrue(std::uint64_t e) const { return m_nodes[e >> 1].function.isOne() != (e & 1); }
    unsigned levelOf(std::uint64_t e) const { return m_nodes[e >> 1].level; }
    std::uint64_t cofactor(std::uint64_t e, unsigned level, int side) const
    {
        const Node &node = m_nodes[e >> 1];
        if (node.level != level)
            return e;
        return (std::uint64_t(node.child[side]) << 1) | ((e & 1) != node.complement[side]);
    }
    Pair value(const std::vector<Pair> &values, std::uint64_t e) const
    {
        const Pair v = values[e >> 1];
        return (e & 1) ? Pair{v.no, v.yes} : v;
    }
    bool settled(std::uint64_t a, std::uint64_t b, Value &out) const
    {
        if (a == b) {
            out = {0.0L, 0.0L};
            return true;
        }
        if (constant(b)) {
            out = isTrue(b) ? Value{0.0L, 0.0L}
                            : Value{real(value(m_full, a).yes), real(value(m_half, a).yes)};
            return true;
        }
        if (constant(a)) {
            out = isTrue(a) ? Value{real(value(m_full, b).no), real(value(m_half, b).no)}
                            : Value{0.0L, 0.0L};
            return true;
        }
        return false;
    }

    const std::vector<Node> &m_nodes;
    const std::vector<Real> &m_p;
    const std::vector<Pair> &m_full;
    const std::vector<Pair> &m_half;
    std::unordered_map<std::uint64_t, Value> m_memo;
};

} // namespace

std::optional<std::unordered_map<unsigned, Values>>
importanceOfAll(const qdd::Bdd &top, const std::function<double(unsigned)> &probability)
{
    std::unordered_map<unsigned, Values> result;
    if (top.isConstant())
        return result;
    qdd::Manager &manager = *top.manager();
    const qdd::ReorderPause pause(manager);

    std::vector<Node> nodes;
    std::unordered_map<std::uintptr_t, std::uint32_t> index;
    reserveWithinBudget(top, nodes, index);
    // Adds or finds the node of edge f met with the given polarity of its parent; false when
    // it was met before in the other polarity.
    auto visit = [&](const qdd::Bdd &f, bool parentPolarity, std::uint32_t &position,
                     bool &complement) {
        const std::uintptr_t key = keyOf(f);
        complement = f.getNode() != key;
        const bool polarity = parentPolarity != complement;
        const auto found = index.find(key);
        if (found != index.end()) {
            position = found->second;
            const Node &node = nodes[found->second];
            return node.var == qdd::kConstIndex || node.polarity == polarity;
        }
        position = std::uint32_t(nodes.size());
        index.emplace(key, position);
        const unsigned var = f.topVar();
        nodes.push_back({complement ? !f : f,
                         var,
                         var == qdd::kConstIndex ? qdd::kConstIndex : manager.levelOf(var),
                         {0, 0},
                         {false, false},
                         polarity});
        return true;
    };

    std::uint32_t root = 0;
    bool rootComplement = false;
    visit(top, false, root, rootComplement);
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        const qdd::Bdd low = nodes[n].function.low();
        const qdd::Bdd high = nodes[n].function.high();
        const qdd::Bdd *children[2] = {&low, &high};
        for (int side = 0; side < 2; ++side) {
            const std::size_t before = nodes.size();
            std::uint32_t position = 0;
            bool complement = false;
            if (!visit(*children[side], nodes[n].polarity, position, complement))
                return std::nullopt;
            nodes[n].child[side] = position;
            nodes[n].complement[side] = complement;
            if (nodes.size() != before && nodes[position].var != qdd::kConstIndex)
                stack.push_back(position);
        }
    }

    // Root first: every edge leads to a deeper level.
    std::vector<std::uint32_t> order(nodes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return nodes[a].level < nodes[b].level || (nodes[a].level == nodes[b].level && a < b);
    });

    std::vector<Real> p(nodes.size(), 0.0L);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].var != qdd::kConstIndex)
            p[i] = probability(nodes[i].var);

    // Values of every node's own function, leaves first, each with its error bound.
    std::vector<Pair> full(nodes.size());
    std::vector<Pair> half(nodes.size());
    std::vector<Bound> fullBound(nodes.size(), Bound{0.0, 0.0});
    std::vector<Bound> halfBound(nodes.size(), Bound{0.0, 0.0});
    auto flip = [](const Pair &v, bool complement) {
        return complement ? Pair{v.no, v.yes} : v;
    };
    auto flipBound = [](const Bound &b, bool complement) {
        return complement ? Bound{b.no, b.yes} : b;
    };
    // x * h + (1 - x) * l and its bound: the children's bounds carried along, and the
    // combination's own rounding on top; 1 - x is exact as a Double2.
    auto combine = [](double x, Double2 h, Double2 l, double eh, double el, Double2 &value,
                      double &bound) {
        const Double2 y = twoSum(1.0, -x);
        const Double2 xh = multiply({x, 0.0}, h);
        const Double2 yl = multiply(y, l);
        value = add(xh, yl);
        const double magnitude = std::fabs(xh.hi) + std::fabs(yl.hi);
        bound = (std::fabs(x) * eh + std::fabs(y.hi) * el + kNodeRounding * magnitude +
                 kUnderflow) *
                kBoundSlack;
    };
    const Double2 zero{0.0, 0.0};
    const Double2 one{1.0, 0.0};
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Node &node = nodes[*it];
        if (node.var == qdd::kConstIndex) {
            const bool isOne = node.function.isOne();
            full[*it] = half[*it] = isOne ? Pair{one, zero} : Pair{zero, one};
            continue;
        }
        const double x = double(p[*it]);
        const Pair l = flip(full[node.child[0]], node.complement[0]);
        const Pair h = flip(full[node.child[1]], node.complement[1]);
        const Bound lb = flipBound(fullBound[node.child[0]], node.complement[0]);
        const Bound hb = flipBound(fullBound[node.child[1]], node.complement[1]);
        combine(x, h.yes, l.yes, hb.yes, lb.yes, full[*it].yes, fullBound[*it].yes);
        combine(x, h.no, l.no, hb.no, lb.no, full[*it].no, fullBound[*it].no);
        const Pair hl = flip(half[node.child[0]], node.complement[0]);
        const Pair hh = flip(half[node.child[1]], node.complement[1]);
        const Bound hlb = flipBound(halfBound[node.child[0]], node.complement[0]);
        const Bound hhb = flipBound(halfBound[node.child[1]], node.complement[1]);
        combine(0.5, hh.yes, hl.yes, hhb.yes, hlb.yes, half[*it].yes, halfBound[*it].yes);
        combine(0.5, hh.no, hl.no, hhb.no, hlb.no, half[*it].no, halfBound[*it].no);
    }

    // Reaching weights, root first, and the derivatives. A child's value in the polarity
    // its paths see is its own value, complemented when the node's polarity and the edge's
    // complement bit differ. The difference of the two children is taken on the side where
    // the values are small, so that it keeps its relative precision; where its bound says it
    // may still have lost digits, the pair recursion gives it exactly.
    std::vector<Real> reachFull(nodes.size(), 0.0L);
    std::vector<Real> reachHalf(nodes.size(), 0.0L);
    struct Sum
    {
        Real structural;
        Real birnbaum;
    };
    std::vector<Sum> sums; // per variable
    std::unordered_map<unsigned, std::size_t> slot;
    reachFull[root] = reachHalf[root] = 1.0L;
    PairDifference pairs(nodes, p, full, half);
    BudgetShare pairShare; // the pair memo, charged as it grows
    pairShare.attach(manager);
    auto difference = [&](const std::vector<Pair> &values, const std::vector<Bound> &bounds,
                          const Node &node, bool &trusted) {
        const bool lowFlip = node.polarity != node.complement[0];
        const bool highFlip = node.polarity != node.complement[1];
        const Pair l = flip(values[node.child[0]], lowFlip);
        const Pair h = flip(values[node.child[1]], highFlip);
        const Bound lb = flipBound(bounds[node.child[0]], lowFlip);
        const Bound hb = flipBound(bounds[node.child[1]], highFlip);
        const bool yesSide = h.yes.hi <= 0.5;
        const Real d = real(yesSide ? add(h.yes, negate(l.yes)) : add(l.no, negate(h.no)));
        const Real bound = yesSide ? Real(hb.yes) + Real(lb.yes) : Real(hb.no) + Real(lb.no);
        trusted = bound <= kTrusted * std::fabs(d);
        return d;
    };
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
        if (node.var == qdd::kConstIndex)
            continue;
        const Real x = p[n];
        reachFull[node.child[1]] += reachFull[n] * x;
        reachFull[node.child[0]] += reachFull[n] * (1.0L - x);
        reachHalf[node.child[1]] += reachHalf[n] * 0.5L;
        reachHalf[node.child[0]] += reachHalf[n] * 0.5L;
        const auto found = slot.try_emplace(node.var, sums.size());
        if (found.second)
            sums.push_back({0.0L, 0.0L});
        Sum &sum = sums[found.first->second];
        bool halfTrusted = false;
        bool fullTrusted = false;
        Real dHalf = difference(half, halfBound, node, halfTrusted);
        Real dFull = difference(full, fullBound, node, fullTrusted);
        if (!halfTrusted || !fullTrusted) {
            const bool lowFlip = node.polarity != node.complement[0];
            const bool highFlip = node.polarity != node.complement[1];
            const PairDifference::Value exact =
                pairs.of((std::uint64_t(node.child[1]) << 1) | highFlip,
                         (std::uint64_t(node.child[0]) << 1) | lowFlip);
            const std::size_t bytes = pairs.size() * 64;
            if (bytes > pairShare.bytes() + (std::size_t(1) << 20))
                pairShare.resize(bytes);
            if (!halfTrusted)
                dHalf = exact.half;
            if (!fullTrusted)
                dFull = exact.full;
        }
        sum.structural += reachHalf[n] * dHalf;
        sum.birnbaum += reachFull[n] * dFull;
    }
    for (const auto &[var, at] : slot)
        result.emplace(var, Values{double(sums[at].structural), double(sums[at].birnbaum)});
    return result;
}

} // namespace linear_importance
