#include "analysis/SetFamilies.h"

#include "analysis/MemoryBudget.h"

#include "analysis/BddEncoder.h"
#include "analysis/PathSetExplosionException.h"
#include "analysis/SetListBuilder.h"
#include "kernel/Manager.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace {

const QChar kNotSign(0x00AC);

// Builds the family of every node below `top` with combine(var, Z(f1), Z(f0)), where var is
// the root variable's offset within the run and the terminals give `ofOne` and `ofZero`.
// check(z) sees every computed family before it is stored; variables counts the offsets
// seen (one more than the largest).
// The memo counts against the manager's budget with the nodes: one entry per BDD node,
// about kMemoEntryBytes each (hash node, bucket, allocator overhead).
template <class Combine, class Check>
qdd::Zdd familyOf(qdd::Manager &manager, const qdd::Bdd &top, unsigned firstVariable,
                  const qdd::Zdd &ofOne, const qdd::Zdd &ofZero, Combine combine, Check check,
                  unsigned &variables)
{
    constexpr std::size_t kMemoEntryBytes = 64;
    variables = 0;
    std::unordered_map<std::uintptr_t, qdd::Zdd> memo;
    // Charged as it grows, so that the diagrams it makes cannot take its room.
    BudgetShare memoShare;
    memoShare.attach(manager);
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
        if (memo.size() % 1024 == 0)
            memoShare.resize(memo.size() * kMemoEntryBytes);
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
            m_counts.emplace(z.getNode(), a > UINT64_MAX - b ? UINT64_MAX : a + b);
            stack.pop_back();
        }
        return m_counts.at(root.getNode());
    }

private:
    const std::uint64_t *known(const qdd::Zdd &z)
    {
        static const std::uint64_t zero = 0, one = 1;
        if (z.isEmpty())
            return &zero;
        if (z.isBase())
            return &one;
        auto found = m_counts.find(z.getNode());
        return found == m_counts.end() ? nullptr : &found->second;
    }

    std::unordered_map<std::uintptr_t, std::uint64_t> m_counts;
};

} // namespace

SetFamilies::SetFamilies(qdd::Manager &manager, const BddEncoder &encoder)
    : m_manager(manager), m_encoder(encoder)
{
}

std::vector<QString> SetFamilies::literalNames(unsigned variables, bool withNegatives) const
{
    std::vector<QString> names;
    names.reserve((withNegatives ? 2 : 1) * std::size_t(variables));
    for (unsigned v = 0; v < variables; ++v) {
        const QString name = m_encoder.variableName(m_encoder.firstVariable() + v);
        names.push_back(name);
        if (withNegatives)
            names.push_back(kNotSign + name);
    }
    return names;
}

void SetFamilies::refuseNegationLookalikes(unsigned variables) const
{
    // An implicant names a negated literal "¬" + eventSn, so the list could not tell an event
    // named that way from the negation of the other event.
    const unsigned first = m_encoder.firstVariable();
    QHash<QString, unsigned> byName;
    for (unsigned v = 0; v < variables; ++v)
        byName.insert(m_encoder.variableName(first + v), v);
    for (unsigned v = 0; v < variables; ++v) {
        const QString name = m_encoder.variableName(first + v);
        const auto lookalike = byName.constFind(kNotSign + name);
        if (lookalike == byName.cend())
            continue;
        throw std::runtime_error(
            QStringLiteral("Event \"%1\" (node \"%2\") reads as the negation of event \"%3\" "
                           "(node \"%4\"); rename one of them.")
                .arg(lookalike.key(), m_encoder.variableNode(first + *lookalike), name,
                     m_encoder.variableNode(first + v))
                .toStdString());
    }
}

void SetFamilies::holdList(const SetTable &table)
{
    m_lists.attach(m_manager);
    m_lists.resize(m_lists.bytes() + table.offsets.capacity() * sizeof(quint32) +
                   table.ids.capacity() * sizeof(quint32));
}

std::size_t SetFamilies::memoryLeft() const
{
    const std::size_t budget = m_manager.maxMemory();
    if (budget == 0)
        return SIZE_MAX;
    const std::size_t used = m_manager.memoryInUse();
    return used >= budget ? 0 : budget - used;
}

CompactSetList SetFamilies::cutSets(const qdd::Bdd &top, bool primeImplicants)
{
    qdd::Manager &m = m_manager;
    const qdd::Zdd empty = m.zddEmpty();
    const qdd::Zdd base = m.zddBase();
    const unsigned first = m_encoder.firstVariable();
    unsigned variables = 0;
    auto noCheck = [](const qdd::Zdd &) {};

    qdd::Zdd family;
    if (primeImplicants) {
        family = familyOf(
            m, top, first, base, empty,
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(2 * v, m.zddNode(2 * v + 1, empty, low), high);
            },
            noCheck, variables);
    } else {
        family = familyOf(
            m, top, first, base, empty,
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(v, low, high.without(low));
            },
            noCheck, variables);
    }
    const std::vector<QString> names = literalNames(variables, primeImplicants);
    // Literals stay (variable, polarity) up to the list: ZDD variable 2v is the positive and
    // 2v + 1 the negated literal of the run's variable v.
    std::vector<qint32> positiveEvents;
    if (primeImplicants) {
        refuseNegationLookalikes(variables);
        positiveEvents.reserve(2 * std::size_t(variables));
        for (unsigned v = 0; v < variables; ++v) {
            positiveEvents.push_back(qint32(v));
            positiveEvents.push_back(-1);
        }
    }

    qDebug().noquote() << "找到" << memory_budget::countText(quint64(family.count()))
                       << "个最小割集/素蕴含项";
    std::shared_ptr<SetTable> table =
        SetListBuilder(names, std::move(positiveEvents)).build(family, memoryLeft());
    holdList(*table);
    return CompactSetList(std::move(table));
}

QVariantList SetFamilies::pathSets(const qdd::Bdd &top, bool &overflow)
{
    overflow = false;
    qdd::Manager &m = m_manager;
    unsigned variables = 0;
    qdd::Zdd family;
    try {
        FamilyCounter counter;
        family = familyOf(
            m, top, m_encoder.firstVariable(), m.zddEmpty(), m.zddBase(),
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
    const std::shared_ptr<SetTable> table =
        SetListBuilder(literalNames(variables, false)).build(family, memoryLeft());
    // At most kPathSetLimit sets: the list of strings is small.
    return CompactSetList(table).toVariantList();
}
