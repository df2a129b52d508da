// Runs the same BDD workloads on this kernel and, when built with it, on BuDDy, and prints
// median wall time, peak nodes and the time ratio ours/BuDDy side by side. Each workload is
// verified: the satisfying fraction of every result must agree between the kernels (and
// n-queens must find the known number of solutions).
#include "kernel/Manager.h"

#ifdef QUORVANE_BENCH_BUDDY
#include <bdd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

// ---- Kernel adapters: construction per run, variables, if-then-else, verification ----

class Ours
{
public:
    using F = qdd::Bdd;

    // vars < 0: the workload creates its variables itself (newVar()).
    Ours(int vars, int /*peerNodes*/) { m_manager.addVars(unsigned(std::max(vars, 0))); }
    F var(int i) { return m_manager.bddVar(unsigned(i)); }
    F newVar() { return m_manager.bddVar(); }
    F one() { return m_manager.bddOne(); }
    F zero() { return m_manager.bddZero(); }
    static F ite(const F &f, const F &g, const F &h) { return f.ite(g, h); }
    std::size_t peakNodes() const { return m_manager.peakNodes(); }
    static std::size_t nodeCount(const F &f) { return f.nodeCount(); }
    void reorder() { m_manager.reorder(); }
    void autoReorder() { m_manager.setAutoReorder(true); }
    std::size_t reorderings() const { return m_manager.reorderings(); }

    // Fraction of all assignments that satisfy f (iterative: diagrams may be deep).
    double fraction(const F &f)
    {
        std::unordered_map<std::uintptr_t, double> memo;
        const auto known = [&](const F &g, double &value) {
            if (g.isConstant()) {
                value = g.isOne() ? 1.0 : 0.0;
                return true;
            }
            const auto found = memo.find(g.getNode());
            if (found == memo.end()) {
                return false;
            }
            value = found->second;
            return true;
        };
        std::vector<F> stack{f};
        double hi = 0, lo = 0;
        while (!stack.empty()) {
            const F g = stack.back();
            if (known(g, hi)) {
                stack.pop_back();
                continue;
            }
            const F high = g.high(), low = g.low();
            const bool hiKnown = known(high, hi), loKnown = known(low, lo);
            if (hiKnown && loKnown) {
                memo.emplace(g.getNode(), 0.5 * hi + 0.5 * lo);
                stack.pop_back();
                continue;
            }
            if (!hiKnown) {
                stack.push_back(high);
            }
            if (!loKnown) {
                stack.push_back(low);
            }
        }
        known(f, hi);
        return hi;
    }

    // Nodes of the results together: with complement edges as stored, and as a diagram
    // without complement edges would have them (each node reached with both polarities
    // counts twice, two terminals), the form the peer's counts have.
    static std::pair<std::size_t, std::size_t> sharedNodes(const std::vector<F> &results)
    {
        std::unordered_map<std::uintptr_t, int> seen; // regular edge -> polarities reached
        std::vector<F> stack(results.begin(), results.end());
        std::size_t plain = 0, stored = 0;
        bool terminal = false, terminals[2] = {false, false};
        while (!stack.empty()) {
            const F g = stack.back();
            stack.pop_back();
            const std::uintptr_t node = g.getNode() & ~std::uintptr_t(1);
            const int polarity = 1 << (g.getNode() & 1);
            if (g.isConstant()) {
                terminal = true;
                terminals[g.isOne() ? 1 : 0] = true;
                continue;
            }
            int &reached = seen[node];
            if (reached & polarity) {
                continue;
            }
            stored += reached == 0 ? 1 : 0;
            reached |= polarity;
            ++plain;
            stack.push_back(g.high());
            stack.push_back(g.low());
        }
        return {stored + (terminal ? 1 : 0), plain + terminals[0] + terminals[1]};
    }

private:
    qdd::Manager m_manager;
};

#ifdef QUORVANE_BENCH_BUDDY
// BuDDy keeps one global manager: started per run, finished in the destructor. Its table
// starts at the size the workload needs (as its users tune it), may grow by as much at a
// time, and its cache grows along (1 : 4).
class Buddy
{
public:
    using F = bdd;

    Buddy(int vars, int nodes) : m_vars(std::abs(vars))
    {
        bdd_init(nodes, nodes / 4);
        bdd_setcacheratio(4);
        bdd_setmaxincrease(nodes);
        bdd_gbc_hook(&Buddy::onCollect);
        bdd_reorder_hook(&Buddy::onReorder);
        m_reorderings = 0;
        bdd_setvarnum(std::abs(vars));
        m_peak = 0;
    }
    ~Buddy() { bdd_done(); }
    Buddy(const Buddy &) = delete;
    Buddy &operator=(const Buddy &) = delete;

    F var(int i) { return bdd_ithvar(i); }
    F newVar() { return bdd_ithvar(m_next++); }
    F one() { return bddtrue; }
    F zero() { return bddfalse; }
    static F ite(const F &f, const F &g, const F &h) { return bdd_ite(f, g, h); }
    std::size_t peakNodes() const { return std::max<std::size_t>(m_peak, bdd_getnodenum()); }
    static std::size_t nodeCount(const F &f) { return std::size_t(bdd_nodecount(f)) + 2; }
    double fraction(const F &f) { return bdd_satcount(f) / std::ldexp(1.0, m_vars); }
    // Sifting of single variables: the peer reorders only variables in blocks.
    void reorder()
    {
        blocks();
        const std::size_t before = m_reorderings;
        bdd_reorder(BDD_REORDER_SIFT);
        m_reorderings += m_reorderings == before ? 1 : 0; // the hook sees automatic ones only
    }
    void autoReorder()
    {
        blocks();
        bdd_autoreorder(BDD_REORDER_SIFT);
    }
    std::size_t reorderings() const { return m_reorderings; }
    static std::pair<std::size_t, std::size_t> sharedNodes(const std::vector<F> &results)
    {
        std::vector<F> copy(results);
        const std::size_t n = std::size_t(bdd_anodecount(copy.data(), int(copy.size()))) + 2;
        return {n, n};
    }

private:
    static void onCollect(int pre, bddGbcStat *stat)
    {
        if (pre) {
            m_peak = std::max<std::size_t>(m_peak, std::size_t(stat->nodes - stat->freenodes));
        }
    }
    static void onReorder(int pre) { m_reorderings += pre ? 0 : 1; }
    void blocks()
    {
        if (!m_blocks) {
            bdd_varblockall();
            m_blocks = true;
        }
    }
    static inline std::size_t m_peak = 0;
    int m_vars;
    int m_next = 0;
    bool m_blocks = false;
    static inline std::size_t m_reorderings = 0;
};
#endif

// ---- Workloads: each builds its BDDs and returns the results to verify ----

template <class K> std::vector<typename K::F> queens(K &k, int n)
{
    using F = typename K::F;
    auto x = [&](int row, int col) { return k.var(row * n + col); };
    F board = k.one();
    for (int row = 0; row < n; ++row) {
        F some = k.zero();
        for (int col = 0; col < n; ++col) {
            some |= x(row, col);
        }
        board &= some;
    }
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            F free = k.one();
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) {
                    const bool attacks = (r == row) != (c == col) ||
                                         (r != row && (r - row == c - col || r - row == col - c));
                    if (attacks) {
                        free &= !x(r, c);
                    }
                }
            }
            board &= K::ite(x(row, col), free, k.one());
        }
    }
    return {board};
}

// Array multiplier of two bits-wide numbers, operand bits interleaved (a0 b0 a1 b1 ...);
// returns the 2 * bits product bits.
template <class K> std::vector<typename K::F> multiplier(K &k, int bits)
{
    using F = typename K::F;
    auto a = [&](int i) { return k.var(2 * i); };
    auto b = [&](int i) { return k.var(2 * i + 1); };
    std::vector<F> sum(2 * bits, k.zero());
    for (int j = 0; j < bits; ++j) {
        sum[j] = a(0) & b(j);
    }
    for (int i = 1; i < bits; ++i) {
        F carry = k.zero();
        for (int j = 0; j < bits; ++j) {
            const F p = a(i) & b(j);
            const F s = sum[i + j];
            const F half = s ^ p;
            sum[i + j] = half ^ carry;
            carry = (s & p) | (carry & half);
        }
        sum[i + bits] = carry;
    }
    return sum;
}

// A seeded random monotone DAG of AND and OR gates over `vars` variables, shaped like a
// fault tree: each gate combines 2 to 5 inputs drawn mostly from recent gates; every gate
// is kept, as an encoder's table keeps them. Returns the top gates.
template <class K> std::vector<typename K::F> randomDag(K &k, int vars, int gates, unsigned seed)
{
    using F = typename K::F;
    std::mt19937 rng(seed);
    std::vector<F> nodes;
    for (int v = 0; v < vars; ++v) {
        nodes.push_back(k.var(v));
    }
    for (int g = 0; g < gates; ++g) {
        const bool conjunction = rng() % 3 == 0;
        const int fanIn = 2 + int(rng() % 4);
        F r = conjunction ? k.one() : k.zero();
        for (int i = 0; i < fanIn; ++i) {
            const std::size_t size = nodes.size();
            const std::size_t window = std::min<std::size_t>(size, 40);
            const std::size_t pick = rng() % 2 ? size - 1 - rng() % window : rng() % size;
            if (conjunction) {
                r &= nodes[pick];
            } else {
                r |= nodes[pick];
            }
        }
        nodes.push_back(r);
    }
    return {nodes.end() - 4, nodes.end()};
}

// x_0 y_0 | ... | x_{n-1} y_{n-1} with every x before every y (x_i = i, y_i = n + i):
// 2^(n+1) - 1 nodes in that order, 2n + 1 with the pairs side by side.
template <class K> std::vector<typename K::F> separatedPairs(K &k, int n)
{
    using F = typename K::F;
    F f = k.zero();
    for (int i = 0; i < n; ++i) {
        f |= k.var(i) & k.var(n + i);
    }
    return {f};
}

// Sifting once the results are built.
template <class K, class R> R siftAfter(K &k, R results)
{
    k.reorder();
    return results;
}

// n variables made one at a time; then an or-gate over all of them, or a chain of
// alternating and/or gates, built from the bottom up as an encoder combines a gate's inputs
// (the last variable first).
enum Shape
{
    kVariables,
    kOrGate,
    kChain,
};

template <class K> std::vector<typename K::F> scale(K &k, int n, Shape shape)
{
    using F = typename K::F;
    std::vector<F> vars;
    vars.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        vars.push_back(k.newVar());
    }
    F f = vars.back();
    for (int i = n - 2; i >= 0 && shape != kVariables; --i) {
        f = shape == kChain && i % 2 ? vars[std::size_t(i)] & f : vars[std::size_t(i)] | f;
    }
    return {f};
}

enum Section
{
    kBuild,   // operations only, fixed order
    kReorder, // with sifting, explicit or automatic
    kScale,   // variable creation and flat models at scale; construction timed too
};

struct Workload
{
    std::string name;
    Section section;
    int vars;                 // negative: the workload creates that many itself
    int peerNodes;            // BuDDy's initial node table: about the most nodes it holds at once
    double expectedSolutions; // n-queens only; otherwise negative
    std::function<std::vector<Ours::F>(Ours &)> ours;
#ifdef QUORVANE_BENCH_BUDDY
    std::function<std::vector<Buddy::F>(Buddy &)> buddy;
#endif
};

#ifdef QUORVANE_BENCH_BUDDY
#define WORKLOAD(label, section, vars, peerNodes, solutions, call)                                 \
    Workload                                                                                       \
    {                                                                                              \
        label, section, vars, peerNodes, solutions, [=](Ours &k) { return call; },                 \
            [=](Buddy &k) { return call; }                                                         \
    }
#else
#define WORKLOAD(label, section, vars, peerNodes, solutions, call)                                 \
    Workload                                                                                       \
    {                                                                                              \
        label, section, vars, peerNodes, solutions, [=](Ours &k) { return call; }                  \
    }
#endif

std::string format(const char *pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

struct Measured
{
    std::vector<double> times;
    std::size_t peak = 0;
    std::size_t nodes = 0;
    std::size_t shared = 0;      // nodes of all results, as stored
    std::size_t sharedPlain = 0; // the same without complement edges
    std::size_t reorderings = 0;
    std::vector<double> fractions;

    bool ran() const { return !fractions.empty(); }
    double median() const
    {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    std::string time() const { return ran() ? format("%.1f", median()) : "-"; }
    std::string count(std::size_t n) const { return ran() ? std::to_string(n) : "-"; }
};

// One run on a fresh manager; the median of the runs counts, the first one is verified.
template <class K>
void runOnce(const Workload &w, const std::function<std::vector<typename K::F>(K &)> &run,
             Measured &best)
{
    // Scale workloads time the kernel's construction too: making the variables is the work.
    auto start = std::chrono::steady_clock::now();
    K k(w.vars, w.peerNodes);
    if (w.section != kScale) {
        start = std::chrono::steady_clock::now();
    }
    const std::vector<typename K::F> results = run(k);
    const auto stop = std::chrono::steady_clock::now();
    best.times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    best.peak = k.peakNodes();
    best.reorderings = k.reorderings();
    if (best.fractions.empty()) {
        for (const auto &f : results) {
            best.nodes = std::max(best.nodes, K::nodeCount(f));
            // 2^-n of a function over 10^6 variables is no fraction a double holds.
            best.fractions.push_back(w.section == kScale ? 0.0 : k.fraction(f));
        }
        std::tie(best.shared, best.sharedPlain) = K::sharedNodes(results);
    }
}

// n-queens must find the known number of solutions; when both kernels ran, every result
// must have the same satisfying fraction on both.
bool verify(const Workload &w, const Measured &ours, const Measured &peer)
{
    bool ok = true;
    for (const Measured *m : {&ours, &peer}) {
        if (m->ran() && w.expectedSolutions >= 0) {
            const double solutions = m->fractions[0] * std::ldexp(1.0, w.vars);
            ok = ok && std::fabs(solutions - w.expectedSolutions) < 0.5;
        }
    }
    if (ours.ran() && peer.ran()) {
        for (std::size_t i = 0; i < ours.fractions.size(); ++i) {
            ok = ok && std::fabs(ours.fractions[i] - peer.fractions[i]) < 1e-12;
        }
        // The flat models' diagrams have the same nodes on both (one per variable).
        ok = ok && (w.section != kScale || ours.sharedPlain == peer.sharedPlain);
    }
    return ok;
}

// Minimal cut sets as the analysis computes them, from the top event's BDD:
// Z(f) = node(x, Z(f|x=0), Z(f|x=1) without Z(f|x=0)), memoised per BDD node.
struct CutSetWorkload
{
    std::string name;
    int vars;
    std::function<qdd::Bdd(Ours &)> top;
    std::uint64_t expectedSets; // 0: not known in closed form
};

struct CutSetResult
{
    double bddMs;
    double zddMs;
    std::uint64_t sets;
    std::uint64_t literals;
    std::size_t nodes;
};

qdd::Zdd cutSets(qdd::Manager &m, const qdd::Bdd &f,
                 std::unordered_map<std::uintptr_t, qdd::Zdd> &memo)
{
    if (f.isConstant()) {
        return f.isOne() ? m.zddBase() : m.zddEmpty();
    }
    const auto found = memo.find(f.getNode());
    if (found != memo.end()) {
        return found->second;
    }
    const qdd::Zdd high = cutSets(m, f.high(), memo);
    const qdd::Zdd low = cutSets(m, f.low(), memo);
    qdd::Zdd r = m.zddNode(f.topVar(), low, high.without(low));
    memo.emplace(f.getNode(), r);
    return r;
}

CutSetResult minimalCutSets(const CutSetWorkload &w)
{
    Ours k(w.vars, 0);
    const auto start = std::chrono::steady_clock::now();
    const qdd::Bdd top = w.top(k);
    const auto built = std::chrono::steady_clock::now();
    std::unordered_map<std::uintptr_t, qdd::Zdd> memo;
    const qdd::Zdd family = cutSets(*top.manager(), top, memo);
    const auto stop = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(built - start).count(),
            std::chrono::duration<double, std::milli>(stop - built).count(), family.count(),
            family.literalCount(), family.nodeCount()};
}

// AND over groups of OR over pairs (x_{g,j} AND x_{g',j'}), the pairs chosen by `pair`.
qdd::Bdd groupsOfPairs(Ours &k, int groups, int pairs,
                       const std::function<std::pair<int, int>(int, int)> &pair)
{
    qdd::Bdd top = k.one();
    for (int g = 0; g < groups; ++g) {
        qdd::Bdd any = k.zero();
        for (int j = 0; j < pairs; ++j) {
            const auto [a, b] = pair(g, j);
            any |= k.var(a) & k.var(b);
        }
        top &= any;
    }
    return top;
}

// At least k of the n variables, as the analysis encodes a vote gate: its cut sets are all
// C(n, k) sets of k variables (the count saturates beyond 2^64).
qdd::Bdd vote(Ours &k, int n, int need)
{
    std::vector<qdd::Bdd> atLeast(need + 1, k.zero());
    atLeast[0] = k.one();
    for (int i = n; i-- > 0;) {
        for (int j = need; j > 0; --j) {
            atLeast[j] = k.var(i).ite(atLeast[j - 1], atLeast[j]);
        }
    }
    return atLeast[need];
}

const CutSetWorkload cutSetWorkloads[] = {
    // Independent groups, each a ring of adjacent pairs: 8^8 sets of 16 events.
    {"cuts-ring-8x8", 64,
     [](Ours &k) {
         return groupsOfPairs(k, 8, 8, [](int g, int j) {
             return std::pair{8 * g + j, 8 * g + (j + 1) % 8};
         });
     },
     16777216},
    // Each group shares its events with the next, so supersets must be removed.
    {"cuts-chain-10x6", 66,
     [](Ours &k) {
         return groupsOfPairs(k, 10, 6, [](int g, int j) {
             return std::pair{6 * g + j, 6 * (g + 1) + j};
         });
     },
     0},
    {"cuts-chain-16x10", 170,
     [](Ours &k) {
         return groupsOfPairs(k, 16, 10, [](int g, int j) {
             return std::pair{10 * g + j, 10 * (g + 1) + j};
         });
     },
     0},
    {"cuts-dag-100x1000", 100, [](Ours &k) { return randomDag(k, 100, 1000, 3).back(); }, 0},
    {"cuts-vote-30of60", 60, [](Ours &k) { return vote(k, 60, 30); }, 118264581564861424ull},
    {"cuts-vote-34of68", 68, [](Ours &k) { return vote(k, 68, 34); }, UINT64_MAX},
    {"cuts-vote-100of200", 200, [](Ours &k) { return vote(k, 200, 100); }, UINT64_MAX},
    {"cuts-vote-200of400", 400, [](Ours &k) { return vote(k, 400, 200); }, UINT64_MAX},
};

} // namespace

int main(int argc, char **argv)
{
    int repeats = 3;
    std::string only;
    std::string kernel; // empty: both
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--kernel") == 0 && i + 1 < argc) {
            kernel = argv[++i];
        } else {
            only = argv[i];
        }
    }

    const std::vector<Workload> workloads = {
        WORKLOAD("queens-10", kBuild, 100, 3 << 19, 724, queens(k, 10)),
        WORKLOAD("queens-11", kBuild, 121, 5 << 20, 2680, queens(k, 11)),
        WORKLOAD("multiplier-10", kBuild, 20, 3 << 19, -1, multiplier(k, 10)),
        WORKLOAD("multiplier-12", kBuild, 24, 5 << 20, -1, multiplier(k, 12)),
        WORKLOAD("dag-80x800-s1", kBuild, 80, 1 << 18, -1, randomDag(k, 80, 800, 1)),
        WORKLOAD("dag-100x1000-s2", kBuild, 100, 5 << 18, -1, randomDag(k, 100, 1000, 2)),
        WORKLOAD("dag-100x1000-s3", kBuild, 100, 5 << 18, -1, randomDag(k, 100, 1000, 3)),
        WORKLOAD("dag-120x1500-s4", kBuild, 120, 3 << 19, -1, randomDag(k, 120, 1500, 4)),
        WORKLOAD("dag-150x2000-s5", kBuild, 150, 1 << 21, -1, randomDag(k, 150, 2000, 5)),
        // Reordering: sifting after the build, or automatic during it.
        WORKLOAD("pairs-16-sift", kReorder, 32, 1 << 19, -1, siftAfter(k, separatedPairs(k, 16))),
        WORKLOAD("pairs-19-sift", kReorder, 38, 1 << 22, -1, siftAfter(k, separatedPairs(k, 19))),
        WORKLOAD("pairs-24-auto", kReorder, 48, 1 << 18, -1,
                 (k.autoReorder(), separatedPairs(k, 24))),
        WORKLOAD("pairs-200-auto", kReorder, 400, 1 << 18, -1,
                 (k.autoReorder(), separatedPairs(k, 200))),
        WORKLOAD("queens-8-auto", kReorder, 64, 1 << 18, 92, (k.autoReorder(), queens(k, 8))),
        WORKLOAD("queens-9-auto", kReorder, 81, 1 << 19, 352, (k.autoReorder(), queens(k, 9))),
        WORKLOAD("queens-9-sift", kReorder, 81, 1 << 19, 352, siftAfter(k, queens(k, 9))),
        WORKLOAD("multiplier-8-sift", kReorder, 16, 1 << 18, -1, siftAfter(k, multiplier(k, 8))),
        WORKLOAD("multiplier-10-sift", kReorder, 20, 3 << 19, -1, siftAfter(k, multiplier(k, 10))),
        WORKLOAD("dag-100x1000-s2-sift", kReorder, 100, 5 << 18, -1,
                 siftAfter(k, randomDag(k, 100, 1000, 2))),
        WORKLOAD("dag-100x1000-s2-auto", kReorder, 100, 5 << 18, -1,
                 (k.autoReorder(), randomDag(k, 100, 1000, 2))),
        WORKLOAD("dag-150x2000-s5-auto", kReorder, 150, 1 << 21, -1,
                 (k.autoReorder(), randomDag(k, 150, 2000, 5))),
        // Scale: variables made one by one, flat or-gates and chains over them.
        WORKLOAD("vars-1e5", kScale, -100000, 1 << 18, -1, scale(k, 100000, kVariables)),
        WORKLOAD("vars-1e6", kScale, -1000000, 1 << 22, -1, scale(k, 1000000, kVariables)),
        WORKLOAD("or-1e5", kScale, -100000, 1 << 18, -1, scale(k, 100000, kOrGate)),
        WORKLOAD("or-1e6", kScale, -1000000, 1 << 22, -1, scale(k, 1000000, kOrGate)),
        WORKLOAD("chain-1e5", kScale, -100000, 1 << 18, -1, scale(k, 100000, kChain)),
        WORKLOAD("chain-1e6", kScale, -1000000, 1 << 22, -1, scale(k, 1000000, kChain)),
        WORKLOAD("or-1e6-auto", kScale, -1000000, 1 << 22, -1,
                 (k.autoReorder(), scale(k, 1000000, kOrGate))),
        WORKLOAD("chain-1e6-auto", kScale, -1000000, 1 << 22, -1,
                 (k.autoReorder(), scale(k, 1000000, kChain))),
    };

    // The peer's operations recurse as deep as the diagram: its flat models need the stack
    // its users would give it.
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    const bool deepStack = stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= (1ull << 30);

    bool allOk = true;
    const char *titles[] = {"fixed order", "reordering (sifting)",
                            "variable creation and flat models (construction timed)"};
    for (const Section section : {kBuild, kReorder, kScale}) {
        bool header = false;
        for (const Workload &w : workloads) {
            if (w.section != section || (!only.empty() && w.name.find(only) == std::string::npos)) {
                continue;
            }
            if (!header) {
                header = true;
                std::printf("\n%s\n", titles[section]);
                std::printf("%-21s %9s %9s %6s %10s %10s %10s %10s %10s %5s %5s  %s\n", "workload",
                            "ours ms", "BuDDy ms", "ratio", "ours peak", "BuDDy peak", "ours nodes",
                            "ours plain", "BuDDy", "ours", "BuDDy", "check");
                std::printf("%-21s %9s %9s %6s %10s %10s %10s %10s %10s %5s %5s\n", "", "", "", "",
                            "", "", "(shared)", "(shared)", "(shared)", "reord", "reord");
            }
            // The kernels take turns, so that both see the same machine load.
            Measured ours;
            Measured peer;
            for (int rep = 0; rep < repeats; ++rep) {
                if (kernel != "buddy") {
                    runOnce<Ours>(w, w.ours, ours);
                }
#ifdef QUORVANE_BENCH_BUDDY
                // The peer's variable blocks, which its sifting needs, take time quadratic
                // in the variables: 10^6 of them do not finish in ten minutes.
                const bool peerAuto = w.name.find("-auto") == std::string::npos;
                if (kernel != "ours" && (section != kScale || (deepStack && peerAuto))) {
                    runOnce<Buddy>(w, w.buddy, peer);
                }
#endif
            }
            const bool ok = verify(w, ours, peer);
            const std::string ratio = ours.ran() && peer.ran()
                                          ? format("%.2f", ours.median() / peer.median())
                                          : std::string("-");
            std::printf("%-21s %9s %9s %6s %10s %10s %10s %10s %10s %5s %5s  %s\n", w.name.c_str(),
                        ours.time().c_str(), peer.time().c_str(), ratio.c_str(),
                        ours.count(ours.peak).c_str(), peer.count(peer.peak).c_str(),
                        ours.count(ours.shared).c_str(), ours.count(ours.sharedPlain).c_str(),
                        peer.count(peer.shared).c_str(), ours.count(ours.reorderings).c_str(),
                        peer.count(peer.reorderings).c_str(), ok ? "ok" : "MISMATCH");
            std::fflush(stdout);
            allOk = allOk && ok;
        }
        if (header && section == kScale && kernel != "ours") {
            std::printf("(BuDDy: %s; not with automatic reordering, whose variable blocks for "
                        "10^6 variables take time quadratic in them)\n",
                        deepStack ? "run with an unlimited stack"
                                  : "skipped, its flat models need `ulimit -s unlimited`");
        }
    }
    if (kernel != "buddy") {
        std::printf("\nminimal cut sets as ZDDs (this kernel only)\n");
        std::printf("%-20s %10s %10s %20s %20s %11s  %s\n", "workload", "bdd ms", "zdd ms", "sets",
                    "literals", "zdd nodes", "check");
        for (const CutSetWorkload &w : cutSetWorkloads) {
            if (!only.empty() && w.name.find(only) == std::string::npos) {
                continue;
            }
            double bestBdd = 1e300, bestZdd = 1e300;
            CutSetResult result{};
            for (int rep = 0; rep < repeats; ++rep) {
                result = minimalCutSets(w);
                bestBdd = std::min(bestBdd, result.bddMs);
                bestZdd = std::min(bestZdd, result.zddMs);
            }
            const bool ok = w.expectedSets == 0 || result.sets == w.expectedSets;
            std::printf("%-20s %10.1f %10.1f %20llu %20llu %11zu  %s\n", w.name.c_str(), bestBdd,
                        bestZdd, static_cast<unsigned long long>(result.sets),
                        static_cast<unsigned long long>(result.literals), result.nodes,
                        ok ? "ok" : "MISMATCH");
            std::fflush(stdout);
            allOk = allOk && ok;
        }
    }
    return allOk ? 0 : 1;
}
