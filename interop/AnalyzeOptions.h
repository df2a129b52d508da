// The command line of quorvane-analyze, parsed apart from running it:
//   quorvane-analyze [--path-sets] [--format mef|json] [--top NAME] [--mission-time HOURS]
//                    [--output REPORT.xml] FILE...
// Several FILEs are the parts of one Open-PSA model; "-" reads standard input.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct AnalyzeOptions
{
    enum class Format
    {
        Detect,
        Json,
        Mef
    };

    bool pathSets = false;
    Format format = Format::Detect;
    QString top;
    std::optional<double> missionTime;
    QString output;
    QStringList files;
};

// Parses the arguments after the program name. Returns an empty text on success, or why
// the command line is wrong.
QString parseAnalyzeArguments(const QStringList &arguments, AnalyzeOptions &options);

// The format of an input read whole: an Open-PSA model starts with '<' (after white space
// and a byte-order mark), anything else is taken for the editor's JSON.
AnalyzeOptions::Format detectFormat(const QByteArray &content);

extern const char kAnalyzeUsage[];
