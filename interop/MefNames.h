// The names of a MefModel: which definition a reference means. Every definition is known by
// its path; public ones also by their bare name, which must be unique among the public
// definitions of its kind group (events share one group, parameters have their own). A
// reference written inside a container is looked up first relative to that container, then
// as a public name, then as a full path.
#pragma once

#include "interop/MefModel.h"

#include <QHash>
#include <QString>
#include <QStringList>

class MefNames
{
public:
    enum class Kind
    {
        Gate,
        BasicEvent,
        HouseEvent
    };
    struct Event
    {
        Kind kind;
        const MefDefinition *definition;
    };

    // Adds a problem to `problems` for each name defined twice; the first definition
    // keeps the name.
    MefNames(const MefModel &model, QStringList &problems);

    // Throws MefError naming the reference when nothing, or something of another kind, has
    // that name.
    Event event(const MefFormula &reference) const;
    const MefParameter &parameter(const MefExpression &reference) const;

    // A gate named by its path or public name, for the command line; nullptr if none.
    const MefGate *gate(const QString &name) const;

    // The text that stands for a definition in the analysis: the name of a public one, the
    // path of a private one.
    static QString key(const MefDefinition &definition);

private:
    template <typename Value> struct Table
    {
        QHash<QString, Value> byPath;
        QHash<QString, Value> byPublicName;
    };
    template <typename Value>
    static void add(Table<Value> &table, const MefDefinition &definition, const Value &value,
                    const QString &what, QStringList &problems);
    template <typename Value>
    static const Value *find(const Table<Value> &table, const QString &name,
                             const QString &containerPath);

    Table<Event> m_events;
    Table<const MefParameter *> m_parameters;
};
