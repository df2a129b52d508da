#include "interop/MefNames.h"

#include "interop/MefError.h"

#include <optional>

namespace {

const MefDefinition &definitionOf(const MefNames::Event &event)
{
    return *event.definition;
}
const MefDefinition &definitionOf(const MefParameter *parameter)
{
    return *parameter;
}

QString kindName(MefNames::Kind kind)
{
    switch (kind) {
    case MefNames::Kind::Gate:
        return QStringLiteral("gate");
    case MefNames::Kind::BasicEvent:
        return QStringLiteral("basic event");
    case MefNames::Kind::HouseEvent:
        return QStringLiteral("house event");
    }
    return {};
}

} // namespace

MefNames::MefNames(const MefModel &model, QStringList &problems)
{
    // Definitions in reading order, so that a clash names the later one; the members of a
    // common-cause group come after the group's other basic events were read, but are
    // listed with all basic events.
    for (const MefGate &gate : model.gates)
        add(m_events, gate, Event{Kind::Gate, &gate}, QStringLiteral("event"), problems);
    for (const MefBasicEvent &event : model.basicEvents)
        add(m_events, event, Event{Kind::BasicEvent, &event}, QStringLiteral("event"), problems);
    for (const MefHouseEvent &event : model.houseEvents)
        add(m_events, event, Event{Kind::HouseEvent, &event}, QStringLiteral("event"), problems);
    for (const MefParameter &parameter : model.parameters)
        add(m_parameters, parameter, &parameter, QStringLiteral("parameter"), problems);
}

template <typename Value>
void MefNames::add(Table<Value> &table, const MefDefinition &definition, const Value &value,
                   const QString &what, QStringList &problems)
{
    const auto clash = [&](const Value &first) {
        const MefDefinition &earlier = definitionOf(first);
        problems << QStringLiteral("%1: %2 \"%3\" is defined twice (first at %4)")
                        .arg(definition.where.text(), what, key(definition), earlier.where.text());
    };
    const QString path = definition.path();
    if (const auto found = table.byPath.constFind(path); found != table.byPath.cend())
        return clash(*found);
    if (definition.isPublic) {
        const auto found = table.byPublicName.constFind(definition.name);
        if (found != table.byPublicName.cend())
            return clash(*found);
        table.byPublicName.insert(definition.name, value);
    }
    table.byPath.insert(path, value);
}

template <typename Value>
const Value *MefNames::find(const Table<Value> &table, const QString &name,
                            const QString &containerPath)
{
    if (!containerPath.isEmpty()) {
        const auto found = table.byPath.constFind(containerPath + QLatin1Char('.') + name);
        if (found != table.byPath.cend())
            return &*found;
    }
    if (const auto found = table.byPublicName.constFind(name); found != table.byPublicName.cend())
        return &*found;
    if (const auto found = table.byPath.constFind(name); found != table.byPath.cend())
        return &*found;
    return nullptr;
}

MefNames::Event MefNames::event(const MefFormula &reference) const
{
    const Event *found = find(m_events, reference.name, reference.containerPath);
    std::optional<Kind> wanted;
    if (reference.tag == QLatin1String("gate"))
        wanted = Kind::Gate;
    else if (reference.tag == QLatin1String("basic-event"))
        wanted = Kind::BasicEvent;
    else if (reference.tag == QLatin1String("house-event"))
        wanted = Kind::HouseEvent;
    if (!found)
        throw MefError(QStringLiteral("%1: <%2 name=\"%3\">: no %4 of that name is defined")
                           .arg(reference.where.text(), reference.tag, reference.name,
                                wanted ? kindName(*wanted) : QStringLiteral("event")));
    if (wanted && found->kind != *wanted)
        throw MefError(QStringLiteral("%1: <%2 name=\"%3\">: \"%3\" is a %4 (defined at %5)")
                           .arg(reference.where.text(), reference.tag, reference.name,
                                kindName(found->kind), found->definition->where.text()));
    return *found;
}

const MefParameter &MefNames::parameter(const MefExpression &reference) const
{
    const MefParameter *const *found = find(m_parameters, reference.value, reference.containerPath);
    if (!found)
        throw MefError(QStringLiteral("%1: <parameter name=\"%2\">: no parameter of that name "
                                      "is defined")
                           .arg(reference.where.text(), reference.value));
    return **found;
}

const MefGate *MefNames::gate(const QString &name) const
{
    const Event *found = find(m_events, name, QString());
    if (!found || found->kind != Kind::Gate)
        return nullptr;
    return static_cast<const MefGate *>(found->definition);
}

QString MefNames::key(const MefDefinition &definition)
{
    return definition.key();
}
