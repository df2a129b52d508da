#include "interop/MefTranslator.h"

#include "interop/MefError.h"
#include "interop/MefEvaluator.h"
#include "interop/MefNames.h"
#include "interop/MefReader.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace {

class Builder
{
public:
    Builder(const MefModel &model, const MefOptions &options)
        : m_names(model), m_evaluator(
                              [this](const MefExpression &reference) -> const MefParameter & {
                                  return m_names.parameter(reference);
                              },
                              options.missionTime)
    {
        for (const MefGate &gate : model.gates)
            m_keys.insert(MefNames::key(gate));
        for (const MefBasicEvent &event : model.basicEvents)
            m_keys.insert(MefNames::key(event));
        for (const MefHouseEvent &event : model.houseEvents)
            m_keys.insert(MefNames::key(event));
        for (const MefGate &gate : model.gates)
            collectGateReferences(gate, gate.formula);
        for (const MefGate &gate : model.gates)
            checkAcyclic(gate);
        m_top = findTop(model, options.top);
    }

    MefTranslation build(int faultTrees)
    {
        emitGate(*m_top);
        MefTranslation translation;
        translation.document = QJsonDocument(QJsonObject{{QStringLiteral("nodes"), m_nodes},
                                                         {QStringLiteral("edges"), m_edges}})
                                   .toJson(QJsonDocument::Compact);
        translation.top = MefNames::key(*m_top);
        translation.gates = m_gateCount;
        translation.basicEvents = m_basicEventCount;
        translation.faultTrees = faultTrees;
        return translation;
    }

private:
    // Resolves every reference of a gate's formula (which reports the undefined ones) and
    // notes the gates it uses.
    void collectGateReferences(const MefGate &gate, const MefFormula &formula)
    {
        if (formula.isReference()) {
            const MefNames::Event event = m_names.event(formula);
            if (event.kind == MefNames::Kind::Gate) {
                const auto *child = static_cast<const MefGate *>(event.definition);
                m_children[&gate].append(child);
                m_referenced.insert(child);
            }
            return;
        }
        for (const MefFormula &arg : formula.args)
            collectGateReferences(gate, arg);
    }

    void checkAcyclic(const MefGate &gate)
    {
        if (m_finished.contains(&gate))
            return;
        if (const qsizetype at = m_path.indexOf(&gate); at >= 0) {
            QStringList chain;
            for (qsizetype i = at; i < m_path.size(); ++i)
                chain << MefNames::key(*m_path[i]);
            chain << MefNames::key(gate);
            throw MefError(QStringLiteral("%1: gate \"%2\" depends on itself: %3")
                               .arg(gate.where.text(), MefNames::key(gate),
                                    chain.join(QLatin1String(" -> "))));
        }
        m_path.append(&gate);
        for (const MefGate *child : m_children.value(&gate))
            checkAcyclic(*child);
        m_path.removeLast();
        m_finished.insert(&gate);
    }

    const MefGate *findTop(const MefModel &model, const QString &wanted) const
    {
        if (!wanted.isEmpty()) {
            const MefGate *gate = m_names.gate(wanted);
            if (!gate)
                throw MefError(
                    QStringLiteral("--top %1: the model has no gate of that name").arg(wanted));
            return gate;
        }
        QList<const MefGate *> candidates;
        for (const MefGate &gate : model.gates)
            if (!m_referenced.contains(&gate))
                candidates.append(&gate);
        if (candidates.isEmpty())
            throw MefError(QStringLiteral("the model defines no gate"));
        if (candidates.size() > 1) {
            QStringList names;
            for (const MefGate *gate : candidates)
                names << MefNames::key(*gate);
            throw MefError(QStringLiteral("several gates are referenced by no other gate, so "
                                          "the top event is ambiguous: %1; choose one with "
                                          "--top NAME")
                               .arg(names.join(QLatin1String(", "))));
        }
        return candidates.front();
    }

    QString emitGate(const MefGate &gate)
    {
        const QString id = MefNames::key(gate);
        if (m_emitted.contains(id))
            return id;
        m_emitted.insert(id);
        ++m_gateCount;
        emitFormula(gate.formula, id, gate.label);
        return id;
    }

    QString emitEvent(const MefNames::Event &event)
    {
        if (event.kind == MefNames::Kind::Gate)
            return emitGate(*static_cast<const MefGate *>(event.definition));
        const MefDefinition &definition = *event.definition;
        const QString id = MefNames::key(definition);
        if (m_emitted.contains(id))
            return id;
        m_emitted.insert(id);
        if (event.kind == MefNames::Kind::HouseEvent) {
            const bool state = static_cast<const MefHouseEvent &>(definition).state;
            addNode(id, state ? QStringLiteral("and-gate") : QStringLiteral("or-gate"),
                    definition.label);
            return id;
        }
        const auto &basic = static_cast<const MefBasicEvent &>(definition);
        if (!basic.expression)
            throw MefError(QStringLiteral("%1: basic event \"%2\" has no probability")
                               .arg(basic.where.text(), id));
        const double probability = m_evaluator.value(*basic.expression);
        if (!(probability >= 0 && probability <= 1))
            throw MefError(QStringLiteral("%1: basic event \"%2\" has probability %3, outside "
                                          "[0, 1]")
                               .arg(basic.where.text(), id)
                               .arg(probability, 0, 'g', 17));
        ++m_basicEventCount;
        addNode(id, QStringLiteral("basic-event"), basic.label, {},
                {{QStringLiteral("unavailability"), probability}});
        return id;
    }

    // Gives the node `id` the function of `formula`.
    void emitFormula(const MefFormula &formula, const QString &id, const QString &label)
    {
        const QString &tag = formula.tag;
        if (formula.isReference()) {
            addNode(id, QStringLiteral("or-gate"), label);
            addEdge(id, emitEvent(m_names.event(formula)));
            return;
        }
        if (tag == QLatin1String("constant")) {
            addNode(id, formula.constant ? QStringLiteral("and-gate") : QStringLiteral("or-gate"),
                    label);
            return;
        }
        static const QHash<QString, QString> plain{
            {QStringLiteral("and"), QStringLiteral("and-gate")},
            {QStringLiteral("or"), QStringLiteral("or-gate")},
            {QStringLiteral("xor"), QStringLiteral("xor-gate")},
            {QStringLiteral("atleast"), QStringLiteral("vote-gate")},
            {QStringLiteral("not"), QStringLiteral("not-gate")},
            {QStringLiteral("null"), QStringLiteral("or-gate")},
        };
        static const QHash<QString, QString> negated{
            {QStringLiteral("nand"), QStringLiteral("and-gate")},
            {QStringLiteral("nor"), QStringLiteral("or-gate")},
            {QStringLiteral("iff"), QStringLiteral("xor-gate")},
        };
        QString target = id;
        QString type = plain.value(tag);
        if (type.isEmpty() && negated.contains(tag)) {
            addNode(id, QStringLiteral("not-gate"), label);
            target = anonymousId(id);
            addEdge(id, target);
            type = negated.value(tag);
        }
        if (tag == QLatin1String("imply")) {
            addNode(id, QStringLiteral("or-gate"), label);
            const QString negation = anonymousId(id);
            addNode(negation, QStringLiteral("not-gate"), {});
            addEdge(id, negation);
            addEdge(negation, emitArgument(formula.args[0], id));
            addEdge(id, emitArgument(formula.args[1], id));
            return;
        }
        Q_ASSERT(!type.isEmpty()); // the reader accepts no other connective
        QJsonObject extra;
        if (tag == QLatin1String("atleast"))
            extra.insert(QStringLiteral("k"), formula.min);
        addNode(target, type, target == id ? label : QString(), extra);
        for (const MefFormula &arg : formula.args)
            addEdge(target, emitArgument(arg, id));
    }

    QString emitArgument(const MefFormula &arg, const QString &owner)
    {
        if (arg.isReference())
            return emitEvent(m_names.event(arg));
        const QString id = anonymousId(owner);
        emitFormula(arg, id, {});
        return id;
    }

    // A node id for a nested formula of the gate `owner`, distinct from every event key.
    QString anonymousId(const QString &owner)
    {
        QString id;
        do
            id = QStringLiteral("%1#%2").arg(owner).arg(++m_anonymous);
        while (m_emitted.contains(id) || m_keys.contains(id));
        m_emitted.insert(id);
        return id;
    }

    void addNode(const QString &id, const QString &type, const QString &label,
                 const QJsonObject &extra = {}, const QJsonObject &values = {})
    {
        QJsonObject data{{QStringLiteral("eventSn"), id},
                         {QStringLiteral("eventDescription"), label.isEmpty() ? id : label}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        for (auto it = values.begin(); it != values.end(); ++it)
            data.insert(it.key(), it.value());
        m_nodes.append(QJsonObject{{QStringLiteral("id"), id},
                                   {QStringLiteral("type"), type},
                                   {QStringLiteral("data"), data}});
    }

    void addEdge(const QString &source, const QString &target)
    {
        m_edges.append(
            QJsonObject{{QStringLiteral("source"), source}, {QStringLiteral("target"), target}});
    }

    MefNames m_names;
    MefEvaluator m_evaluator;
    QHash<const MefGate *, QList<const MefGate *>> m_children;
    QSet<const MefGate *> m_referenced;
    QSet<const MefGate *> m_finished;
    QList<const MefGate *> m_path;
    const MefGate *m_top = nullptr;

    QSet<QString> m_keys; // of every event definition
    QSet<QString> m_emitted;
    QJsonArray m_nodes;
    QJsonArray m_edges;
    int m_anonymous = 0;
    int m_gateCount = 0;
    int m_basicEventCount = 0;
};

} // namespace

MefTranslation MefTranslator::translate(const MefModel &model, const MefOptions &options)
{
    Builder builder(model, options);
    return builder.build(model.faultTrees);
}

MefTranslation MefTranslator::translate(const QList<MefInput> &inputs, const MefOptions &options)
{
    MefModel model;
    for (const MefInput &input : inputs)
        MefReader::read(input.content, input.fileName, model);
    return translate(model, options);
}
