#include "interop/MefReader.h"

#include "interop/MefError.h"

#include <QHash>
#include <QXmlStreamReader>

#include <utility>

namespace {

struct Arity
{
    int min;
    int max; // -1: any number
};

// Connectives of gate formulas and how many arguments each takes.
const QHash<QString, Arity> &formulaArities()
{
    static const QHash<QString, Arity> arities{
        {QStringLiteral("and"), {1, -1}},     {QStringLiteral("or"), {1, -1}},
        {QStringLiteral("atleast"), {1, -1}}, {QStringLiteral("nand"), {1, -1}},
        {QStringLiteral("nor"), {1, -1}},     {QStringLiteral("xor"), {2, 2}},
        {QStringLiteral("iff"), {2, 2}},      {QStringLiteral("imply"), {2, 2}},
        {QStringLiteral("not"), {1, 1}},      {QStringLiteral("null"), {1, 1}},
    };
    return arities;
}

// Expression elements with arguments, and how many each takes. Constants and references
// are read apart.
const QHash<QString, Arity> &expressionArities()
{
    static const QHash<QString, Arity> arities = [] {
        QHash<QString, Arity> table;
        for (const char *name :
             {"neg", "abs", "exp", "log", "log10", "sqrt", "floor", "ceil", "sin", "cos", "tan",
              "asin", "acos", "atan", "sinh", "cosh", "tanh", "not"})
            table.insert(QLatin1String(name), {1, 1});
        for (const char *name : {"add", "sub", "mul", "div", "min", "max", "mean", "and", "or"})
            table.insert(QLatin1String(name), {1, -1});
        for (const char *name : {"pow", "mod", "eq", "df", "lt", "gt", "leq", "geq"})
            table.insert(QLatin1String(name), {2, 2});
        table.insert(QStringLiteral("ite"), {3, 3});
        table.insert(QStringLiteral("exponential"), {2, 2});
        table.insert(QStringLiteral("GLM"), {4, 4});
        table.insert(QStringLiteral("Weibull"), {4, 4});
        table.insert(QStringLiteral("uniform-deviate"), {2, 2});
        table.insert(QStringLiteral("normal-deviate"), {2, 2});
        table.insert(QStringLiteral("lognormal-deviate"), {2, 3});
        table.insert(QStringLiteral("gamma-deviate"), {2, 2});
        table.insert(QStringLiteral("beta-deviate"), {2, 2});
        return table;
    }();
    return arities;
}

QString argumentCount(const Arity &arity)
{
    if (arity.max == arity.min)
        return QString::number(arity.min);
    if (arity.max < 0)
        return QStringLiteral("at least %1").arg(arity.min);
    return QStringLiteral("%1 to %2").arg(arity.min).arg(arity.max);
}

// Formulas and expressions alike: a connective with too few or too many arguments.
void checkArgumentCount(const MefLocation &where, const QString &tag, const Arity &arity, int count)
{
    if (count < arity.min || (arity.max >= 0 && count > arity.max))
        throw MefError(QStringLiteral("%1: <%2> takes %3 arguments, not %4")
                           .arg(where.text(), tag, argumentCount(arity))
                           .arg(count));
}

} // namespace

void MefReader::read(const QByteArray &content, const QString &fileName, MefModel &model)
{
    QXmlStreamReader xml(content);
    MefReader reader(xml, fileName, model);
    reader.readDocument();
}

MefReader::MefReader(QXmlStreamReader &xml, const QString &fileName, MefModel &model)
    : m_xml(xml), m_fileName(fileName), m_model(model)
{
}

void MefReader::readDocument()
{
    if (!m_xml.readNextStartElement())
        fail(m_xml.hasError() ? m_xml.errorString()
                              : QStringLiteral("no <opsa-mef> element in the document"));
    if (m_xml.name() != QLatin1String("opsa-mef"))
        fail(QStringLiteral("expected <opsa-mef>, found <%1>").arg(m_xml.name()));
    while (nextChild()) {
        const auto name = m_xml.name();
        if (name == QLatin1String("define-fault-tree")) {
            const QString treeName = requiredAttribute(QStringLiteral("name"));
            ++m_model.faultTrees;
            readContainer(treeName, true);
        } else if (name == QLatin1String("model-data")) {
            readModelData();
        } else if (!readAnnotation(nullptr)) {
            refuse(QStringLiteral("element"));
        }
    }
    if (m_xml.hasError())
        fail(m_xml.errorString());
}

// The children of a fault tree or component. A container's role is the default of what it
// holds.
void MefReader::readContainer(const QString &path, bool isPublic)
{
    while (nextChild()) {
        const auto name = m_xml.name();
        if (name == QLatin1String("define-gate"))
            readGate(path, isPublic);
        else if (name == QLatin1String("define-basic-event"))
            readBasicEvent(path, isPublic);
        else if (name == QLatin1String("define-house-event"))
            readHouseEvent(path, isPublic);
        else if (name == QLatin1String("define-parameter"))
            readParameter(path, isPublic);
        else if (name == QLatin1String("define-component")) {
            MefDefinition component;
            readDefinitionHeader(component, path, isPublic);
            readContainer(component.path(), component.isPublic);
        } else if (!readAnnotation(nullptr))
            refuse(QStringLiteral("element"));
    }
}

void MefReader::readModelData()
{
    while (nextChild()) {
        const auto name = m_xml.name();
        if (name == QLatin1String("define-basic-event"))
            readBasicEvent(QString(), true);
        else if (name == QLatin1String("define-house-event"))
            readHouseEvent(QString(), true);
        else if (name == QLatin1String("define-parameter"))
            readParameter(QString(), true);
        else if (!readAnnotation(nullptr))
            refuse(QStringLiteral("element"));
    }
}

void MefReader::readDefinitionHeader(MefDefinition &definition, const QString &containerPath,
                                     bool containerPublic)
{
    definition.where = here();
    definition.name = requiredAttribute(QStringLiteral("name"));
    definition.containerPath = containerPath;
    const QString role = m_xml.attributes().value(QLatin1String("role")).toString();
    if (role.isEmpty())
        definition.isPublic = containerPublic;
    else if (role == QLatin1String("public") || role == QLatin1String("private"))
        definition.isPublic = role == QLatin1String("public");
    else
        fail(QStringLiteral("<%1 name=\"%2\">: role must be public or private, not \"%3\"")
                 .arg(m_xml.name(), definition.name, role));
}

// A definition's one child beside its annotations, read by read(); kind and what name the
// definition and the child in messages.
template <class Read>
void MefReader::readSoleChild(MefDefinition &definition, const char *kind, const char *what,
                              bool required, Read read)
{
    bool found = false;
    while (nextChild()) {
        if (readAnnotation(&definition))
            continue;
        if (found)
            fail(QStringLiteral("%1 \"%2\" has more than one %3")
                     .arg(QLatin1String(kind), definition.name, QLatin1String(what)));
        read();
        found = true;
    }
    if (required && !found)
        throw MefError(QStringLiteral("%1: %2 \"%3\" has no %4")
                           .arg(definition.where.text(), QLatin1String(kind), definition.name,
                                QLatin1String(what)));
}

void MefReader::readGate(const QString &containerPath, bool containerPublic)
{
    MefGate gate;
    readDefinitionHeader(gate, containerPath, containerPublic);
    readSoleChild(gate, "gate", "formula", true,
                  [&] { gate.formula = readFormula(containerPath); });
    m_model.gates.push_back(std::move(gate));
}

void MefReader::readBasicEvent(const QString &containerPath, bool containerPublic)
{
    MefBasicEvent event;
    readDefinitionHeader(event, containerPath, containerPublic);
    readSoleChild(event, "basic event", "expression", false,
                  [&] { event.expression = readExpression(containerPath); });
    m_model.basicEvents.push_back(std::move(event));
}

void MefReader::readHouseEvent(const QString &containerPath, bool containerPublic)
{
    MefHouseEvent event;
    readDefinitionHeader(event, containerPath, containerPublic);
    bool hasState = false;
    while (nextChild()) {
        if (readAnnotation(&event))
            continue;
        if (m_xml.name() != QLatin1String("constant"))
            refuse(QStringLiteral("house event state"));
        if (hasState)
            fail(QStringLiteral("house event \"%1\" has more than one state").arg(event.name));
        event.state = readBool(requiredAttribute(QStringLiteral("value")));
        hasState = true;
        m_xml.skipCurrentElement();
    }
    m_model.houseEvents.push_back(std::move(event));
}

void MefReader::readParameter(const QString &containerPath, bool containerPublic)
{
    MefParameter parameter;
    readDefinitionHeader(parameter, containerPath, containerPublic);
    readSoleChild(parameter, "parameter", "expression", true,
                  [&] { parameter.expression = readExpression(containerPath); });
    m_model.parameters.push_back(std::move(parameter));
}

MefFormula MefReader::readFormula(const QString &containerPath)
{
    MefFormula formula;
    formula.where = here();
    formula.tag = m_xml.name().toString();
    if (formula.isReference()) {
        formula.name = requiredAttribute(QStringLiteral("name"));
        formula.containerPath = containerPath;
        m_xml.skipCurrentElement();
        return formula;
    }
    if (formula.tag == QLatin1String("constant")) {
        formula.constant = readBool(requiredAttribute(QStringLiteral("value")));
        m_xml.skipCurrentElement();
        return formula;
    }
    const auto arity = formulaArities().constFind(formula.tag);
    if (arity == formulaArities().cend())
        refuse(QStringLiteral("formula"));
    if (formula.tag == QLatin1String("atleast")) {
        bool ok = false;
        formula.min = requiredAttribute(QStringLiteral("min")).toInt(&ok);
        if (!ok)
            fail(QStringLiteral("<atleast>: min must be an integer"));
    }
    while (nextChild())
        formula.args.push_back(readFormula(containerPath));
    const int count = int(formula.args.size());
    checkArgumentCount(formula.where, formula.tag, *arity, count);
    if (formula.tag == QLatin1String("atleast") && (formula.min < 1 || formula.min > count))
        throw MefError(QStringLiteral("%1: <atleast min=\"%2\"> needs a min from 1 to the %3 "
                                      "arguments")
                           .arg(formula.where.text())
                           .arg(formula.min)
                           .arg(count));
    return formula;
}

MefExpression MefReader::readExpression(const QString &containerPath)
{
    MefExpression expression;
    expression.where = here();
    expression.tag = m_xml.name().toString();
    const QString &tag = expression.tag;
    if (tag == QLatin1String("float") || tag == QLatin1String("int") ||
        tag == QLatin1String("bool")) {
        expression.value = requiredAttribute(QStringLiteral("value"));
        bool ok = true;
        if (tag == QLatin1String("float"))
            expression.value.toDouble(&ok);
        else if (tag == QLatin1String("int"))
            expression.value.toLongLong(&ok);
        else
            readBool(expression.value);
        if (!ok)
            fail(QStringLiteral("<%1 value=\"%2\"> is not a number").arg(tag, expression.value));
        m_xml.skipCurrentElement();
        return expression;
    }
    if (tag == QLatin1String("parameter")) {
        expression.value = requiredAttribute(QStringLiteral("name"));
        expression.containerPath = containerPath;
        m_xml.skipCurrentElement();
        return expression;
    }
    if (tag == QLatin1String("system-mission-time") || tag == QLatin1String("pi")) {
        m_xml.skipCurrentElement();
        return expression;
    }
    const auto arity = expressionArities().constFind(tag);
    if (arity == expressionArities().cend())
        refuse(QStringLiteral("expression"));
    while (nextChild())
        expression.args.push_back(readExpression(containerPath));
    checkArgumentCount(expression.where, tag, *arity, int(expression.args.size()));
    return expression;
}

// Labels and attributes may appear almost anywhere and carry no meaning for the analysis.
bool MefReader::readAnnotation(MefDefinition *definition)
{
    if (m_xml.name() == QLatin1String("label")) {
        const QString text = m_xml.readElementText(QXmlStreamReader::IncludeChildElements);
        if (definition)
            definition->label = text.simplified();
        return true;
    }
    if (m_xml.name() == QLatin1String("attributes")) {
        m_xml.skipCurrentElement();
        return true;
    }
    return false;
}

// Moves to the next child element of the current one; false at its end tag.
bool MefReader::nextChild()
{
    const bool found = m_xml.readNextStartElement();
    if (m_xml.hasError())
        fail(m_xml.errorString());
    return found;
}

MefLocation MefReader::here() const
{
    return {m_fileName, m_xml.lineNumber()};
}

QString MefReader::requiredAttribute(const QString &attribute) const
{
    const QString value = m_xml.attributes().value(attribute).toString();
    if (value.isEmpty())
        fail(QStringLiteral("<%1> has no %2 attribute").arg(m_xml.name(), attribute));
    return value;
}

bool MefReader::readBool(const QString &text) const
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    fail(QStringLiteral("<%1 value=\"%2\">: the value must be true or false")
             .arg(m_xml.name(), text));
}

void MefReader::fail(const QString &message) const
{
    throw MefError(here().text() + QLatin1String(": ") + message);
}

void MefReader::refuse(const QString &what) const
{
    fail(QStringLiteral("unsupported %1 <%2>: this analysis cannot represent it")
             .arg(what, m_xml.name()));
}
