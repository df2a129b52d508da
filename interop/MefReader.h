// Reads Open-PSA model files into a MefModel. Only the parts the analysis can represent are
// accepted: fault trees and components with gates, basic events, house events and
// parameters, and model-data. Any other element, formula or expression is refused with a
// MefError naming it, its file and its line; nothing is dropped silently. Labels and
// attributes are annotations and are kept (labels) or skipped (attributes).
#pragma once

#include "interop/MefModel.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

class MefReader
{
public:
    // Adds the definitions of one document to the model; fileName is used in messages.
    // Throws MefError.
    static void read(const QByteArray &content, const QString &fileName, MefModel &model);

private:
    MefReader(QXmlStreamReader &xml, const QString &fileName, MefModel &model);

    void readDocument();
    void readContainer(const QString &path, bool isPublic);
    void readModelData();
    void readDefinitionHeader(MefDefinition &definition, const QString &containerPath,
                              bool containerPublic);
    template <class Read>
    void readSoleChild(MefDefinition &definition, const char *kind, const char *what, bool required,
                       Read read);
    void readGate(const QString &containerPath, bool containerPublic);
    void readBasicEvent(const QString &containerPath, bool containerPublic);
    void readHouseEvent(const QString &containerPath, bool containerPublic);
    void readParameter(const QString &containerPath, bool containerPublic);
    MefFormula readFormula(const QString &containerPath);
    MefExpression readExpression(const QString &containerPath);
    bool readAnnotation(MefDefinition *definition);
    bool nextChild();

    MefLocation here() const;
    QString requiredAttribute(const QString &attribute) const;
    bool readBool(const QString &text) const;
    [[noreturn]] void fail(const QString &message) const;
    [[noreturn]] void refuse(const QString &what) const;

    QXmlStreamReader &m_xml;
    QString m_fileName;
    MefModel &m_model;
};
