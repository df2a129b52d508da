#include "analysis/DifferenceEvaluator.h"

#include "kernel/Limits.h"
#include "kernel/Manager.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::uint32_t kFalse = 0;
constexpr std::uint32_t kTrue = 1;
constexpr std::uint32_t kConstRank = ~std::uint32_t(0); // below every variable
constexpr std::size_t kFirstPairMask = 1023;
// The cache of pairs shared between events: a few entries per node of the copy, at most
// 2^23 entries of 40 bytes (the smallest one whatever the budget).
constexpr std::size_t kFirstSharedPairs = 1024;
constexpr std::size_t kMostSharedPairs = std::size_t(1) << 23;
constexpr std::size_t kSharedPairsPerNode = 4;

// Fingerprints live in the field of integers modulo this prime.
constexpr std::uint64_t kPrime = (std::uint64_t(1) << 61) - 1;

std::uint64_t multiply(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    // Both factors are below the prime, so the high part is too and one subtraction
    // leaves the canonical residue.
    const std::uint64_t sum = (std::uint64_t(product) & kPrime) + std::uint64_t(product >> 61);
    return sum >= kPrime ? sum - kPrime : sum;
}

// (1 - r) * low + r * high, that is low + r * (high - low).
std::uint64_t interpolate(std::uint64_t r, std::uint64_t low, std::uint64_t high)
{
    const std::uint64_t step = multiply(r, high >= low ? high - low : high + kPrime - low);
    const std::uint64_t sum = low + step;
    return sum >= kPrime ? sum - kPrime : sum;
}

std::uint64_t splitMix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::size_t slotOf(std::uint64_t key, std::size_t mask)
{
    std::uint64_t h = key * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask;
}

} // namespace

DifferenceEvaluator::DifferenceEvaluator(const qdd::Bdd &top,
                                         std::function<double(unsigned)> probability)
    : m_topHandle(top)
{
    qdd::Manager *manager = top.manager();
    std::optional<qdd::ReorderPause> pause;
    if (manager)
        pause.emplace(*manager);
    // Copy the diagram bottom-up; a handle and its complement are two functions here, and
    // since the manager's handles are canonical, so are the copy's nodes.
    struct Copied
    {
        unsigned var;
        std::uint32_t low;
        std::uint32_t high;
    };
    std::vector<Copied> copied{{qdd::kConstIndex, kFalse, kFalse},
                               {qdd::kConstIndex, kTrue, kTrue}};
    std::unordered_map<std::uintptr_t, std::uint32_t> ids;
    auto idOf = [&](const qdd::Bdd &f) {
        if (f.isConstant())
            return f.isOne() ? kTrue : kFalse;
        return ids.at(f.getNode());
    };
    struct Frame
    {
        qdd::Bdd node;
        bool expanded;
    };
    std::vector<Frame> stack;
    if (!top.isConstant())
        stack.push_back({top, false});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (ids.count(frame.node.getNode())) {
            stack.pop_back();
            continue;
        }
        const qdd::Bdd low = frame.node.low();
        const qdd::Bdd high = frame.node.high();
        if (!frame.expanded) {
            frame.expanded = true;
            for (const qdd::Bdd *child : {&low, &high})
                if (!child->isConstant() && !ids.count(child->getNode()))
                    stack.push_back({*child, false});
            continue;
        }
        const auto id = std::uint32_t(copied.size());
        copied.push_back({frame.node.topVar(), idOf(low), idOf(high)});
        ids.emplace(frame.node.getNode(), id);
        stack.pop_back();
    }

    // Ranks follow the manager's levels (paused for this copy), the root's first.
    for (std::size_t id = 2; id < copied.size(); ++id)
        m_variables.push_back(copied[id].var);
    std::sort(m_variables.begin(), m_variables.end());
    m_variables.erase(std::unique(m_variables.begin(), m_variables.end()), m_variables.end());
    if (manager)
        std::sort(m_variables.begin(), m_variables.end(), [&](unsigned a, unsigned b) {
            return manager->levelOf(a) < manager->levelOf(b);
        });
    for (std::size_t r = 0; r < m_variables.size(); ++r)
        m_rankOf.emplace(m_variables[r], std::uint32_t(r));
    std::uint64_t state[2] = {0x5156524e44494646ULL, 0x4c49465448455245ULL};
    for (const unsigned var : m_variables) {
        const double p = probability(var);
        m_levels.push_back({p, {splitMix(state[0]) % kPrime, splitMix(state[1]) % kPrime}});
    }
    auto rankOf = [&](unsigned var) { return m_rankOf.at(var); };

    // Positions: the constants, then the nodes deepest rank first, so that every child
    // precedes its parents and the nodes at and above a level form a suffix.
    std::vector<std::uint32_t> order;
    for (std::uint32_t id = 2; id < copied.size(); ++id)
        order.push_back(id);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return rankOf(copied[a].var) > rankOf(copied[b].var);
    });
    std::vector<std::uint32_t> position(copied.size());
    position[kFalse] = kFalse;
    position[kTrue] = kTrue;
    for (std::size_t i = 0; i < order.size(); ++i)
        position[order[i]] = std::uint32_t(i + 2);

    m_nodes = {{kConstRank, kFalse, kFalse}, {kConstRank, kTrue, kTrue}};
    const Function zero{0.0, 0.0, {0, 0}};
    const Function one{1.0, 1.0, {1, 1}};
    m_positive = {zero, one};
    m_negative = {one, zero};
    m_rankBegin.assign(m_variables.size(), 0);
    for (const std::uint32_t id : order) {
        const Copied &c = copied[id];
        const Node node{rankOf(c.var), position[c.low], position[c.high]};
        if (m_rankBegin[node.rank] == 0)
            m_rankBegin[node.rank] = std::uint32_t(m_nodes.size());
        m_nodes.push_back(node);
        m_positive.push_back(shannon(node.rank, m_positive[node.low], m_positive[node.high]));
        m_negative.push_back(shannon(node.rank, m_negative[node.low], m_negative[node.high]));
    }
    m_root = position[idOf(top)];
    m_lifted.assign(m_nodes.size(), zero);
    m_pairs.assign(kFirstPairMask + 1, PairCell{0, 0, 0});
    // The shared cache only saves work, so it takes what the budget leaves: at most a
    // quarter of the rest, never more than a few entries per node.
    std::size_t most = kMostSharedPairs;
    if (const qdd::Manager *manager = top.manager(); manager && manager->maxMemory() != 0) {
        const std::size_t used = manager->memoryInUse();
        const std::size_t rest = manager->maxMemory() > used ? manager->maxMemory() - used : 0;
        most = std::min(most, rest / 4 / sizeof(Pair));
    }
    std::size_t shared = kFirstSharedPairs;
    while (shared * 2 <= most && shared < m_nodes.size() * kSharedPairsPerNode)
        shared *= 2;
    m_shared.assign(shared, Pair{0, zero});
}

DifferenceEvaluator::Function DifferenceEvaluator::shannon(std::uint32_t rank, const Function &low,
                                                           const Function &high) const
{
    const Level &level = m_levels[rank];
    const double p = level.probability;
    return {(low.half * 0.5) + (high.half * 0.5),
            ((1.0 - p) * low.full) + (high.full * p),
            {interpolate(level.point[0], low.print[0], high.print[0]),
             interpolate(level.point[1], low.print[1], high.print[1])}};
}

DifferenceEvaluator::Values DifferenceEvaluator::difference(unsigned variable)
{
    const auto found = m_rankOf.find(variable);
    if (found == m_rankOf.end())
        return {0.0, 0.0}; // the top does not depend on the variable
    if (m_values.empty()) {
        // Deepest level first: the pairs of an event lie below it, so those of the events
        // just evaluated are the likeliest still in the shared cache.
        m_values.resize(m_variables.size());
        for (std::size_t rank = m_variables.size(); rank-- > 0;)
            m_values[rank] = evaluate(std::uint32_t(rank));
        std::vector<Pair>().swap(m_shared);
        std::vector<PairCell>().swap(m_pairs);
        std::vector<Pair>().swap(m_pairValues);
        std::vector<Function>().swap(m_lifted);
    }
    return m_values[found->second];
}

DifferenceEvaluator::Values DifferenceEvaluator::evaluate(std::uint32_t rank)
{
    const std::uint32_t from = m_rankBegin[rank];
    const auto above = rank == 0 ? std::uint32_t(m_nodes.size()) : m_rankBegin[rank - 1];

    // An exact memo of every event's pairs would hold far more cells than the diagram has
    // nodes; each event gets an exact one of its own, which starts on a small part of the
    // table and so stays in cache unless the event needs more, beside the shared cache.
    nextStamp();
    m_pairMask = kFirstPairMask;
    m_pairValues.clear();

    // Below the variable a function does not depend on it: its difference is false. At
    // its level the difference is then XOR else; above, the node over the children's
    // differences, or the else child's alone where both are the same function.
    for (std::uint32_t i = from; i < above; ++i)
        m_lifted[i] = exclusiveOr(m_nodes[i].low, m_nodes[i].high);
    const Function zero{0.0, 0.0, {0, 0}};
    for (std::uint32_t i = above; i < m_nodes.size(); ++i) {
        const Node node = m_nodes[i];
        const Function &low = node.low < from ? zero : m_lifted[node.low];
        const Function &high = node.high < from ? zero : m_lifted[node.high];
        m_lifted[i] = low.print[0] == high.print[0] && low.print[1] == high.print[1]
                          ? low
                          : shannon(node.rank, low, high);
    }
    return {m_lifted[m_root].half, m_lifted[m_root].full};
}

// a XOR b for nodes below the current variable's level, on an explicit stack: a pair's two
// cofactor pairs are evaluated first, then the pair itself. A pair's cofactor pairs lie
// strictly below its own rank, so no pair is met again inside its own evaluation; a sibling
// that shares a pair finds it in the table.
DifferenceEvaluator::Function DifferenceEvaluator::exclusiveOr(std::uint32_t a, std::uint32_t b)
{
    struct Frame
    {
        std::uint32_t a;
        std::uint32_t b;
        int stage; // 0: not looked up, 1: low pending, 2: both children done
        std::size_t slot;
        std::uint32_t seen;
    };
    std::vector<Frame> stack{{a, b, 0, 0, 0}};
    std::vector<Function> results;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.stage == 0) {
            if (frame.a > frame.b)
                std::swap(frame.a, frame.b);
            if (frame.a == frame.b || frame.a == kFalse || frame.a == kTrue) {
                results.push_back(frame.a == frame.b  ? m_positive[kFalse]
                                  : frame.a == kFalse ? m_positive[frame.b]
                                                      : m_negative[frame.b]);
                stack.pop_back();
                continue;
            }
            const std::uint64_t key = (std::uint64_t(frame.a) << 32) | frame.b;
            if (findPair(key, frame.slot)) {
                results.push_back(m_pairValues[m_pairs[frame.slot].value].value);
                stack.pop_back();
                continue;
            }
            const Pair &shared = m_shared[sharedSlotOf(key)];
            if (shared.key == key) {
                results.push_back(shared.value);
                stack.pop_back();
                continue;
            }
            frame.seen = m_stamp;
        }
        const Node na = m_nodes[frame.a];
        const Node nb = m_nodes[frame.b];
        const std::uint32_t rank = std::min(na.rank, nb.rank);
        if (frame.stage < 2) {
            const bool low = frame.stage == 0;
            frame.stage = low ? 1 : 2;
            const std::uint32_t ca = na.rank == rank ? (low ? na.low : na.high) : frame.a;
            const std::uint32_t cb = nb.rank == rank ? (low ? nb.low : nb.high) : frame.b;
            stack.push_back({ca, cb, 0, 0, 0});
            continue;
        }
        const Function high = results.back();
        results.pop_back();
        const Function low = results.back();
        results.pop_back();
        const Function result = low.print[0] == high.print[0] && low.print[1] == high.print[1]
                                    ? low
                                    : shannon(rank, low, high);
        const std::uint64_t key = (std::uint64_t(frame.a) << 32) | frame.b;
        insertPair(key, frame.slot, frame.seen, result);
        m_shared[sharedSlotOf(key)] = {key, result};
        results.push_back(result);
        stack.pop_back();
    }
    return results.back();
}

std::size_t DifferenceEvaluator::sharedSlotOf(std::uint64_t key) const
{
    // A hash apart from the event's table, so that the two do not collide alike.
    return slotOf(key ^ 0x5bd1e9955bd1e995ULL, m_shared.size() - 1);
}

bool DifferenceEvaluator::findPair(std::uint64_t key, std::size_t &slot) const
{
    for (slot = slotOf(key, m_pairMask);; slot = (slot + 1) & m_pairMask) {
        const PairCell &cell = m_pairs[slot];
        if (cell.stamp != m_stamp)
            return false;
        if (cell.key == key)
            return true;
    }
}

void DifferenceEvaluator::insertPair(std::uint64_t key, std::size_t slot, std::uint32_t seen,
                                     const Function &value)
{
    m_pairValues.push_back({key, value});
    if (m_pairValues.size() * 2 > m_pairMask + 1) {
        // Double the part of the table in use and file every pair of this event again.
        m_pairMask = m_pairMask * 2 + 1;
        if (m_pairs.size() <= m_pairMask)
            m_pairs.resize(m_pairMask + 1, PairCell{0, 0, 0});
        nextStamp();
        for (std::size_t i = 0; i < m_pairValues.size(); ++i) {
            std::size_t at = slotOf(m_pairValues[i].key, m_pairMask);
            while (m_pairs[at].stamp == m_stamp)
                at = (at + 1) & m_pairMask;
            m_pairs[at] = {m_pairValues[i].key, m_stamp, std::uint32_t(i)};
        }
        return;
    }
    // The slot where the search ended, unless the table was refiled since; cells filled
    // since then lie on the same probe sequence.
    if (seen != m_stamp)
        slot = slotOf(key, m_pairMask);
    while (m_pairs[slot].stamp == m_stamp)
        slot = (slot + 1) & m_pairMask;
    m_pairs[slot] = {key, m_stamp, std::uint32_t(m_pairValues.size() - 1)};
}

void DifferenceEvaluator::nextStamp()
{
    if (++m_stamp == 0) {
        for (PairCell &cell : m_pairs)
            cell.stamp = 0;
        m_stamp = 1;
    }
}
