// Minimal cut sets, prime implicants and minimal path sets. Each family is built bottom-up
// over the BDD as a ZDD, one family per BDD node (complemented handles apart), by an
// iterative walk; a family is only enumerated once it is known to fit into memory.
//   cut sets:    Z(f) = node(x, Z(f0), Z(f1) without Z(f0))
//   implicants:  Z(f) = node(x+, node(x-, {}, Z(f0)), Z(f1)), the BDD's paths to one, which
//                are already inclusion-minimal since x+ and x- tell the two branches apart
//   path sets:   Z(f) = node(x, Z(f1), Z(f0) without Z(f1)), dual terminals
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/PathSetExplosionException.h"
#include "analysis/SetListBuilder.h"

#include "kernel/Manager.h"

#include <QDebug>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace {

const QChar kNotSign(0x00AC);

// Builds the family of every node below `top` with combine(var, Z(f1), Z(f0)), where var is
// the root variable's offset within the run and the terminals give `ofOne` and `ofZero`.
// check(z) sees every computed family before it is stored; variables counts the offsets
// seen (one more than the largest).
template <class Combine, class Check>
qdd::Zdd familyOf(const qdd::Bdd &top, unsigned firstVariable, const qdd::Zdd &ofOne,
                  const qdd::Zdd &ofZero, Combine combine, Check check, unsigned &variables)
{
    variables = 0;
    std::unordered_map<std::uintptr_t, qdd::Zdd> memo;
    auto known = [&](const qdd::Bdd &f) -> const qdd::Zdd * {
        if (f.isOne())
            return &ofOne;
        if (f.isZero())
            return &ofZero;
        auto found = memo.find(f.getNode());
        return found == memo.end() ? nullptr : &found->second;
    };
    if (const qdd::Zdd *z = known(top))
        return *z;

    struct Frame
    {
        qdd::Bdd f;
        qdd::Bdd high;
        qdd::Bdd low;
        bool expanded = false;
    };
    std::vector<Frame> stack;
    stack.push_back({top, {}, {}, false});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.expanded) {
            if (known(frame.f)) {
                stack.pop_back();
                continue;
            }
            frame.expanded = true;
            frame.high = frame.f.high();
            frame.low = frame.f.low();
            const qdd::Bdd high = frame.high;
            const qdd::Bdd low = frame.low;
            if (!known(low))
                stack.push_back({low, {}, {}, false});
            if (!known(high))
                stack.push_back({high, {}, {}, false});
            continue;
        }
        const unsigned index = frame.f.topVar();
        // A diagram of an earlier run: its variables come before every ZDD variable of this one.
        if (index < firstVariable)
            throw std::logic_error("Invalid argument.");
        const unsigned var = index - firstVariable;
        variables = std::max(variables, var + 1);
        qdd::Zdd z = combine(var, *known(frame.high), *known(frame.low));
        check(z);
        memo.emplace(frame.f.getNode(), std::move(z));
        stack.pop_back();
    }
    return memo.at(top.getNode());
}

// Set counts of families that stay alive for the whole walk, each ZDD node counted once.
class FamilyCounter
{
public:
    std::uint64_t count(const qdd::Zdd &root)
    {
        if (const std::uint64_t *c = known(root))
            return *c;
        std::vector<std::pair<qdd::Zdd, bool>> stack;
        stack.emplace_back(root, false);
        while (!stack.empty()) {
            auto &[z, expanded] = stack.back();
            if (known(z)) {
                stack.pop_back();
                continue;
            }
            if (!expanded) {
                expanded = true;
                qdd::Zdd lo = z.low();
                qdd::Zdd hi = z.high();
                if (!known(lo))
                    stack.emplace_back(std::move(lo), false);
                if (!known(hi))
                    stack.emplace_back(std::move(hi), false);
                continue;
            }
            const std::uint64_t a = *known(z.low());
            const std::uint64_t b = *known(z.high());
            counts.emplace(z.getNode(), a > UINT64_MAX - b ? UINT64_MAX : a + b);
            stack.pop_back();
        }
        return counts.at(root.getNode());
    }

private:
    const std::uint64_t *known(const qdd::Zdd &z)
    {
        static const std::uint64_t zero = 0, one = 1;
        if (z.isEmpty())
            return &zero;
        if (z.isBase())
            return &one;
        auto found = counts.find(z.getNode());
        return found == counts.end() ? nullptr : &found->second;
    }

    std::unordered_map<std::uintptr_t, std::uint64_t> counts;
};

} // namespace

QVariantList FaultTreeAnalyzer::computeCutSets(const qdd::Bdd &top, bool primeImplicants)
{
    qdd::Manager &m = *manager;
    const qdd::Zdd empty = m.zddEmpty();
    const qdd::Zdd base = m.zddBase();
    unsigned variables = 0;
    auto noCheck = [](const qdd::Zdd &) {};

    qdd::Zdd family;
    std::vector<QString> names;
    if (primeImplicants) {
        family = familyOf(
            top, runFirstVariable, base, empty,
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(2 * v, m.zddNode(2 * v + 1, empty, low), high);
            },
            noCheck, variables);
        names.reserve(2 * std::size_t(variables));
        for (unsigned v = 0; v < variables; ++v) {
            const QString name = variableName(runFirstVariable + v);
            names.push_back(name);
            names.push_back(kNotSign + name);
        }
    } else {
        family = familyOf(
            top, runFirstVariable, base, empty,
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(v, low, high.without(low));
            },
            noCheck, variables);
        names.reserve(variables);
        for (unsigned v = 0; v < variables; ++v)
            names.push_back(variableName(runFirstVariable + v));
    }

    qDebug() << "找到" << quint64(family.count()) << "个最小割集/素蕴含项";
    return SetListBuilder(names).build(family, memoryLeft(), cutSetTable);
}

QVariantList FaultTreeAnalyzer::computePathSets(const qdd::Bdd &top, bool &overflow)
{
    overflow = false;
    qdd::Manager &m = *manager;
    unsigned variables = 0;
    qdd::Zdd family;
    try {
        FamilyCounter counter;
        family = familyOf(
            top, runFirstVariable, m.zddEmpty(), m.zddBase(),
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(v, high, low.without(high));
            },
            [&](const qdd::Zdd &z) {
                if (counter.count(z) > std::uint64_t(kPathSetLimit))
                    throw PathSetExplosionException();
            },
            variables);
    } catch (const PathSetExplosionException &) {
        overflow = true;
        return {};
    }
    std::vector<QString> names;
    names.reserve(variables);
    for (unsigned v = 0; v < variables; ++v)
        names.push_back(variableName(runFirstVariable + v));
    SetTable table;
    return SetListBuilder(names).build(family, memoryLeft(), table);
}
