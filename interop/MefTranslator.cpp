#include "interop/MefTranslator.h"

#include "interop/CcfModels.h"
#include "interop/MefError.h"
#include "interop/MefReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace {

// Events of one group's expansion at most; beyond it the expansion is refused.
constexpr double kMaxCcfEvents = 100000;

class Builder
{
public:
    Builder(std::unique_ptr<MefModel> model, const MefOptions &options) : m_options(options)
    {
        m_problems = model->problems;
        m_quantities =
            std::make_shared<MefQuantities>(std::move(model), options.missionTime, m_problems);
        const MefModel &m = m_quantities->model();
        for (const MefGate &gate : m.gates)
            m_keys.insert(MefNames::key(gate));
        for (const MefBasicEvent &event : m.basicEvents)
            m_keys.insert(MefNames::key(event));
        for (const MefHouseEvent &event : m.houseEvents)
            m_keys.insert(MefNames::key(event));
        for (const MefGate &gate : m.gates)
            if (!gate.broken)
                collectGateReferences(gate, gate.formula);
        for (const MefGate &gate : m.gates)
            if (!gate.broken)
                checkAcyclic(gate);
    }

    MefTranslation build()
    {
        const MefModel &model = m_quantities->model();
        if (m_problems.isEmpty())
            m_top = findTop(model, m_options.top);
        if (!m_problems.isEmpty())
            fail();
        emitGate(*m_top);
        if (!m_problems.isEmpty())
            fail();
        MefTranslation translation;
        translation.document = QJsonDocument(QJsonObject{{QStringLiteral("nodes"), m_nodes},
                                                         {QStringLiteral("edges"), m_edges}})
                                   .toJson(QJsonDocument::Compact);
        translation.top = MefNames::key(*m_top);
        translation.gates = m_gateCount;
        translation.basicEvents = m_basicEventCount;
        translation.houseEvents = m_houseEventCount;
        translation.ccfGroups = int(m_expandedGroups.size());
        translation.faultTrees = model.faultTrees;
        translation.ccfEvents = m_ccfEvents;
        translation.quantities = m_quantities;
        return translation;
    }

    MefValidation validate()
    {
        const MefModel &model = m_quantities->model();
        if (!m_options.top.isEmpty() && !m_quantities->names().gate(m_options.top))
            m_problems << QStringLiteral("--top %1: the model has no gate of that name")
                              .arg(m_options.top);
        for (const MefParameter &parameter : model.parameters)
            if (!parameter.broken)
                guard([&] { m_quantities->pointValue(parameter.expression); });
        for (std::size_t g = 0; g < model.ccfGroups.size(); ++g)
            if (!model.ccfGroups[g].broken)
                guard([&] { m_quantities->groupProbabilities(int(g)); });
        for (const MefBasicEvent &event : model.basicEvents)
            if (!event.broken)
                basicEventProbability(event);
        MefValidation validation;
        m_problems.removeDuplicates();
        validation.problems = m_problems;
        validation.gates = int(model.gates.size());
        validation.basicEvents = int(model.basicEvents.size());
        validation.houseEvents = int(model.houseEvents.size());
        validation.ccfGroups = int(model.ccfGroups.size());
        validation.parameters = int(model.parameters.size());
        validation.faultTrees = model.faultTrees;
        return validation;
    }

private:
    [[noreturn]] void fail()
    {
        m_problems.removeDuplicates();
        throw MefError(m_problems);
    }

    // Runs check(), keeping the problem it raises.
    template <class Check> bool guard(Check check)
    {
        try {
            check();
            return true;
        } catch (const MefError &error) {
            m_problems << error.problems();
            return false;
        }
    }

    // Resolves every reference of a gate's formula (which reports the undefined ones) and
    // notes the gates it uses.
    void collectGateReferences(const MefGate &gate, const MefFormula &formula)
    {
        if (formula.isReference()) {
            guard([&] {
                const MefNames::Event event = m_quantities->names().event(formula);
                if (event.kind == MefNames::Kind::Gate) {
                    const auto *child = static_cast<const MefGate *>(event.definition);
                    m_children[&gate].append(child);
                    m_referenced.insert(child);
                }
            });
            return;
        }
        for (const MefFormula &arg : formula.args)
            collectGateReferences(gate, arg);
    }

    // Reports every cycle once.
    void checkAcyclic(const MefGate &gate)
    {
        if (m_finished.contains(&gate))
            return;
        if (const qsizetype at = m_path.indexOf(&gate); at >= 0) {
            QStringList chain;
            for (qsizetype i = at; i < m_path.size(); ++i)
                chain << MefNames::key(*m_path[i]);
            chain << MefNames::key(gate);
            QStringList members = chain.mid(1);
            members.sort();
            if (!m_cycles.contains(members.join(QLatin1Char('\n')))) {
                m_cycles.insert(members.join(QLatin1Char('\n')));
                m_problems << QStringLiteral("%1: gate \"%2\" depends on itself: %3")
                                  .arg(gate.where.text(), MefNames::key(gate),
                                       chain.join(QLatin1String(" -> ")));
            }
            return;
        }
        m_path.append(&gate);
        for (const MefGate *child : m_children.value(&gate))
            if (!child->broken)
                checkAcyclic(*child);
        m_path.removeLast();
        m_finished.insert(&gate);
    }

    const MefGate *findTop(const MefModel &model, const QString &wanted)
    {
        if (!wanted.isEmpty()) {
            const MefGate *gate = m_quantities->names().gate(wanted);
            if (!gate)
                m_problems
                    << QStringLiteral("--top %1: the model has no gate of that name").arg(wanted);
            return gate;
        }
        QList<const MefGate *> candidates;
        for (const MefGate &gate : model.gates)
            if (!m_referenced.contains(&gate))
                candidates.append(&gate);
        if (candidates.isEmpty()) {
            m_problems << QStringLiteral("the model defines no gate");
            return nullptr;
        }
        if (candidates.size() > 1) {
            QStringList names;
            for (const MefGate *gate : candidates)
                names << MefNames::key(*gate);
            m_problems << QStringLiteral("several gates are referenced by no other gate, so "
                                         "the top event is ambiguous: %1; choose one with "
                                         "--top NAME")
                              .arg(names.join(QLatin1String(", ")));
            return nullptr;
        }
        return candidates.front();
    }

    // The point value of a basic event, checked; NaN after a problem.
    double basicEventProbability(const MefBasicEvent &event)
    {
        const QString key = MefNames::key(event);
        if (event.ccfGroup < 0 && !event.expression) {
            m_problems << QStringLiteral("%1: basic event \"%2\" has no probability")
                              .arg(event.where.text(), key);
            return qQNaN();
        }
        const int index = m_quantities->addBasicEvent(key, event);
        double probability = qQNaN();
        if (!guard([&] { probability = m_quantities->pointValue(index); }))
            return qQNaN();
        if (!(probability >= 0 && probability <= 1)) {
            m_problems << QStringLiteral("%1: basic event \"%2\" has probability %3, outside "
                                         "[0, 1]")
                              .arg(event.where.text(), key)
                              .arg(probability, 0, 'g', 17);
            return qQNaN();
        }
        return probability;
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
            ++m_houseEventCount;
            const bool state = static_cast<const MefHouseEvent &>(definition).state;
            addNode(id, state ? QStringLiteral("and-gate") : QStringLiteral("or-gate"),
                    definition.label);
            return id;
        }
        const auto &basic = static_cast<const MefBasicEvent &>(definition);
        ++m_basicEventCount;
        if (basic.ccfGroup >= 0 && m_options.ccf) {
            emitCcfMember(basic, id);
            return id;
        }
        const double probability = basicEventProbability(basic);
        addNode(id, QStringLiteral("basic-event"), basic.label, {},
                {{QStringLiteral("unavailability"), std::isnan(probability) ? 0.0 : probability}});
        return id;
    }

    // A member of an expanded group: an or-gate over the group's events of the sets that
    // hold it.
    void emitCcfMember(const MefBasicEvent &member, const QString &id)
    {
        const int group = member.ccfGroup;
        if (!expandGroup(group))
            return;
        addNode(id, QStringLiteral("or-gate"), member.label);
        const Expansion &expansion = m_expandedGroups.value(group);
        const MefModel &model = m_quantities->model();
        const int position = int(std::find(model.ccfGroups[std::size_t(group)].members.begin(),
                                           model.ccfGroups[std::size_t(group)].members.end(),
                                           int(&member - model.basicEvents.data())) -
                                 model.ccfGroups[std::size_t(group)].members.begin());
        for (const Expansion::Set &set : expansion.sets) {
            if (!set.members.contains(position))
                continue;
            if (!m_emitted.contains(set.name)) {
                m_emitted.insert(set.name);
                addNode(set.name, QStringLiteral("basic-event"), {}, {},
                        {{QStringLiteral("unavailability"), set.probability}});
            }
            addEdge(id, set.name);
        }
    }

    struct Expansion
    {
        struct Set
        {
            QString name;
            QList<int> members; // positions in the group
            double probability;
        };
        QList<Set> sets;
    };

    // The group's events, each set of each order of its model in lexicographic order of
    // the members' positions; false after a problem.
    bool expandGroup(int group)
    {
        if (m_expandedGroups.contains(group))
            return true;
        if (m_failedGroups.contains(group))
            return false;
        const MefCcfGroup &definition = m_quantities->model().ccfGroups[std::size_t(group)];
        const int n = int(definition.members.size());
        std::vector<double> q;
        if (!guard([&] { q = m_quantities->groupProbabilities(group); })) {
            m_failedGroups.insert(group);
            return false;
        }
        QString problem;
        const std::vector<int> levels = ccf_models::levels(definition, n, problem);
        const std::vector<int> orders =
            ccf_models::orders(definition.model, n, levels.empty() ? 1 : levels.back());
        double count = 0;
        for (int k : orders)
            count += std::round(std::tgamma(n + 1) / std::tgamma(k + 1) / std::tgamma(n - k + 1));
        if (count > kMaxCcfEvents) {
            m_problems << QStringLiteral("%1: common-cause group \"%2\" expands into %3 events, "
                                         "more than %4")
                              .arg(definition.where.text(), definition.key())
                              .arg(count)
                              .arg(kMaxCcfEvents);
            m_failedGroups.insert(group);
            return false;
        }
        const MefModel &model = m_quantities->model();
        QStringList memberNames;
        for (int index : definition.members)
            memberNames << MefNames::key(model.basicEvents[std::size_t(index)]);
        Expansion expansion;
        for (int k : orders) {
            std::vector<int> set(static_cast<std::size_t>(k), 0);
            for (int i = 0; i < k; ++i)
                set[std::size_t(i)] = i;
            for (;;) {
                Expansion::Set entry;
                QStringList names;
                for (int position : set) {
                    entry.members << position;
                    names << memberNames[position];
                }
                entry.name =
                    eventName(QLatin1Char('[') + names.join(QLatin1Char(' ')) + QLatin1Char(']'));
                entry.probability = q[std::size_t(k)];
                const int index = m_quantities->addCcfEvent(entry.name, group, k);
                Q_UNUSED(index);
                m_ccfEvents.insert(entry.name,
                                   OpenPsaReportData::CcfEvent{definition.key(), k, n, names});
                expansion.sets << entry;
                // The next set of k positions in lexicographic order.
                int i = k - 1;
                while (i >= 0 && set[std::size_t(i)] == n - k + i)
                    --i;
                if (i < 0)
                    break;
                ++set[std::size_t(i)];
                for (int j = i + 1; j < k; ++j)
                    set[std::size_t(j)] = set[std::size_t(j - 1)] + 1;
            }
        }
        m_expandedGroups.insert(group, expansion);
        return true;
    }

    // A name for a new event, distinct from every name of the model and of earlier ones.
    QString eventName(const QString &wanted)
    {
        QString name = wanted;
        for (int i = 1;
             m_keys.contains(name) || m_emitted.contains(name) || m_ccfEvents.contains(name); ++i)
            name = wanted + QLatin1Char('#') + QString::number(i);
        return name;
    }

    // Gives the node `id` the function of `formula`.
    void emitFormula(const MefFormula &formula, const QString &id, const QString &label)
    {
        const QString &tag = formula.tag;
        if (formula.isReference()) {
            addNode(id, QStringLiteral("or-gate"), label);
            addEdge(id, emitEvent(m_quantities->names().event(formula)));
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
        // A helper's id starts with its owner's, so it sorts after it, and it carries the
        // owner's event name: the answer lists the owner's probability under that name.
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
            addNode(negation, QStringLiteral("not-gate"), {}, {}, {}, id);
            addEdge(id, negation);
            addEdge(negation, emitArgument(formula.args[0], id));
            addEdge(id, emitArgument(formula.args[1], id));
            return;
        }
        Q_ASSERT(!type.isEmpty()); // the reader accepts no other connective
        QJsonObject extra;
        if (tag == QLatin1String("atleast"))
            extra.insert(QStringLiteral("k"), formula.min);
        addNode(target, type, target == id ? label : QString(), extra, {}, id);
        for (const MefFormula &arg : formula.args)
            addEdge(target, emitArgument(arg, id));
    }

    QString emitArgument(const MefFormula &arg, const QString &owner)
    {
        if (arg.isReference())
            return emitEvent(m_quantities->names().event(arg));
        const QString id = anonymousId(owner);
        emitFormula(arg, id, {});
        return id;
    }

    // A node id for a nested formula or a helper of the gate `owner`, distinct from every
    // event key, and starting with the owner's id.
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
                 const QJsonObject &extra = {}, const QJsonObject &values = {},
                 const QString &eventSn = {})
    {
        const QString sn = eventSn.isEmpty() ? id : eventSn;
        QJsonObject data{{QStringLiteral("eventSn"), sn},
                         {QStringLiteral("eventDescription"), label.isEmpty() ? sn : label}};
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

    MefOptions m_options;
    QStringList m_problems;
    std::shared_ptr<MefQuantities> m_quantities;
    QHash<const MefGate *, QList<const MefGate *>> m_children;
    QSet<const MefGate *> m_referenced;
    QSet<const MefGate *> m_finished;
    QList<const MefGate *> m_path;
    QSet<QString> m_cycles;
    const MefGate *m_top = nullptr;

    QSet<QString> m_keys; // of every event definition
    QSet<QString> m_emitted;
    QJsonArray m_nodes;
    QJsonArray m_edges;
    int m_anonymous = 0;
    int m_gateCount = 0;
    int m_basicEventCount = 0;
    int m_houseEventCount = 0;
    QHash<int, Expansion> m_expandedGroups;
    QSet<int> m_failedGroups;
    QHash<QString, OpenPsaReportData::CcfEvent> m_ccfEvents;
};

std::unique_ptr<MefModel> readModel(const QList<MefInput> &inputs)
{
    auto model = std::make_unique<MefModel>();
    for (const MefInput &input : inputs)
        MefReader::read(input.content, input.fileName, *model);
    return model;
}

} // namespace

MefTranslation MefTranslator::translate(const QList<MefInput> &inputs, const MefOptions &options)
{
    return Builder(readModel(inputs), options).build();
}

MefValidation MefTranslator::validate(const QList<MefInput> &inputs, const MefOptions &options)
{
    return Builder(readModel(inputs), options).validate();
}
