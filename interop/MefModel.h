// An Open-PSA model as read from one or more files, before any name is resolved: the
// definitions in reading order, each with where it was written, its formulas and
// expressions as trees of the elements that spelled them, and the problems met while
// reading. The reader only stores what the analysis can represent; anything else was
// refused while reading and is among the problems. A definition that could not be read
// whole is kept as `broken`, so that its name is known and nothing refers to it in vain.
#pragma once

#include <QString>
#include <QStringList>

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
// `op` is the tag, decoded once by the reader.
struct MefExpression
{
    enum class Op
    {
        Constant, // float, int, bool, pi: `number`
        Parameter,
        MissionTime,
        Neg,
        Abs,
        Exp,
        Log,
        Log10,
        Sqrt,
        Floor,
        Ceil,
        Sin,
        Cos,
        Tan,
        Asin,
        Acos,
        Atan,
        Sinh,
        Cosh,
        Tanh,
        Not,
        Add,
        Sub,
        Mul,
        Div,
        Min,
        Max,
        Mean,
        And,
        Or,
        Pow,
        Mod,
        Eq,
        Df,
        Lt,
        Gt,
        Leq,
        Geq,
        Ite,
        Exponential,
        Glm,
        Weibull,
        PeriodicTest, // 4 or 5 arguments (see MefEvaluator)
        // Deviates: a random quantity in uncertainty analysis, its mean otherwise.
        Uniform,
        Normal,
        LogNormal,
        Gamma,
        Beta,
        Histogram, // args: the lower boundary, then (upper boundary, weight) per bin
    };

    QString tag;
    Op op = Op::Constant;
    double number = 0;     // of a constant
    QString value;         // the "value" of a constant, the "name" of a parameter reference
    QString containerPath; // where a reference was written, for private names
    std::vector<MefExpression> args;
    MefLocation where;

    bool isDeviate() const { return op >= Op::Uniform; }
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
    bool broken = false; // not read whole: its problem is reported, nothing else of it is used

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
    int ccfGroup = -1; // index into MefModel::ccfGroups of the group it is a member of
};

struct MefHouseEvent : MefDefinition
{
    bool state = false;
};

struct MefParameter : MefDefinition
{
    MefExpression expression;
};

// A common-cause group: its members (basic events it defines, listed in basicEvents), the
// total probability of each member and the factors of its model, by level.
struct MefCcfGroup : MefDefinition
{
    enum class Model
    {
        BetaFactor,
        Mgl,
        AlphaFactor,
        PhiFactor
    };
    struct Factor
    {
        int level = 0; // 0: not given, the next one in order
        MefExpression expression;
        MefLocation where;
    };
    Model model = Model::BetaFactor;
    QString modelName;        // as written
    std::vector<int> members; // indices into MefModel::basicEvents
    std::optional<MefExpression> distribution;
    std::vector<Factor> factors;
};

struct MefModel
{
    std::vector<MefGate> gates;
    std::vector<MefBasicEvent> basicEvents;
    std::vector<MefHouseEvent> houseEvents;
    std::vector<MefParameter> parameters;
    std::vector<MefCcfGroup> ccfGroups;
    int faultTrees = 0;
    QStringList problems; // "file:line: what", in reading order
};
