// Reads Open-PSA model files into a MefModel. Only the parts the analysis can represent are
// accepted: fault trees and components with gates, basic events, house events, parameters
// and common-cause groups, and model-data. Any other element, formula or expression is
// refused, naming it, its file and its line; nothing is dropped silently. Labels and
// attributes are annotations and are kept (labels) or skipped (attributes).
// Problems do not stop the reading: a definition at fault is reported, kept as broken and
// skipped to its end, and the reading goes on with the next one, so that one pass finds
// every problem. Only a document that is no well-formed XML (or no UTF-8 where it claims to
// be, or nests elements more than 512 deep, which no model needs and the reading's recursion
// would pay for in stack) ends the reading of that file, at the line where it goes wrong.
#pragma once

#include "interop/MefModel.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

class MefReader
{
public:
    // Adds the definitions of one document to the model, and its problems to
    // model.problems; fileName is used in messages.
    static void read(const QByteArray &content, const QString &fileName, MefModel &model);

private:
    MefReader(QXmlStreamReader &xml, const QString &fileName, MefModel &model);

    void readDocument();
    void readContainer(const QString &path, bool isPublic);
    void readModelData();
    // Runs read() for the element at hand; a problem inside it is recorded and the rest of
    // the element skipped. False when there was one.
    template <class Read> bool guarded(Read read);
    void readDefinitionHeader(MefDefinition &definition, const QString &containerPath,
                              bool containerPublic);
    template <class Read>
    void readSoleChild(MefDefinition &definition, const char *kind, const char *what, bool required,
                       Read read);
    void readGate(const QString &containerPath, bool containerPublic);
    void readBasicEvent(const QString &containerPath, bool containerPublic);
    void readHouseEvent(const QString &containerPath, bool containerPublic);
    void readParameter(const QString &containerPath, bool containerPublic);
    void readCcfGroup(const QString &containerPath, bool containerPublic);
    MefFormula readFormula(const QString &containerPath);
    MefExpression readExpression(const QString &containerPath);
    bool readAnnotation(MefDefinition *definition);

    // The token walk, which keeps the depth of open elements.
    QXmlStreamReader::TokenType nextToken();
    bool nextChild();   // to the next child element of the current one; false at its end
    void skipElement(); // the current element, from its start tag to its end tag
    QString elementText();

    MefLocation here() const;
    QString requiredAttribute(const QString &attribute) const;
    bool readBool(const QString &text) const;
    [[noreturn]] void fail(const QString &message) const;
    [[noreturn]] void refuse(const QString &what) const;

    QXmlStreamReader &m_xml;
    QString m_fileName;
    MefModel &m_model;
    int m_depth = 0;
};
