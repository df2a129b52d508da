#include "analysis/SetFamilies.h"

#include "analysis/MemoryBudget.h"

#include "analysis/BddEncoder.h"
#include "analysis/FamilyMeasures.h"
#include "analysis/PathSetExplosionException.h"
#include "analysis/SetListBuilder.h"
#include "analysis/TruncatedFamily.h"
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
// the rank of the root variable's level among the run's variables and the terminals give
// `ofOne` and `ofZero`. check(z) sees every computed family before it is stored; variables
// counts the ranks seen (one more than the largest).
// The memo counts against the manager's budget with the nodes: one entry per BDD node,
// about kMemoEntryBytes each (hash node, bucket, allocator overhead).
template <class Combine, class Check>
qdd::Zdd familyOf(qdd::Manager &manager, const qdd::Bdd &top, const VariableRanks &ranks,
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
        const unsigned var = ranks.rankOf(frame.f.topVar());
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
        const QString name =
            m_encoder.variableName(m_encoder.firstVariable() + m_ranks->offsetOf(v));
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
    for (unsigned r = 0; r < variables; ++r)
        byName.insert(m_encoder.variableName(first + m_ranks->offsetOf(r)),
                      m_ranks->offsetOf(r));
    for (unsigned r = 0; r < variables; ++r) {
        const unsigned v = m_ranks->offsetOf(r);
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

void SetFamilies::holdList(const SetStream &sets)
{
    m_lists.attach(m_manager);
    m_lists.resize(m_lists.bytes() + sets.bytes());
}

std::size_t SetFamilies::memoryLeft() const
{
    const std::size_t budget = m_manager.maxMemory();
    if (budget == 0)
        return SIZE_MAX;
    const std::size_t used = m_manager.memoryInUse();
    return used >= budget ? 0 : budget - used;
}

qdd::Zdd SetFamilies::completeFamily(const qdd::Bdd &top, bool primeImplicants,
                                     unsigned &variables)
{
    qdd::Manager &m = m_manager;
    const qdd::Zdd empty = m.zddEmpty();
    const qdd::Zdd base = m.zddBase();
    auto noCheck = [](const qdd::Zdd &) {};
    if (primeImplicants)
        return familyOf(
            m, top, *m_ranks, base, empty,
            [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
                return m.zddNode(2 * v, m.zddNode(2 * v + 1, empty, low), high);
            },
            noCheck, variables);
    return familyOf(
        m, top, *m_ranks, base, empty,
        [&](unsigned v, const qdd::Zdd &high, const qdd::Zdd &low) {
            return m.zddNode(v, low, high.without(low));
        },
        noCheck, variables);
}

SetListBuilder SetFamilies::listBuilder(unsigned variables, bool primeImplicants) const
{
    // Literals stay (variable, polarity) up to the list: ZDD variable 2r is the positive and
    // 2r + 1 the negated literal of the run's variable of rank r.
    std::vector<qint32> positiveEvents;
    if (primeImplicants)
        refuseNegationLookalikes(variables);
    positiveEvents.reserve((primeImplicants ? 2 : 1) * std::size_t(variables));
    for (unsigned r = 0; r < variables; ++r) {
        positiveEvents.push_back(qint32(m_ranks->offsetOf(r)));
        if (primeImplicants)
            positiveEvents.push_back(-1);
    }
    return SetListBuilder(literalNames(variables, primeImplicants), std::move(positiveEvents));
}

void SetFamilies::rankVariables()
{
    m_ranks.emplace(m_manager, m_encoder.firstVariable());
}

CompactSetList SetFamilies::cutSets(const qdd::Bdd &top, bool primeImplicants)
{
    const qdd::ReorderPause pause(m_manager);
    rankVariables();
    unsigned variables = 0;
    const qdd::Zdd family = completeFamily(top, primeImplicants, variables);
    SetListBuilder builder = listBuilder(variables, primeImplicants);
    const std::uint64_t count = family.count();
    qDebug().noquote() << "找到" << memory_budget::countText(quint64(count)) << "个最小割集/素蕴含项";
    if (m_progress) {
        m_progress({AnalysisProgress::Phase::Family, m_manager.allocatedNodes(), count});
        builder.setProgress([this](std::uint64_t listed) {
            m_progress({AnalysisProgress::Phase::Listing, m_manager.allocatedNodes(), listed});
        });
    }
    std::shared_ptr<SetStream> sets = builder.build(family, memoryLeft());
    holdList(*sets);
    return CompactSetList(std::move(sets));
}

QVariantList SetFamilies::pathSets(const qdd::Bdd &top, bool &overflow)
{
    overflow = false;
    qdd::Manager &m = m_manager;
    const qdd::ReorderPause pause(m);
    rankVariables();
    unsigned variables = 0;
    qdd::Zdd family;
    try {
        FamilyCounter counter;
        family = familyOf(
            m, top, *m_ranks, m.zddEmpty(), m.zddBase(),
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
    const std::shared_ptr<SetStream> sets = listBuilder(variables, false).build(family, memoryLeft());
    // At most kPathSetLimit sets: the list of strings is small.
    return CompactSetList(sets).toVariantList();
}

double SetFamilies::eventProbability(unsigned rank, bool checked) const
{
    const QString name = m_encoder.variableName(m_encoder.firstVariable() + m_ranks->offsetOf(rank));
    const auto record = m_encoder.eventRecords().constFind(name);
    const double p = record == m_encoder.eventRecords().cend() ? 0.0 : record->probability;
    if (checked && !(p >= 0 && p <= 1))
        throw std::runtime_error(
            QStringLiteral("A probability cut-off needs every event's probability within [0, 1]; "
                           "event \"%1\" has %2.")
                .arg(name, QString::number(p, 'g', 17))
                .toStdString());
    return p;
}

namespace {

// The kernel's and the budget's ways of saying that something did not fit.
bool isMemoryFailure(const std::logic_error &e)
{
    const std::string what = e.what();
    return what == "Maximum memory exceeded." || what == "Out of memory." ||
           what == "Too many nodes.";
}

QString megabytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

SetFamilies::Outcome SetFamilies::cutSetFamily(const qdd::Bdd &top, bool primeImplicants,
                                               const AnalysisOptions &options)
{
    using Status = Outcome::Status;
    qdd::Manager &m = m_manager;
    const qdd::ReorderPause pause(m);
    rankVariables();
    const Truncation &truncation = options.truncation;
    auto report = [&](AnalysisProgress::Phase phase, std::uint64_t products) {
        if (m_progress)
            m_progress({phase, m.allocatedNodes(), products});
    };
    Outcome out;

    unsigned variables = 0;
    qdd::Zdd family;
    report(AnalysisProgress::Phase::Family, 0);
    try {
        if (truncation.any()) {
            TruncatedFamily::Input in;
            in.top = &top;
            in.runVariable = [this](const qdd::Bdd &f) { return m_ranks->rankOf(f.topVar()); };
            in.primeImplicants = primeImplicants;
            in.truncation = truncation;
            in.probability = [this](unsigned v) { return eventProbability(v, true); };
            in.progress = [&](std::size_t) { report(AnalysisProgress::Phase::Family, 0); };
            family = TruncatedFamily(m).build(in, variables);
        } else {
            family = completeFamily(top, primeImplicants, variables);
        }
    } catch (const std::logic_error &e) {
        if (!isMemoryFailure(e))
            throw;
        out.status = Status::TooLarge;
        out.reason = QStringLiteral("The diagram of the products does not fit into the memory "
                                    "budget: %1")
                         .arg(QString::fromUtf8(e.what()));
        return out;
    }
    // Names are checked as the complete answer checks them, listed or not.
    SetListBuilder builder = listBuilder(variables, primeImplicants);

    out.measured = true;
    out.products = family.count();
    qDebug().noquote() << "找到" << memory_budget::countText(quint64(out.products))
                       << "个最小割集/素蕴含项";
    report(AnalysisProgress::Phase::Family, out.products);
    const unsigned zddVariables = primeImplicants ? 2 * variables : variables;
    const FamilyMeasures measures(family, zddVariables);
    out.sizes = measures.sizes();
    const std::vector<std::uint64_t> occurrences = measures.occurrences();
    out.occurrences.assign(m_ranks->count(), 0);
    for (unsigned zv = 0; zv < zddVariables; ++zv) {
        std::uint64_t &slot = out.occurrences[m_ranks->offsetOf(primeImplicants ? zv / 2 : zv)];
        slot = slot > UINT64_MAX - occurrences[zv] ? UINT64_MAX : slot + occurrences[zv];
    }
    // Rare-event sums over the products that hold each positive literal, from the family.
    auto sumsOfFamily = [&] {
        const std::vector<double> sums = measures.weightedSums([&](unsigned zv) {
            if (primeImplicants && zv % 2)
                return 1.0; // a negated literal adds no factor
            return eventProbability(primeImplicants ? zv / 2 : zv, false);
        });
        out.positiveSums.assign(m_ranks->count(), 0.0);
        for (unsigned r = 0; r < variables; ++r)
            out.positiveSums[m_ranks->offsetOf(r)] = sums[primeImplicants ? 2 * r : r];
    };

    if (!options.listsCutSets()) {
        out.status = Status::NotRequested;
        sumsOfFamily();
        return out;
    }
    report(AnalysisProgress::Phase::Listing, 0);
    builder.setProgress(
        [&](std::uint64_t listed) { report(AnalysisProgress::Phase::Listing, listed); });
    const std::uint64_t literals = family.literalCount();
    const std::uint64_t needed = builder.estimatedBytes(out.products, literals);
    const std::size_t left = memoryLeft();
    std::shared_ptr<SetStream> table;
    if (needed <= left) {
        try {
            table = builder.build(family, left);
            holdList(*table);
        } catch (const std::logic_error &e) {
            if (!isMemoryFailure(e))
                throw;
            table.reset();
        }
    }
    if (!table) {
        out.status = Status::TooLarge;
        out.reason = QStringLiteral("The list of %1 products needs about %2 MB; %3 MB of the "
                                    "memory budget are left.")
                         .arg(memory_budget::countText(out.products), megabytes(needed),
                              megabytes(left));
        sumsOfFamily();
        return out;
    }

    // Each product's probability as the list shows it: its literals in the set's order.
    const std::vector<quint32> &variableOf = builder.variableOfLiteral();
    std::vector<double> literalProbability(table->literals.size());
    for (std::size_t id = 0; id < literalProbability.size(); ++id) {
        const unsigned zv = variableOf[id];
        const double p = eventProbability(primeImplicants ? zv / 2 : zv, false);
        literalProbability[id] = primeImplicants && zv % 2 ? 1 - p : p;
    }
    double complements = 1.0;
    SetStream::Reader reader(*table);
    while (reader.next()) {
        double product = 1.0;
        for (std::size_t k = 0; k < reader.size(); ++k)
            product *= literalProbability[reader.ids()[k]];
        out.rareEvent += product;
        complements *= 1 - product;
    }
    out.minCutUpperBound = 1 - complements;
    out.list = CompactSetList(std::move(table));
    report(AnalysisProgress::Phase::Listing, out.products);
    return out;
}
