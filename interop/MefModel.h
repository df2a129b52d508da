// An Open-PSA model as read from one or more files, before any name is resolved: the
// definitions in reading order, each with where it was written, its formulas and
// expressions as trees of the elements that spelled them. The reader only stores what the
// analysis can represent; anything else was refused while reading.
#pragma once

#include <QString>

#include <optional>
#include <vector>

struct MefLocation
{
    QString file;
    qint64 line = 0;

    QString text() const { return file + QLatin1Char(':') + QString::number(line); }
};

// A numeric expression: a constant ("float", "int", "bool", "pi"), a "parameter" or
// "system-mission-time" reference, or an operator, a failure model or a deviate over args.
struct MefExpression
{
    QString tag;
    QString value;         // the "value" of a constant, the "name" of a parameter reference
    QString containerPath; // where a reference was written, for private names
    std::vector<MefExpression> args;
    MefLocation where;
};

// A Boolean formula: a connective ("and", "or", "atleast", "nand", ...) over args, a
// reference ("gate", "basic-event", "house-event", "event") or a "constant".
struct MefFormula
{
    QString tag;
    int min = 0;           // of "atleast"
    bool constant = false; // of "constant"
    QString name;          // of a reference
    QString containerPath; // where a reference was written, for private names
    std::vector<MefFormula> args;
    MefLocation where;

    bool isReference() const
    {
        return tag == QLatin1String("gate") || tag == QLatin1String("basic-event") ||
               tag == QLatin1String("house-event") || tag == QLatin1String("event");
    }
};

// What every definition has. The path of a definition is its container's path and its
// name joined by '.'; a definition in model-data has no container.
struct MefDefinition
{
    QString name;
    QString containerPath;
    bool isPublic = true;
    QString label;
    MefLocation where;

    QString path() const
    {
        return containerPath.isEmpty() ? name : containerPath + QLatin1Char('.') + name;
    }
    // What stands for the definition in the analysis and in messages: the name of a public
    // one, the path of a private one.
    QString key() const { return isPublic ? name : path(); }
};

struct MefGate : MefDefinition
{
    MefFormula formula;
};

struct MefBasicEvent : MefDefinition
{
    std::optional<MefExpression> expression;
};

struct MefHouseEvent : MefDefinition
{
    bool state = false;
};

struct MefParameter : MefDefinition
{
    MefExpression expression;
};

struct MefModel
{
    std::vector<MefGate> gates;
    std::vector<MefBasicEvent> basicEvents;
    std::vector<MefHouseEvent> houseEvents;
    std::vector<MefParameter> parameters;
    int faultTrees = 0;
};
