// The command line of quorvane-analyze, parsed apart from running it (kAnalyzeUsage shows it
// whole). Long options that take a value accept it as the next argument or after "=";
// -l takes it as the next argument or attached (-l6). Several FILEs are the parts of one
// Open-PSA model; "-" reads standard input. --help and --version answer alone, whatever
// else the line holds.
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
    enum class Progress
    {
        Auto, // on when standard error is a terminal
        On,
        Off
    };

    bool help = false;
    bool version = false;
    bool pathSets = false;
    Format format = Format::Detect;
    QString top;
    std::optional<double> missionTime;
    // Truncation of the cut sets or implicants: at most this many literals a product, and
    // no product less probable than the cut-off.
    std::optional<int> limitOrder;
    std::optional<double> cutOff;
    // The quantities without the list of cut sets or implicants.
    bool noCutSets = false;
    QString output;
    bool reportOnly = false; // the report alone, no JSON on standard output
    Progress progress = Progress::Auto;

    // Open-PSA models: expand the common-cause groups into their events (without it each
    // member keeps the group's total probability); read and check the model only.
    bool ccf = false;
    bool validate = false;
    // Written into the report: the true prime implicants of a non-coherent top instead of
    // the answer's implicants; a Monte Carlo analysis over the deviates; the probability at
    // each time step up to the mission time, and the safety integrity levels of that curve.
    bool primeImplicants = false;
    bool uncertainty = false;
    std::optional<int> trials;    // default 1000
    std::optional<int> quantiles; // default 20
    std::optional<int> bins;      // default 20
    std::optional<quint64> seed;  // default 0
    std::optional<double> timeStep;
    bool sil = false;
    QStringList files;
};

// Parses the arguments after the program name. Returns an empty text on success, or why
// the command line is wrong.
QString parseAnalyzeArguments(const QStringList &arguments, AnalyzeOptions &options);

// The first option given that only an Open-PSA model can take ("--ccf", ...), empty if none.
QString openPsaOnly(const AnalyzeOptions &options);

// The format of an input read whole: an Open-PSA model starts with '<' (after white space
// and a byte-order mark), anything else is taken for the editor's JSON.
AnalyzeOptions::Format detectFormat(const QByteArray &content);

// The short usage, written with the reason of a refused command line.
extern const char kAnalyzeUsage[];
// --help: the usage and what every option does.
extern const char kAnalyzeHelp[];
