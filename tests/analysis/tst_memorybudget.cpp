// The analysis memory budget: the build setting against the machine's figures, the
// process limits as the operating system reports them, and counts in log lines.
#include "analysis/BudgetShare.h"
#include "analysis/MemoryBudget.h"
#include "analysis/ProbabilityMemo.h"
#include "kernel/Manager.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using memory_budget::MachineMemory;

namespace {
constexpr quint64 MiB = quint64(1) << 20;
constexpr quint64 GiB = quint64(1) << 30;
} // namespace

class tst_MemoryBudget : public QObject
{
    Q_OBJECT

private slots:
    void heldMemoryCountsAgainstTheBudget();
    void budget_data()
    {
        QTest::addColumn<quint64>("settingMb");
        QTest::addColumn<quint64>("physical");
        QTest::addColumn<quint64>("addressSpace");
        QTest::addColumn<quint64>("data");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("physical only")
            << quint64(0) << 24 * GiB << quint64(0) << quint64(0) << 18 * GiB;
        QTest::newRow("address space smaller")
            << quint64(0) << 24 * GiB << 4 * GiB << quint64(0) << 2 * GiB;
        QTest::newRow("data limit smallest")
            << quint64(0) << 24 * GiB << 8 * GiB << 2 * GiB << 1 * GiB;
        QTest::newRow("limit above physical")
            << quint64(0) << 16 * GiB << 64 * GiB << quint64(0) << 12 * GiB;
        QTest::newRow("odd byte counts round down")
            << quint64(0) << quint64(1001) << quint64(0) << quint64(0) << quint64(750);
        QTest::newRow("odd limit rounds down")
            << quint64(0) << 24 * GiB << quint64(0) << quint64(1001) << quint64(500);
        QTest::newRow("nothing known")
            << quint64(0) << quint64(0) << quint64(0) << quint64(0) << 8 * GiB;
        QTest::newRow("setting overrides the machine")
            << quint64(512) << 24 * GiB << 4 * GiB << 2 * GiB << 512 * MiB;
        QTest::newRow("setting larger than the machine")
            << quint64(65536) << 24 * GiB << quint64(0) << quint64(0) << 64 * GiB;
        QTest::newRow("setting that overflows saturates")
            << std::numeric_limits<quint64>::max() << quint64(0) << quint64(0) << quint64(0)
            << quint64(std::numeric_limits<std::size_t>::max());
    }

    void budget()
    {
        QFETCH(quint64, settingMb);
        QFETCH(quint64, physical);
        QFETCH(quint64, addressSpace);
        QFETCH(quint64, data);
        QFETCH(quint64, expected);
        MachineMemory machine;
        machine.physical = physical;
        machine.addressSpaceLimit = addressSpace;
        machine.dataLimit = data;
        QCOMPARE(quint64(memory_budget::budgetFrom(settingMb, machine)), expected);
    }

    void machineFigures()
    {
        const MachineMemory machine = memory_budget::machineMemory();
        QVERIFY(machine.physical > 0);
        QVERIFY(memory_budget::defaultBudget() > 0);
#ifndef _WIN32
        // A data limit set on the process is seen and bounds the default budget (a soft
        // limit far above what this test uses, restored afterwards).
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_DATA, &saved), 0);
        const rlim_t wanted = 64 * GiB;
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < wanted)
            QSKIP("hard data limit below the test's value");
        rlimit lowered = saved;
        lowered.rlim_cur = wanted;
        QCOMPARE(setrlimit(RLIMIT_DATA, &lowered), 0);
        const MachineMemory limited = memory_budget::machineMemory();
        QCOMPARE(setrlimit(RLIMIT_DATA, &saved), 0);
        QCOMPARE(limited.dataLimit, std::uint64_t(wanted));
        QVERIFY(memory_budget::budgetFrom(0, limited) <= 32 * GiB);
#endif
    }

    void counts_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0";
        QTest::newRow("32580630") << quint64(32580630) << "32580630";
        QTest::newRow("largest exact")
            << std::numeric_limits<quint64>::max() - 1 << "18446744073709551614";
        QTest::newRow("saturated") << std::numeric_limits<quint64>::max() << "more than 1.8e19";
    }

    void counts()
    {
        QFETCH(quint64, count);
        QFETCH(QString, text);
        QCOMPARE(memory_budget::countText(count), text);
    }
};

QTEST_GUILESS_MAIN(tst_MemoryBudget)
// A memo's table counts against the budget of its diagrams: it shows in memoryInUse() while
// held, is given back when cleared, and an evaluation whose table does not fit fails.
void tst_MemoryBudget::heldMemoryCountsAgainstTheBudget()
{
    // A disjunction of n variables: n nodes, so n memo entries of 24 bytes or more.
    const unsigned n = 100000;
    auto disjunction = [&](qdd::Manager &manager) {
        manager.addVars(n);
        qdd::Bdd f = manager.bddZero();
        for (unsigned v = n; v-- > 0;)
            f |= manager.bddVar(v);
        return f;
    };
    auto half = [](unsigned, double p0, double p1) { return (p0 + p1) / 2; };

    std::size_t built = 0;
    {
        qdd::Manager roomy;
        const qdd::Bdd f = disjunction(roomy);
        built = roomy.memoryInUse();
        ProbabilityMemo memo;
        QCOMPARE(memo.evaluate(f, 1.0, 0.0, half), 1.0 - std::ldexp(1.0, -int(n)));
        QVERIFY(roomy.memoryInUse() >= built + n * 24);
        memo.clear();
        QCOMPARE(roomy.memoryInUse(), built);
    }

    qdd::Manager tight(built + 128 * 1024);
    const qdd::Bdd f = disjunction(tight);
    const std::size_t before = tight.memoryInUse();
    ProbabilityMemo memo;
    try {
        memo.evaluate(f, 1.0, 0.0, half);
        QFAIL("the memo's table fitted a budget too small for it");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Maximum memory exceeded."));
    }
    QVERIFY(tight.memoryInUse() <= tight.maxMemory());
    memo.clear();
    QCOMPARE(tight.memoryInUse(), before);

    BudgetShare share;
    share.attach(tight);
    share.resize(1024);
    QCOMPARE(tight.memoryInUse(), before + 1024);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, share.resize(tight.maxMemory()));
    QCOMPARE(share.bytes(), std::size_t(1024));
    share.release();
    QCOMPARE(tight.memoryInUse(), before);
}

#include "tst_memorybudget.moc"
