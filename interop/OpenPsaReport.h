// Writes an Open-PSA report from what an analysis found, gathered in OpenPsaReportData:
// the top event's sum of products (minimal cut sets, implicants or prime implicants, with
// each product's probability and contribution), the top-event probability, and as asked
// the probability curve over time, the safety integrity levels, the importance table and
// the uncertainty measure, in that order. Only writing is decided here: what the values
// are is the business of whoever fills the data (ReportBuilder).
// The importance factors of every row follow Open-PSA's definitions over P(top | e) and
// P(top | not e): MIF = P(top | e) - P(top | not e), CIF = p MIF / P(top),
// DIF = p P(top | e) / P(top), RAW = P(top | e) / P(top), RRW = P(top) / P(top | not e),
// infinite where P(top | not e) is 0. A top that cannot occur has an empty table.
// Names go through xml_names::encode, so the report is valid whatever the events are
// called; a warning in the information layer says how to read them back when one needed it.
// Numbers have six significant digits.
#pragma once

#include "analysis/SetStream.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

struct OpenPsaReportData
{
    struct CcfEvent
    {
        QString group;
        int order = 0;
        int groupSize = 0;
        QStringList members;
    };
    struct Event
    {
        QString name;
        double probability = 0;
        double whenTrue = 0;  // P(top | e)
        double whenFalse = 0; // P(top | not e)
        int occurrence = 0;   // products that hold e or not e
        std::optional<CcfEvent> ccf;
    };
    struct Literal
    {
        int event; // index into events
        bool negated;
    };
    struct Product
    {
        std::vector<Literal> literals;
        double probability = 0;
    };
    struct Bin
    {
        double value = 0;
        double lower = 0;
        double upper = 0;
    };
    struct Uncertainty
    {
        int trials = 0;
        quint64 seed = 0;
        double mean = 0;
        double standardDeviation = 0;
        double confidenceLower = 0; // 95 % range of the mean
        double confidenceUpper = 0;
        double errorFactor = 0; // 95th percentile over the median
        std::vector<Bin> quantiles;
        std::vector<Bin> histogram;
    };
    struct Point
    {
        double time;
        double probability;
    };
    struct Sil
    {
        double pfdAverage = 0;
        double pfhAverage = 0;
        std::vector<Bin> pfdBands; // fraction of the time in each band
        std::vector<Bin> pfhBands;
    };

    QString software;
    QString version;
    QString time; // when the report was made, ISO 8601
    std::optional<double> missionTime;
    int gates = 0;
    int basicEvents = 0;
    int houseEvents = 0;
    int ccfGroups = 0;
    int faultTrees = 1;
    QStringList warnings;

    enum class ProductKind
    {
        MinimalCutSets,
        Implicants,
        PrimeImplicants
    };
    ProductKind productKind = ProductKind::MinimalCutSets;
    QString top;
    double topProbability = 0;
    std::vector<Event> events; // the rows of the importance table
    std::vector<Product> products;
    // The products read set by set from the answer's set stream instead (products then
    // stays empty), so that a list of millions is never copied: each literal id's event and
    // polarity; a product's probability is that of its literals multiplied in the set's order.
    struct ProductTable
    {
        std::shared_ptr<const SetStream> sets;
        std::vector<Literal> literals;
    };
    std::optional<ProductTable> productTable;
    // The truncation the products were found under.
    std::optional<int> limitOrder;
    std::optional<double> cutOff;
    // Products the analysis counted but did not list, by number of literals from 1, and
    // why; the importance table then has the events the products hold. Counts are exact
    // below 2^53.
    struct Unlisted
    {
        double count = 0;
        std::vector<double> distribution;
        QString reason;
    };
    std::optional<Unlisted> unlisted;
    // Over the listed products: the sum of their probabilities, 1 - the product of their
    // complements.
    std::optional<double> rareEvent;
    std::optional<double> minCutUpperBound;
    std::optional<double> timeStep;
    std::vector<Point> curve;
    std::optional<Sil> sil;
    std::optional<Uncertainty> uncertainty;
};

class OpenPsaReport
{
public:
    // Returns false when the device refused the text.
    static bool write(const OpenPsaReportData &data, QIODevice &device);
};
