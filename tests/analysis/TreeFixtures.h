// Test fixtures for the analysis engine: a builder for editor documents, seeded random
// fault trees that can evaluate themselves on an assignment, and brute-force oracles over
// all assignments (minimal cut sets, minimal path sets, the implicant recursion on truth
// tables). The oracles never look at a decision diagram.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariantList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class TreeDocument
{
public:
    TreeDocument &event(const QString &id, const QString &eventSn = {}, double probability = 0.1,
                        const QString &type = QStringLiteral("basic-event"))
    {
        QJsonObject data{{QStringLiteral("unavailability"), probability}};
        if (!eventSn.isEmpty())
            data.insert(QStringLiteral("eventSn"), eventSn);
        return node(id, type, data);
    }
    TreeDocument &gate(const QString &id, const QString &type, QJsonObject data = {})
    {
        return node(id, type, data);
    }
    TreeDocument &node(const QString &id, const QString &type, const QJsonObject &data)
    {
        nodes.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("type"), type},
                                 {QStringLiteral("data"), data}});
        return *this;
    }
    TreeDocument &edge(const QString &source, const QString &target)
    {
        edges.append(
            QJsonObject{{QStringLiteral("source"), source}, {QStringLiteral("target"), target}});
        return *this;
    }
    // A gate over events named after their ids.
    TreeDocument &gateOver(const QString &id, const QString &type, const QStringList &children,
                           QJsonObject data = {})
    {
        gate(id, type, data);
        for (const QString &child : children)
            edge(id, child);
        return *this;
    }
    TreeDocument &events(const QStringList &ids)
    {
        for (const QString &id : ids)
            event(id);
        return *this;
    }
    QString text() const
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("nodes"), nodes},
                                                           {QStringLiteral("edges"), edges}})
                                     .toJson(QJsonDocument::Compact));
    }

    QJsonArray nodes;
    QJsonArray edges;
};

// A set of literal names, as the engine returns it.
using NameSet = std::set<QString>;
using NameFamily = std::set<NameSet>;

inline NameFamily familyOf(const QVariantList &list)
{
    NameFamily family;
    for (const QVariant &item : list) {
        const QStringList names = item.toStringList();
        family.insert(NameSet(names.begin(), names.end()));
    }
    return family;
}

// The engine's order, written independently: literals by QString order inside a set, sets
// by their literals joined with ",".
inline QVariantList sortedList(const NameFamily &family)
{
    std::vector<QStringList> sets;
    for (const NameSet &set : family)
        sets.emplace_back(set.begin(), set.end());
    for (QStringList &set : sets)
        std::sort(set.begin(), set.end());
    std::stable_sort(sets.begin(), sets.end(), [](const QStringList &a, const QStringList &b) {
        return a.join(QLatin1Char(',')) < b.join(QLatin1Char(','));
    });
    QVariantList list;
    for (const QStringList &set : sets)
        list.append(QVariant(set));
    return list;
}

// A random fault tree over events E0..E(n-1): gates are built bottom-up over events and
// earlier gates (so sub-trees are shared), and the last gate is the top event over every
// gate no other gate uses.
class RandomTree
{
public:
    struct Gate
    {
        QString kind;
        int k = 1;
        std::vector<int> children; // < 0: event -(c + 1); >= 0: gate index
    };

    RandomTree(quint32 seed, int eventCount, int gateCount, bool coherent) : eventCount(eventCount)
    {
        QRandomGenerator random(seed);
        std::vector<bool> used(std::size_t(gateCount), false);
        const QStringList coherentKinds{QStringLiteral("and-gate"), QStringLiteral("or-gate"),
                                        QStringLiteral("vote-gate"), QStringLiteral("or-gate")};
        const QStringList otherKinds{QStringLiteral("not-gate"), QStringLiteral("xor-gate")};
        for (int g = 0; g < gateCount; ++g) {
            Gate gate;
            const bool special = !coherent && random.bounded(3) == 0;
            gate.kind = special ? otherKinds.at(random.bounded(2))
                                : coherentKinds.at(random.bounded(coherentKinds.size()));
            const int fanIn = gate.kind == QLatin1String("not-gate") ? 1 : 1 + random.bounded(3);
            for (int c = 0; c < fanIn; ++c) {
                if (g > 0 && random.bounded(3) == 0) {
                    const int child = random.bounded(g);
                    gate.children.push_back(child);
                    used[std::size_t(child)] = true;
                } else {
                    gate.children.push_back(-1 - random.bounded(eventCount));
                }
            }
            if (gate.kind == QLatin1String("vote-gate"))
                gate.k = 1 + random.bounded(int(gate.children.size()));
            gates.push_back(gate);
        }
        Gate top;
        top.kind = random.bounded(2) ? QStringLiteral("or-gate") : QStringLiteral("and-gate");
        for (int g = 0; g < gateCount; ++g)
            if (!used[std::size_t(g)])
                top.children.push_back(g);
        gates.push_back(top);
    }

    static QString eventName(int e) { return QStringLiteral("E%1").arg(e); }
    static QString gateId(int g) { return QStringLiteral("G%1").arg(g); }

    QString document() const
    {
        TreeDocument doc;
        for (int e = 0; e < eventCount; ++e)
            doc.event(eventName(e), {}, 0.01 * (e + 1));
        for (std::size_t g = 0; g < gates.size(); ++g) {
            QJsonObject data;
            if (gates[g].kind == QLatin1String("vote-gate"))
                data.insert(QStringLiteral("k"), gates[g].k);
            doc.gate(gateId(int(g)), gates[g].kind, data);
            for (int c : gates[g].children)
                doc.edge(gateId(int(g)), c < 0 ? eventName(-1 - c) : gateId(c));
        }
        return doc.text();
    }

    bool evaluate(std::uint32_t assignment) const
    {
        std::vector<bool> value(gates.size());
        for (std::size_t g = 0; g < gates.size(); ++g) {
            std::vector<bool> in;
            for (int c : gates[g].children)
                in.push_back(c < 0 ? (assignment >> (-1 - c)) & 1u : bool(value[std::size_t(c)]));
            const auto trues = int(std::count(in.begin(), in.end(), true));
            const QString &kind = gates[g].kind;
            if (kind == QLatin1String("and-gate"))
                value[g] = trues == int(in.size());
            else if (kind == QLatin1String("or-gate"))
                value[g] = trues > 0;
            else if (kind == QLatin1String("vote-gate"))
                value[g] = trues >= gates[g].k;
            else if (kind == QLatin1String("xor-gate"))
                value[g] = trues % 2 == 1;
            else
                value[g] = in.size() == 1 && !in.front();
        }
        return value.back();
    }

    // Events in the order a depth-first walk from the top, children in edge order, first
    // meets them.
    std::vector<int> firstMeetingOrder() const
    {
        std::vector<int> order;
        std::vector<bool> seenEvent(std::size_t(eventCount), false);
        std::function<void(int)> walk = [&](int g) {
            for (int c : gates[std::size_t(g)].children) {
                if (c >= 0) {
                    walk(c);
                } else if (!seenEvent[std::size_t(-1 - c)]) {
                    seenEvent[std::size_t(-1 - c)] = true;
                    order.push_back(-1 - c);
                }
            }
        };
        walk(int(gates.size()) - 1);
        return order;
    }

    int eventCount;
    std::vector<Gate> gates;
};

// Rows (seed, events, gates) for the random-tree tests, one per seed in [first, end): the
// sizes cycle with the seed, from minEvents and minGates up by less than eventSpan and gateSpan.
inline void addRandomTreeRows(quint32 first, quint32 end, int minEvents, int eventSpan,
                              int minGates, int gateSpan)
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("gates");
    for (quint32 seed = first; seed < end; ++seed)
        QTest::addRow("seed %u", seed) << seed << int(minEvents + seed % quint32(eventSpan))
                                       << int(minGates + seed % quint32(gateSpan));
}

// The tree of the current row of addRandomTreeRows.
inline RandomTree fetchRandomTree(bool coherent)
{
    QFETCH(quint32, seed);
    QFETCH(int, events);
    QFETCH(int, gates);
    return RandomTree(seed, events, gates, coherent);
}

using BooleanFunction = std::function<bool(std::uint32_t)>;

inline NameSet namesOf(std::uint32_t mask, int eventCount)
{
    NameSet names;
    for (int e = 0; e < eventCount; ++e)
        if (mask & (1u << e))
            names.insert(RandomTree::eventName(e));
    return names;
}

// Minimal true assignments of a monotone function.
inline NameFamily minimalCutSets(const BooleanFunction &f, int eventCount)
{
    NameFamily family;
    for (std::uint32_t mask = 0; mask < (1u << eventCount); ++mask) {
        if (!f(mask))
            continue;
        bool minimal = true;
        for (int e = 0; e < eventCount && minimal; ++e)
            if ((mask & (1u << e)) && f(mask & ~(1u << e)))
                minimal = false;
        if (minimal)
            family.insert(namesOf(mask, eventCount));
    }
    return family;
}

// Minimal sets of events whose joint non-occurrence forces a monotone function false.
inline NameFamily minimalPathSets(const BooleanFunction &f, int eventCount)
{
    const std::uint32_t all = (1u << eventCount) - 1;
    NameFamily family;
    for (std::uint32_t mask = 0; mask <= all; ++mask) {
        if (f(all & ~mask))
            continue;
        bool minimal = true;
        for (int e = 0; e < eventCount && minimal; ++e)
            if ((mask & (1u << e)) && !f(all & ~(mask & ~(1u << e))))
                minimal = false;
        if (minimal)
            family.insert(namesOf(mask, eventCount));
    }
    return family;
}

// The implicant recursion evaluated on truth tables: expand on the first variable of
// `order` the function depends on, tag the two branches with x and ¬x, keep the
// inclusion-minimal sets.
inline NameFamily implicantRecursion(const BooleanFunction &f, int eventCount,
                                     const std::vector<int> &order)
{
    std::function<NameFamily(std::uint32_t, std::uint32_t, std::size_t)> collect =
        [&](std::uint32_t fixedMask, std::uint32_t fixedValues, std::size_t from) -> NameFamily {
        // Enumerate the free variables' assignments to find constants and dependence.
        std::vector<int> free;
        for (int e = 0; e < eventCount; ++e)
            if (!(fixedMask & (1u << e)))
                free.push_back(e);
        auto value = [&](std::uint32_t freeBits) {
            std::uint32_t a = fixedValues;
            for (std::size_t i = 0; i < free.size(); ++i)
                if (freeBits & (1u << i))
                    a |= 1u << free[i];
            return f(a);
        };
        bool anyTrue = false, anyFalse = false;
        for (std::uint32_t b = 0; b < (1u << free.size()); ++b)
            (value(b) ? anyTrue : anyFalse) = true;
        if (!anyFalse)
            return NameFamily{NameSet{}};
        if (!anyTrue)
            return NameFamily{};
        for (std::size_t i = from; i < order.size(); ++i) {
            const int x = order[i];
            if (fixedMask & (1u << x))
                continue;
            const std::uint32_t bit = 1u << x;
            bool depends = false;
            for (std::uint32_t b = 0; b < (1u << free.size()) && !depends; ++b) {
                std::uint32_t a = fixedValues;
                for (std::size_t j = 0; j < free.size(); ++j)
                    if (b & (1u << j))
                        a |= 1u << free[j];
                depends = f(a | bit) != f(a & ~bit);
            }
            if (!depends)
                continue;
            const NameFamily high = collect(fixedMask | bit, fixedValues | bit, i + 1);
            const NameFamily low = collect(fixedMask | bit, fixedValues, i + 1);
            std::vector<NameSet> all;
            for (NameSet s : high) {
                s.insert(RandomTree::eventName(x));
                all.push_back(s);
            }
            for (NameSet s : low) {
                s.insert(QChar(0x00AC) + RandomTree::eventName(x));
                all.push_back(s);
            }
            std::sort(all.begin(), all.end(),
                      [](const NameSet &a, const NameSet &b) { return a.size() < b.size(); });
            NameFamily result;
            for (const NameSet &s : all) {
                const bool covered =
                    std::any_of(result.begin(), result.end(), [&](const NameSet &kept) {
                        return std::includes(s.begin(), s.end(), kept.begin(), kept.end());
                    });
                if (!covered)
                    result.insert(s);
            }
            return result;
        }
        return NameFamily{}; // unreachable: a non-constant function depends on some variable
    };
    return collect(0, 0, 0);
}
