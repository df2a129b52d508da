#include "interop/MefReader.h"

#include "interop/MefError.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <optional>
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

struct Operator
{
    MefExpression::Op op;
    Arity arity;
};

// Expression elements with arguments, their operation and how many arguments each takes.
// Constants, references and histograms are read apart.
const QHash<QString, Operator> &operators()
{
    using Op = MefExpression::Op;
    static const QHash<QString, Operator> table{
        {QStringLiteral("neg"), {Op::Neg, {1, 1}}},
        {QStringLiteral("abs"), {Op::Abs, {1, 1}}},
        {QStringLiteral("exp"), {Op::Exp, {1, 1}}},
        {QStringLiteral("log"), {Op::Log, {1, 1}}},
        {QStringLiteral("log10"), {Op::Log10, {1, 1}}},
        {QStringLiteral("sqrt"), {Op::Sqrt, {1, 1}}},
        {QStringLiteral("floor"), {Op::Floor, {1, 1}}},
        {QStringLiteral("ceil"), {Op::Ceil, {1, 1}}},
        {QStringLiteral("sin"), {Op::Sin, {1, 1}}},
        {QStringLiteral("cos"), {Op::Cos, {1, 1}}},
        {QStringLiteral("tan"), {Op::Tan, {1, 1}}},
        {QStringLiteral("asin"), {Op::Asin, {1, 1}}},
        {QStringLiteral("acos"), {Op::Acos, {1, 1}}},
        {QStringLiteral("atan"), {Op::Atan, {1, 1}}},
        {QStringLiteral("sinh"), {Op::Sinh, {1, 1}}},
        {QStringLiteral("cosh"), {Op::Cosh, {1, 1}}},
        {QStringLiteral("tanh"), {Op::Tanh, {1, 1}}},
        {QStringLiteral("not"), {Op::Not, {1, 1}}},
        {QStringLiteral("add"), {Op::Add, {1, -1}}},
        {QStringLiteral("sub"), {Op::Sub, {1, -1}}},
        {QStringLiteral("mul"), {Op::Mul, {1, -1}}},
        {QStringLiteral("div"), {Op::Div, {1, -1}}},
        {QStringLiteral("min"), {Op::Min, {1, -1}}},
        {QStringLiteral("max"), {Op::Max, {1, -1}}},
        {QStringLiteral("mean"), {Op::Mean, {1, -1}}},
        {QStringLiteral("and"), {Op::And, {1, -1}}},
        {QStringLiteral("or"), {Op::Or, {1, -1}}},
        {QStringLiteral("pow"), {Op::Pow, {2, 2}}},
        {QStringLiteral("mod"), {Op::Mod, {2, 2}}},
        {QStringLiteral("eq"), {Op::Eq, {2, 2}}},
        {QStringLiteral("df"), {Op::Df, {2, 2}}},
        {QStringLiteral("lt"), {Op::Lt, {2, 2}}},
        {QStringLiteral("gt"), {Op::Gt, {2, 2}}},
        {QStringLiteral("leq"), {Op::Leq, {2, 2}}},
        {QStringLiteral("geq"), {Op::Geq, {2, 2}}},
        {QStringLiteral("ite"), {Op::Ite, {3, 3}}},
        {QStringLiteral("exponential"), {Op::Exponential, {2, 2}}},
        {QStringLiteral("GLM"), {Op::Glm, {4, 4}}},
        {QStringLiteral("Weibull"), {Op::Weibull, {4, 4}}},
        {QStringLiteral("periodic-test"), {Op::PeriodicTest, {4, 11}}},
        {QStringLiteral("uniform-deviate"), {Op::Uniform, {2, 2}}},
        {QStringLiteral("normal-deviate"), {Op::Normal, {2, 2}}},
        {QStringLiteral("lognormal-deviate"), {Op::LogNormal, {2, 3}}},
        {QStringLiteral("gamma-deviate"), {Op::Gamma, {2, 2}}},
        {QStringLiteral("beta-deviate"), {Op::Beta, {2, 2}}},
    };
    return table;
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

// The end of the reading of a document: it is no well-formed XML, or nests deeper than any
// model does (which would cost the recursive reading its stack).
struct XmlFailure
{
    QString message;
};

constexpr int kMaxDepth = 512;

// Where the bytes stop being UTF-8, for a document that is UTF-8 (no byte-order mark of
// UTF-16 and no other encoding declared): "line: what", empty if they never do. The XML
// reader would report it at the start of the chunk it decodes, not where it is.
QString invalidUtf8(const QByteArray &content)
{
    if (content.startsWith("\xFE\xFF") || content.startsWith("\xFF\xFE"))
        return {};
    if (content.startsWith("<?xml")) {
        const qsizetype end = content.indexOf("?>");
        static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)"));
        const QRegularExpressionMatch match =
            encoding.match(QString::fromLatin1(content.left(end < 0 ? 0 : end)));
        if (match.hasMatch()) {
            const QString name = match.captured(1).toLower();
            if (name != QLatin1String("utf-8") && name != QLatin1String("utf8"))
                return {};
        }
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.constData());
    const qsizetype size = content.size();
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c == '\n') {
                ++line;
                lineStart = i + 1;
            }
            ++i;
            continue;
        }
        // The lead byte gives the length and the range of the first continuation byte,
        // which rules out overlong forms, surrogates and code points beyond U+10FFFF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = bytes[i + k];
            valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (!valid)
            return QStringLiteral("%1: the text is not UTF-8 (byte 0x%2 at column %3)")
                .arg(line)
                .arg(QString::number(c, 16).toUpper())
                .arg(i - lineStart + 1);
        i += length;
    }
    return {};
}

} // namespace

void MefReader::read(const QByteArray &content, const QString &fileName, MefModel &model)
{
    if (const QString problem = invalidUtf8(content); !problem.isEmpty()) {
        model.problems << fileName + QLatin1Char(':') + problem;
        return;
    }
    QXmlStreamReader xml(content);
    MefReader reader(xml, fileName, model);
    try {
        reader.readDocument();
    } catch (const XmlFailure &failure) {
        model.problems << failure.message;
    } catch (const MefError &error) {
        model.problems << error.problems();
    }
}

MefReader::MefReader(QXmlStreamReader &xml, const QString &fileName, MefModel &model)
    : m_xml(xml), m_fileName(fileName), m_model(model)
{
}

void MefReader::readDocument()
{
    if (!nextChild())
        fail(QStringLiteral("no <opsa-mef> element in the document"));
    if (m_xml.name() != QLatin1String("opsa-mef"))
        fail(QStringLiteral("expected <opsa-mef>, found <%1>").arg(m_xml.name()));
    while (nextChild()) {
        const auto name = m_xml.name();
        if (name == QLatin1String("define-fault-tree")) {
            guarded([&] {
                const QString treeName = requiredAttribute(QStringLiteral("name"));
                ++m_model.faultTrees;
                readContainer(treeName, true);
            });
        } else if (name == QLatin1String("model-data")) {
            readModelData();
        } else if (name == QLatin1String("define-CCF-group")) {
            readCcfGroup(QString(), true);
        } else if (!readAnnotation(nullptr)) {
            guarded([&] { refuse(QStringLiteral("element")); });
        }
    }
    // Whatever follows the root must still be well-formed.
    while (!m_xml.atEnd())
        nextToken();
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
        else if (name == QLatin1String("define-CCF-group"))
            readCcfGroup(path, isPublic);
        else if (name == QLatin1String("define-component"))
            guarded([&] {
                MefDefinition component;
                readDefinitionHeader(component, path, isPublic);
                readContainer(component.path(), component.isPublic);
            });
        else if (!readAnnotation(nullptr))
            guarded([&] { refuse(QStringLiteral("element")); });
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
            guarded([&] { refuse(QStringLiteral("element")); });
    }
}

template <class Read> bool MefReader::guarded(Read read)
{
    const int depth = m_depth;
    try {
        read();
        return true;
    } catch (const MefError &error) {
        m_model.problems << error.problems();
        while (m_depth >= depth)
            nextToken();
        return false;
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
    gate.broken = !guarded([&] {
        readDefinitionHeader(gate, containerPath, containerPublic);
        readSoleChild(gate, "gate", "formula", true,
                      [&] { gate.formula = readFormula(containerPath); });
    });
    if (!gate.name.isEmpty())
        m_model.gates.push_back(std::move(gate));
}

void MefReader::readBasicEvent(const QString &containerPath, bool containerPublic)
{
    MefBasicEvent event;
    event.broken = !guarded([&] {
        readDefinitionHeader(event, containerPath, containerPublic);
        readSoleChild(event, "basic event", "expression", false,
                      [&] { event.expression = readExpression(containerPath); });
    });
    if (!event.name.isEmpty())
        m_model.basicEvents.push_back(std::move(event));
}

void MefReader::readHouseEvent(const QString &containerPath, bool containerPublic)
{
    MefHouseEvent event;
    event.broken = !guarded([&] {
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
            skipElement();
        }
    });
    if (!event.name.isEmpty())
        m_model.houseEvents.push_back(std::move(event));
}

void MefReader::readParameter(const QString &containerPath, bool containerPublic)
{
    MefParameter parameter;
    parameter.broken = !guarded([&] {
        readDefinitionHeader(parameter, containerPath, containerPublic);
        readSoleChild(parameter, "parameter", "expression", true,
                      [&] { parameter.expression = readExpression(containerPath); });
    });
    if (!parameter.name.isEmpty())
        m_model.parameters.push_back(std::move(parameter));
}

// A group defines its members as basic events of its container, with its role.
void MefReader::readCcfGroup(const QString &containerPath, bool containerPublic)
{
    MefCcfGroup group;
    std::vector<MefBasicEvent> members;
    const auto readOne = [&](const char *what) {
        std::optional<MefExpression> expression;
        const MefLocation where = here();
        while (nextChild()) {
            if (expression)
                fail(QStringLiteral("<%1> has more than one expression").arg(QLatin1String(what)));
            expression = readExpression(containerPath);
        }
        if (!expression)
            throw MefError(QStringLiteral("%1: <%2> has no expression")
                               .arg(where.text(), QLatin1String(what)));
        return *expression;
    };
    const auto readFactor = [&] {
        MefCcfGroup::Factor factor;
        factor.where = here();
        const QString level = m_xml.attributes().value(QLatin1String("level")).toString();
        if (!level.isEmpty()) {
            bool ok = false;
            factor.level = level.toInt(&ok);
            if (!ok || factor.level < 1)
                fail(QStringLiteral("<factor level=\"%1\">: the level must be a whole number "
                                    ">= 1")
                         .arg(level));
        }
        factor.expression = readOne("factor");
        group.factors.push_back(std::move(factor));
    };
    group.broken = !guarded([&] {
        readDefinitionHeader(group, containerPath, containerPublic);
        group.modelName = requiredAttribute(QStringLiteral("model"));
        static const QHash<QString, MefCcfGroup::Model> models{
            {QStringLiteral("beta-factor"), MefCcfGroup::Model::BetaFactor},
            {QStringLiteral("MGL"), MefCcfGroup::Model::Mgl},
            {QStringLiteral("alpha-factor"), MefCcfGroup::Model::AlphaFactor},
            {QStringLiteral("phi-factor"), MefCcfGroup::Model::PhiFactor},
        };
        if (!models.contains(group.modelName))
            fail(QStringLiteral("unsupported common-cause model \"%1\": this analysis knows "
                                "beta-factor, MGL, alpha-factor and phi-factor")
                     .arg(group.modelName));
        group.model = models.value(group.modelName);
        bool hasMembers = false, hasFactors = false;
        while (nextChild()) {
            if (readAnnotation(&group))
                continue;
            const auto name = m_xml.name();
            const bool factors =
                name == QLatin1String("factor") || name == QLatin1String("factors");
            if ((name == QLatin1String("members") && hasMembers) || (factors && hasFactors) ||
                (name == QLatin1String("distribution") && group.distribution))
                fail(QStringLiteral("common-cause group \"%1\" has more than one <%2>")
                         .arg(group.name, name));
            if (name == QLatin1String("members")) {
                hasMembers = true;
                while (nextChild()) {
                    if (m_xml.name() != QLatin1String("basic-event"))
                        refuse(QStringLiteral("member"));
                    MefBasicEvent member;
                    member.where = here();
                    member.name = requiredAttribute(QStringLiteral("name"));
                    member.containerPath = containerPath;
                    member.isPublic = group.isPublic;
                    members.push_back(std::move(member));
                    skipElement();
                }
            } else if (name == QLatin1String("distribution")) {
                group.distribution = readOne("distribution");
            } else if (name == QLatin1String("factor")) {
                hasFactors = true;
                readFactor();
            } else if (name == QLatin1String("factors")) {
                hasFactors = true;
                while (nextChild()) {
                    if (m_xml.name() != QLatin1String("factor"))
                        refuse(QStringLiteral("element"));
                    readFactor();
                }
            } else {
                refuse(QStringLiteral("element"));
            }
        }
        const auto missing = [&](const char *what) {
            throw MefError(QStringLiteral("%1: common-cause group \"%2\" has no %3")
                               .arg(group.where.text(), group.name, QLatin1String(what)));
        };
        if (members.size() < 2)
            throw MefError(QStringLiteral("%1: common-cause group \"%2\" needs at least two "
                                          "members")
                               .arg(group.where.text(), group.name));
        if (!group.distribution)
            missing("<distribution>");
        if (group.factors.empty())
            missing("factors");
    });
    if (group.name.isEmpty())
        return;
    const int index = int(m_model.ccfGroups.size());
    for (MefBasicEvent &member : members) {
        member.ccfGroup = index;
        member.broken = group.broken;
        group.members.push_back(int(m_model.basicEvents.size()));
        m_model.basicEvents.push_back(std::move(member));
    }
    m_model.ccfGroups.push_back(std::move(group));
}

MefFormula MefReader::readFormula(const QString &containerPath)
{
    MefFormula formula;
    formula.where = here();
    formula.tag = m_xml.name().toString();
    if (formula.isReference()) {
        formula.name = requiredAttribute(QStringLiteral("name"));
        formula.containerPath = containerPath;
        skipElement();
        return formula;
    }
    if (formula.tag == QLatin1String("constant")) {
        formula.constant = readBool(requiredAttribute(QStringLiteral("value")));
        skipElement();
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
    using Op = MefExpression::Op;
    MefExpression expression;
    expression.where = here();
    expression.tag = m_xml.name().toString();
    const QString &tag = expression.tag;
    if (tag == QLatin1String("float") || tag == QLatin1String("int") ||
        tag == QLatin1String("bool")) {
        expression.op = Op::Constant;
        expression.value = requiredAttribute(QStringLiteral("value"));
        bool ok = true;
        if (tag == QLatin1String("float"))
            expression.number = expression.value.toDouble(&ok);
        else if (tag == QLatin1String("int"))
            expression.number = double(expression.value.toLongLong(&ok));
        else
            expression.number = readBool(expression.value) ? 1 : 0;
        if (!ok)
            fail(QStringLiteral("<%1 value=\"%2\"> is not a number").arg(tag, expression.value));
        skipElement();
        return expression;
    }
    if (tag == QLatin1String("parameter")) {
        expression.op = Op::Parameter;
        expression.value = requiredAttribute(QStringLiteral("name"));
        expression.containerPath = containerPath;
        skipElement();
        return expression;
    }
    if (tag == QLatin1String("system-mission-time") || tag == QLatin1String("pi")) {
        expression.op = tag == QLatin1String("pi") ? Op::Constant : Op::MissionTime;
        expression.number = M_PI;
        skipElement();
        return expression;
    }
    if (tag == QLatin1String("histogram")) {
        // The lower boundary, then each bin's upper boundary and weight.
        expression.op = Op::Histogram;
        if (!nextChild())
            throw MefError(QStringLiteral("%1: <histogram> has no lower boundary")
                               .arg(expression.where.text()));
        expression.args.push_back(readExpression(containerPath));
        while (nextChild()) {
            if (m_xml.name() != QLatin1String("bin"))
                fail(QStringLiteral("<histogram> holds its lower boundary and then <bin> elements, "
                                    "not <%1>")
                         .arg(m_xml.name()));
            const MefLocation bin = here();
            int parts = 0;
            while (nextChild()) {
                expression.args.push_back(readExpression(containerPath));
                ++parts;
            }
            if (parts != 2)
                throw MefError(QStringLiteral("%1: <bin> takes an upper boundary and a weight, "
                                              "not %2 expressions")
                                   .arg(bin.text())
                                   .arg(parts));
        }
        if (expression.args.size() < 3)
            throw MefError(
                QStringLiteral("%1: <histogram> has no <bin>").arg(expression.where.text()));
        return expression;
    }
    const auto found = operators().constFind(tag);
    if (found == operators().cend())
        refuse(QStringLiteral("expression"));
    expression.op = found->op;
    while (nextChild())
        expression.args.push_back(readExpression(containerPath));
    checkArgumentCount(expression.where, tag, found->arity, int(expression.args.size()));
    if (expression.op == Op::PeriodicTest && expression.args.size() == 11)
        throw MefError(QStringLiteral("%1: unsupported expression <periodic-test> of 11 "
                                      "arguments (tests that take time, fail or miss): this "
                                      "analysis cannot represent it")
                           .arg(expression.where.text()));
    if (expression.op == Op::PeriodicTest && expression.args.size() > 5)
        throw MefError(QStringLiteral("%1: <periodic-test> takes 4, 5 or 11 arguments, not %2")
                           .arg(expression.where.text())
                           .arg(expression.args.size()));
    return expression;
}

// Labels and attributes may appear almost anywhere and carry no meaning for the analysis.
bool MefReader::readAnnotation(MefDefinition *definition)
{
    if (m_xml.name() == QLatin1String("label")) {
        const QString text = elementText();
        if (definition)
            definition->label = text.simplified();
        return true;
    }
    if (m_xml.name() == QLatin1String("attributes")) {
        skipElement();
        return true;
    }
    return false;
}

QXmlStreamReader::TokenType MefReader::nextToken()
{
    const QXmlStreamReader::TokenType token = m_xml.readNext();
    if (m_xml.hasError())
        throw XmlFailure{here().text() + QLatin1String(": ") + m_xml.errorString()};
    if (token == QXmlStreamReader::StartElement && ++m_depth > kMaxDepth)
        throw XmlFailure{here().text() +
                         QStringLiteral(": elements nested more than %1 deep").arg(kMaxDepth)};
    if (token == QXmlStreamReader::EndElement)
        --m_depth;
    return token;
}

bool MefReader::nextChild()
{
    for (;;) {
        switch (nextToken()) {
        case QXmlStreamReader::StartElement:
            return true;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
}

void MefReader::skipElement()
{
    const int depth = m_depth;
    while (m_depth >= depth)
        nextToken();
}

QString MefReader::elementText()
{
    QString text;
    const int depth = m_depth;
    while (nextToken(), m_depth >= depth)
        if (m_xml.isCharacters())
            text += m_xml.text();
    return text;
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
