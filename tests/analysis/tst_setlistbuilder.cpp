// The set list built from a family: every variable stays a literal of its own, with its
// event and polarity, even when two literals share a text; the list order is that of the
// joined texts.
#include "analysis/CompactSetList.h"
#include "analysis/SetListBuilder.h"

#include "kernel/Manager.h"
#include "kernel/Zdd.h"

#include <QtTest>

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
        const std::shared_ptr<SetTable> built =
            SetListBuilder(std::vector<QString>(names.begin(), names.end()),
                           std::vector<qint32>(positiveEvents.begin(), positiveEvents.end()))
                .build(family, SIZE_MAX);
        const SetTable &table = *built;
        QCOMPARE(CompactSetList(built).toVariantList(), list);

        QCOMPARE(qsizetype(table.setCount()), list.size());
        EventSets tableEvents;
        for (std::size_t s = 0; s < table.setCount(); ++s) {
            QList<qint32> set;
            QStringList texts;
            for (quint32 k = table.offsets[s]; k < table.offsets[s + 1]; ++k) {
                set.append(table.events[table.ids[k]]);
                texts.append(table.literals[table.ids[k]]);
            }
            tableEvents.append(set);
            QCOMPARE(texts, list.at(qsizetype(s)).toStringList());
        }
        QCOMPARE(tableEvents, events);
    }
};

QTEST_GUILESS_MAIN(tst_SetListBuilder)
#include "tst_setlistbuilder.moc"
