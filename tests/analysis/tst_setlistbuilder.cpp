// The set list built from a family: every variable stays a literal of its own, with its
// event and polarity, even when two literals share a text; the list order is that of the
// joined texts.
#include "analysis/CompactSetList.h"
#include "analysis/SetListBuilder.h"

#include "kernel/Manager.h"
#include "kernel/Zdd.h"

#include <QtTest>

#include <set>
#include <vector>

namespace {

using VarSets = std::vector<std::vector<unsigned>>;
using EventSets = QList<QList<qint32>>;

qdd::Zdd familyOf(qdd::Manager &m, const VarSets &sets)
{
    qdd::Zdd family = m.zddEmpty();
    for (std::vector<unsigned> set : sets) {
        std::sort(set.begin(), set.end());
        qdd::Zdd chain = m.zddBase();
        for (auto v = set.rbegin(); v != set.rend(); ++v)
            chain = m.zddNode(*v, m.zddEmpty(), chain);
        family = family | chain;
    }
    return family;
}

} // namespace

class tst_SetListBuilder : public QObject
{
    Q_OBJECT

private slots:
    void sharedTexts_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<qint32>>("positiveEvents"); // empty: variable v is event v
        QTest::addColumn<VarSets>("sets");
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<EventSets>("events"); // of each listed set's literals

        const QString t = QStringLiteral("t"), y = QStringLiteral("y");
        QTest::newRow("plain names")
            << QStringList{t, y} << QList<qint32>{} << VarSets{{0, 1}, {1}}
            << QVariantList{QStringList{t, y}, QStringList{y}} << EventSets{{0, 1}, {1}};
        // "t" comes before "t,y" although the lone set's literal has the higher rank.
        QTest::newRow("shared text, shorter joined text first")
            << QStringList{t, t, y} << QList<qint32>{} << VarSets{{0, 2}, {1}}
            << QVariantList{QStringList{t}, QStringList{t, y}} << EventSets{{1}, {0, 2}};
        QTest::newRow("shared text in one set")
            << QStringList{t, t} << QList<qint32>{} << VarSets{{0, 1}}
            << QVariantList{QStringList{t, t}} << EventSets{{0, 1}};

        // Implicant literals of events "A" and "¬A": variables 2e and 2e + 1 are the positive
        // and negated literals of event e. {A, event ¬A} and {negated A}.
        const QString a = QStringLiteral("A"), notA = QStringLiteral("¬A");
        QTest::newRow("event named like a negation")
            << QStringList{a, notA, notA, QStringLiteral("¬¬A")} << QList<qint32>{0, -1, 1, -1}
            << VarSets{{0, 2}, {1}} << QVariantList{QStringList{a, notA}, QStringList{notA}}
            << EventSets{{0, 1}, {-1}};
    }

    void sharedTexts()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<qint32>, positiveEvents);
        QFETCH(VarSets, sets);
        QFETCH(QVariantList, list);
        QFETCH(EventSets, events);

        qdd::Manager manager;
        const qdd::Zdd family = familyOf(manager, sets);
        const std::shared_ptr<SetStream> built =
            SetListBuilder(std::vector<QString>(names.begin(), names.end()),
                           std::vector<qint32>(positiveEvents.begin(), positiveEvents.end()))
                .build(family, SIZE_MAX);
        const SetStream &stream = *built;
        QCOMPARE(CompactSetList(built).toVariantList(), list);

        QCOMPARE(qsizetype(stream.setCount()), list.size());
        EventSets streamEvents;
        SetStream::Reader reader(stream);
        for (qsizetype s = 0; reader.next(); ++s) {
            QList<qint32> set;
            QStringList texts;
            for (std::size_t k = 0; k < reader.size(); ++k) {
                set.append(stream.events[reader.ids()[k]]);
                texts.append(stream.literals[reader.ids()[k]]);
            }
            streamEvents.append(set);
            QCOMPARE(texts, list.at(s).toStringList());
        }
        QCOMPARE(streamEvents, events);
    }

    // Random families sorted in parts of a few sets each, the empty set among them or not,
    // against the sets sorted as joined texts; names out of variable order, and some that
    // need the joined comparison (a name that is another's prefix followed by a digit).
    void sortedInParts_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("prefixNames");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed << (seed % 4 == 0);
    }

    void sortedInParts()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, prefixNames);
        QRandomGenerator random(seed);
        const unsigned variables = 6 + random.bounded(10u);
        std::vector<QString> names;
        for (unsigned v = 0; v < variables; ++v)
            names.push_back(prefixNames && v % 3 == 0
                                ? QStringLiteral("e%1").arg(v / 3)
                                : QStringLiteral("%1x%2").arg(QChar(char16_t('z' - v)))
                                      .arg(random.bounded(100u)));
        VarSets sets;
        const int count = 20 + int(random.bounded(300u));
        for (int i = 0; i < count; ++i) {
            std::vector<unsigned> set;
            for (unsigned v = 0; v < variables; ++v)
                if (random.bounded(3u) == 0)
                    set.push_back(v);
            sets.push_back(set);
        }
        if (seed % 2)
            sets.push_back({});
        qdd::Manager manager;
        const qdd::Zdd family = familyOf(manager, sets);

        QList<QStringList> expected;
        std::set<std::vector<unsigned>> distinct;
        for (std::vector<unsigned> set : sets) {
            std::sort(set.begin(), set.end());
            if (!distinct.insert(set).second)
                continue;
            QStringList texts;
            for (unsigned v : set)
                texts << names[v];
            texts.sort();
            expected << texts;
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const QStringList &a, const QStringList &b) {
                             return a.join(QLatin1Char(',')) < b.join(QLatin1Char(','));
                         });
        QVariantList list;
        for (const QStringList &set : expected)
            list.append(set);

        for (std::uint64_t partBytes : {std::uint64_t(1), std::uint64_t(200), std::uint64_t(1) << 30}) {
            SetListBuilder builder(names);
            builder.setPartBytes(partBytes);
            const std::shared_ptr<SetStream> built = builder.build(family, SIZE_MAX);
            QCOMPARE(CompactSetList(built).toVariantList(), list);
            QCOMPARE(built->literalCount(), family.literalCount());
        }
    }
};

QTEST_GUILESS_MAIN(tst_SetListBuilder)
#include "tst_setlistbuilder.moc"
