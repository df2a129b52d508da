// Validation of a written report against the Open-PSA report schema (the RELAX NG grammar
// that SCRAM's Debian package ships) with xmllint, a validator of its own. The tests skip
// where either is missing.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryFile>

#include <QTest>

namespace report_schema {

inline const QString kSchema = QStringLiteral("/usr/share/scram/report.rng");

inline bool available()
{
    return QFile::exists(kSchema) && !QStandardPaths::findExecutable("xmllint").isEmpty();
}

// Empty when the file is a valid report, else what xmllint says.
inline QString problems(const QString &path)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {"--noout", "--relaxng", kSchema, path});
    if (!xmllint.waitForFinished(60000))
        return QStringLiteral("xmllint did not finish");
    if (xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0)
        return {};
    return QString::fromUtf8(xmllint.readAllStandardError()).left(2000);
}

inline QString textProblems(const QByteArray &text)
{
    QTemporaryFile file;
    if (!file.open() || file.write(text) != text.size() || !file.flush())
        return QStringLiteral("cannot write a temporary file");
    return problems(file.fileName());
}

} // namespace report_schema

#define QVERIFY_VALID_REPORT_FILE(path)                                                            \
    do {                                                                                           \
        if (!report_schema::available())                                                           \
            QSKIP("xmllint or the Open-PSA report schema (package scram) is not installed");       \
        const QString problems_ = report_schema::problems(path);                                   \
        QVERIFY2(problems_.isEmpty(), qPrintable(problems_));                                      \
    } while (false)

#define QVERIFY_VALID_REPORT(text)                                                                 \
    do {                                                                                           \
        if (!report_schema::available())                                                           \
            QSKIP("xmllint or the Open-PSA report schema (package scram) is not installed");       \
        const QString problems_ = report_schema::textProblems(text);                               \
        QVERIFY2(problems_.isEmpty(), qPrintable(problems_));                                      \
    } while (false)
