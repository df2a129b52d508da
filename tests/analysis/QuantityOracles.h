// Oracles for the probability and importance tests: small random fault trees with their own
// evaluator (every assignment of the events enumerated), and the plain Shannon recursion
// (fresh memo, cofactors, first matching entry of the variable table) whose doubles the
// analyzer's cached evaluation must reproduce bit for bit.
#pragma once

#include "analysis/FaultTreeAnalyzer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace oracle {

// A gate's child: a gate index (>= 0) or the event ~child (< 0).
struct RandomFaultTree
{
    struct Event
    {
        QString sn;
        double p;
        bool twin; // listed a second time under another id with the same eventSn
    };
    struct Gate
    {
        QString kind;
        int k;
        std::vector<int> children;
    };
    std::vector<Event> events;
    std::vector<Gate> gates; // gate 0 is the top; children of gate i are gates above i

    static QString gateId(int gate) { return QStringLiteral("G%1").arg(gate); }

    static RandomFaultTree generate(QRandomGenerator &rng, bool coherent, double low, double high,
                                    int maxEvents = 7, int maxGates = 6)
    {
        RandomFaultTree tree;
        const int eventCount = rng.bounded(2, maxEvents + 1);
        for (int i = 0; i < eventCount; ++i)
            tree.events.push_back({QStringLiteral("E%1").arg(i),
                                   low + (high - low) * rng.generateDouble(), rng.bounded(4) == 0});
        const QStringList kinds =
            coherent ? QStringList{"and-gate", "or-gate", "vote-gate"}
                     : QStringList{"and-gate", "or-gate", "vote-gate", "xor-gate", "not-gate"};
        const int gateCount = rng.bounded(1, maxGates + 1);
        tree.gates.resize(std::size_t(gateCount));
        for (int g = 0; g < gateCount; ++g) {
            Gate &gate = tree.gates[std::size_t(g)];
            gate.kind = kinds.at(int(rng.bounded(kinds.size())));
            const int childCount = gate.kind == QLatin1String("not-gate")
                                       ? (rng.bounded(8) == 0 ? 2 : 1)
                                       : int(rng.bounded(1, 5));
            for (int c = 0; c < childCount; ++c) {
                if (g + 1 < gateCount && rng.bounded(5) < 2)
                    gate.children.push_back(int(rng.bounded(g + 1, gateCount)));
                else
                    gate.children.push_back(~int(rng.bounded(eventCount)));
            }
            gate.k = int(rng.bounded(-1, childCount + 2));
        }
        tree.adoptOrphanGates(rng);
        return tree;
    }

    // Every gate but the top needs a parent, or the document would have several tops: a gate
    // without one becomes the child of a random earlier gate.
    void adoptOrphanGates(QRandomGenerator &rng)
    {
        for (int g = 1; g < int(gates.size()); ++g) {
            bool hasParent = false;
            for (int parent = 0; parent < g; ++parent)
                for (int child : gates[std::size_t(parent)].children)
                    hasParent = hasParent || child == g;
            if (!hasParent)
                gates[std::size_t(rng.bounded(g))].children.push_back(g);
        }
    }

    QString document(QRandomGenerator &rng) const
    {
        QJsonArray nodes;
        QJsonArray edges;
        auto eventNode = [](const Event &event, const QString &id) {
            return QJsonObject{{"id", id},
                               {"type", "basic-event"},
                               {"data", QJsonObject{{"eventSn", event.sn},
                                                    {"eventDescription", "about " + event.sn},
                                                    {"unavailability", event.p}}}};
        };
        for (const Event &event : events) {
            nodes.append(eventNode(event, event.sn));
            if (event.twin)
                nodes.append(eventNode(event, event.sn + "~twin"));
        }
        for (std::size_t g = 0; g < gates.size(); ++g) {
            const Gate &gate = gates[g];
            nodes.append(QJsonObject{
                {"id", gateId(int(g))}, {"type", gate.kind}, {"data", QJsonObject{{"k", gate.k}}}});
            for (int child : gate.children) {
                QString target;
                if (child >= 0) {
                    target = gateId(child);
                } else {
                    const Event &event = events[std::size_t(~child)];
                    target = event.twin && rng.bounded(2) ? event.sn + "~twin" : event.sn;
                }
                edges.append(QJsonObject{{"source", gateId(int(g))}, {"target", target}});
            }
        }
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edges}}).toJson());
    }

    // Bit i of `assignment`: event i occurs.
    bool value(int gate, quint32 assignment) const
    {
        const Gate &g = gates[std::size_t(gate)];
        int count = 0;
        for (int child : g.children)
            count += (child >= 0 ? value(child, assignment) : (assignment >> ~child) & 1u) ? 1 : 0;
        const int n = int(g.children.size());
        if (g.kind == QLatin1String("and-gate"))
            return count == n;
        if (g.kind == QLatin1String("or-gate"))
            return count > 0;
        if (g.kind == QLatin1String("xor-gate"))
            return count % 2 == 1;
        if (g.kind == QLatin1String("not-gate"))
            return n == 1 && count == 0;
        return count >= g.k; // vote-gate; k <= 0 holds always, k > n never
    }

    quint32 assignments() const { return 1u << events.size(); }

    // Weight of an assignment, leaving out the events in `skipMask`.
    double weight(quint32 assignment, quint32 skipMask = 0) const
    {
        double w = 1.0;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (!((skipMask >> i) & 1u))
                w *= ((assignment >> i) & 1u) ? events[i].p : 1.0 - events[i].p;
        return w;
    }

    // Events that some gate below the top refers to.
    quint32 usedEvents(int gate = 0) const
    {
        quint32 mask = 0;
        for (int child : gates[std::size_t(gate)].children)
            mask |= child >= 0 ? usedEvents(child) : (1u << ~child);
        return mask;
    }
};

// Sum of weight × value over all assignments; `scale` receives the sum of |weight| that
// bounds the rounding error of either side.
inline double enumeratedProbability(const RandomFaultTree &tree, int gate, double *scale)
{
    double sum = 0.0;
    double magnitude = 0.0;
    for (quint32 a = 0; a < tree.assignments(); ++a) {
        const double w = tree.weight(a);
        magnitude += std::fabs(w);
        if (tree.value(gate, a))
            sum += w;
    }
    if (scale)
        *scale = magnitude;
    return sum;
}

inline bool close(double actual, double expected, double scale)
{
    return std::fabs(actual - expected) <= 1e-12 * (1.0 + scale);
}

inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The Shannon recursion as plainly as it can be written: a memo of its own, cofactors by the
// variable found with a scan of the variable table in map order. `tables` is the analyzer or
// its encoder, either of which holds a run's variable and event tables.
template <class Tables>
double plainProbability(const Tables &tables, const qdd::Bdd &f,
                        std::map<std::uintptr_t, double> &memo, bool half)
{
    const auto known = memo.find(f.getNode());
    if (known != memo.end())
        return known->second;
    if (f.isOne())
        return 1.0;
    if (f.isZero())
        return 0.0;
    qdd::Bdd x;
    double p = 0.0;
    for (const auto &entry : tables.eventVariables()) {
        if (entry.second.topVar() == f.topVar()) {
            x = entry.second;
            p = tables.eventRecords().value(QString::fromStdString(entry.first)).probability;
            break;
        }
    }
    const double p1 = plainProbability(tables, f.cofactor(x), memo, half);
    const double p0 = plainProbability(tables, f.cofactor(!x), memo, half);
    const double result = half ? (p0 * 0.5) + (p1 * 0.5) : ((1.0 - p) * p0) + (p1 * p);
    memo.emplace(f.getNode(), result);
    return result;
}

template <class Tables>
double plainProbability(const Tables &tables, const qdd::Bdd &f, bool half = false)
{
    std::map<std::uintptr_t, double> memo;
    return plainProbability(tables, f, memo, half);
}

// eventSn -> importance of one result list, and its eventSn sequence.
inline std::map<QString, double> importanceByEvent(const QVariantList &list)
{
    std::map<QString, double> values;
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        values[entry.value("eventSn").toString()] = entry.value("importance").toDouble();
    }
    return values;
}

inline QStringList eventSequence(const QVariantList &list, const QString &key = "eventSn")
{
    QStringList sequence;
    for (const QVariant &item : list)
        sequence << item.toMap().value(key).toString();
    return sequence;
}

// Descending by importance; equal values in byte order of the UTF-8 eventSn.
inline bool orderedAsSpecified(const QVariantList &list)
{
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QVariantMap a = list.at(i - 1).toMap();
        const QVariantMap b = list.at(i).toMap();
        const double va = a.value("importance").toDouble();
        const double vb = b.value("importance").toDouble();
        if (va < vb)
            return false;
        if (va == vb && a.value("eventSn").toString().toStdString() >=
                            b.value("eventSn").toString().toStdString())
            return false;
    }
    return true;
}

} // namespace oracle
