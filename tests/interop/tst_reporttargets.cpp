// quorvane-analyze --output into every kind of target, as a user points it: a new file, an
// existing one (also behind a symbolic link, and when the analysis fails), a read-only
// folder, a full file system, /dev/full, a device node and a FIFO of the test's own,
// standard output and a directory; with the exit code, the message and what is left on
// disk. The file systems that fill up or refuse writing are small tmpfs mounts in a mount
// namespace of their own, so nothing of the machine is touched; those rows, and the device
// node, are skipped where the test may not make them (not root, no unshare).
#include "ReportReading.h"
#include "ReportSchema.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A model whose report is some tens of kilobytes: 400 events under an or-gate.
QByteArray largeModel()
{
    QByteArray events, data;
    for (int i = 0; i < 400; ++i) {
        const QByteArray name = "component-with-a-rather-long-name-" + QByteArray::number(i);
        events += "<basic-event name=\"" + name + "\"/>";
        data += "<define-basic-event name=\"" + name +
                "\"><float value=\"0.001\"/>"
                "</define-basic-event>";
    }
    return "<opsa-mef><define-fault-tree name=\"ft\"><define-gate name=\"top\"><or>" + events +
           "</or></define-gate></define-fault-tree><model-data>" + data +
           "</model-data></opsa-mef>\n";
}

const QByteArray kSmallModel =
    "<opsa-mef><define-fault-tree name=\"ft\"><define-gate name=\"top\"><and>"
    "<basic-event name=\"a\"/><basic-event name=\"b\"/></and></define-gate>"
    "</define-fault-tree><model-data><define-basic-event name=\"a\"><float value=\"0.1\"/>"
    "</define-basic-event><define-basic-event name=\"b\"><float value=\"0.2\"/>"
    "</define-basic-event></model-data></opsa-mef>\n";

// Two gates without a parent: the analysis fails.
const QByteArray kFailingDocument =
    R"({"nodes": [{"id": "g1", "type": "or-gate"}, {"id": "g2", "type": "or-gate"}], "edges": []})";

mode_t typeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

mode_t permissionsOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ReportTargets : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_small, m_large, m_failing;

    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return file.fileName();
    }

    // Runs the tool with its report in a tmpfs of `size` mounted on a fresh folder in a mount
    // namespace of its own, holding an old report "r.xml" ("old"), read-only if asked.
    // Standard output holds the tool's exit code, the folder's entries and r.xml.
    ToolRun runOnPrivateMount(const QString &folder, const QString &size, bool readOnly,
                              const QString &model, bool &skipped)
    {
        skipped = false;
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (::geteuid() != 0 || unshare.isEmpty()) {
            skipped = true;
            return {};
        }
        const QString script =
            "mount -t tmpfs -o size=\"$2\" tmpfs \"$1\" || exit 90\n"
            "printf old > \"$1/r.xml\" || exit 91\n"
            "if [ \"$3\" = ro ]; then mount -o remount,ro \"$1\" || exit 92; fi\n"
            "\"$4\" --output \"$1/r.xml\" \"$5\" > /dev/null\n"
            "echo \"exit=$?\"\n"
            "ls -A \"$1\" | tr '\\n' ' '\n"
            "echo\n"
            "cat \"$1/r.xml\"\n";
        const ToolRun run = runProgram(unshare, {"-m", "sh", "-c", script, "sh", folder, size,
                                                 readOnly ? "ro" : "rw",
                                                 QStringLiteral(QUORVANE_ANALYZE_PATH), model});
        // No right to mount here, or no private mount namespace at all (unshare fails before
        // the shell runs, e.g. inside a chroot whose root is no mount point).
        if ((run.exitCode >= 90 && run.exitCode <= 92) ||
            (run.out.isEmpty() && run.err.startsWith("unshare:")))
            skipped = true;
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_small = write("small.xml", kSmallModel);
        m_large = write("large.xml", largeModel());
        m_failing = write("failing.json", kFailingDocument);
        QVERIFY(!m_small.isEmpty() && !m_large.isEmpty() && !m_failing.isEmpty());
    }

    void newFile()
    {
        const QString folder = m_dir.filePath("new");
        QVERIFY(QDir().mkpath(folder));
        const QString report = folder + "/r.xml";
        const ToolRun run = runTool({"--output", report, m_small});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(entries(folder), QStringList{"r.xml"});
        QVERIFY(matchesPrinted(0.02, readReportFile(report).probability));
        QVERIFY_VALID_REPORT_FILE(report);
    }

    // Replaced whole, with its mode kept, also behind a symbolic link, which stays.
    void existingFile_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("file") << false;
        QTest::newRow("through a symbolic link") << true;
    }

    void existingFile()
    {
        QFETCH(bool, throughLink);
        const QString folder = m_dir.filePath(throughLink ? "link" : "existing");
        QVERIFY(QDir().mkpath(folder));
        const QString report = folder + "/r.xml";
        QFile old(report);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QVERIFY(::chmod(QFile::encodeName(report).constData(), 0640) == 0);
        const QString target = throughLink ? folder + "/link.xml" : report;
        if (throughLink)
            QVERIFY(QFile::link("r.xml", target));
        const ToolRun run = runTool({"--output", target, m_small});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(contentOf(report).startsWith("<?xml"));
        QCOMPARE(permissionsOf(report), mode_t(0640));
        const QStringList left =
            throughLink ? QStringList{"link.xml", "r.xml"} : QStringList{"r.xml"};
        QCOMPARE(entries(folder), left);
        if (throughLink)
            QCOMPARE(typeOf(target), mode_t(S_IFLNK));
        QVERIFY_VALID_REPORT_FILE(report);
    }

    // A run that fails leaves the old report as it was and nothing beside it.
    void failedAnalysisKeepsTheOldReport()
    {
        const QString folder = m_dir.filePath("failed");
        QVERIFY(QDir().mkpath(folder));
        const QString report = folder + "/r.xml";
        QFile old(report);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        const ToolRun run = runTool({"--output", report, m_failing});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("Analysis failed: Multiple top events found."),
                 run.err.constData());
        QCOMPARE(contentOf(report), QByteArray("old"));
        QCOMPARE(entries(folder), QStringList{"r.xml"});
    }

    void fileSystems_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full file system") << "8k" << false << "No space left on device";
        QTest::newRow("read-only folder") << "64k" << true << "Read-only file system";
    }

    void fileSystems()
    {
        QFETCH(QString, size);
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        const QString folder = m_dir.filePath(readOnly ? "ro" : "full");
        QVERIFY(QDir().mkpath(folder));
        bool skipped = false;
        const ToolRun run = runOnPrivateMount(folder, size, readOnly, m_large, skipped);
        if (skipped)
            QSKIP("mounting a tmpfs of the test's own needs root and a private mount namespace");
        const QList<QByteArray> lines = run.out.split('\n');
        QVERIFY2(lines.size() >= 3, run.out.constData());
        QCOMPARE(lines[0], QByteArray("exit=1"));
        // Nothing but the old report, unchanged: no temporary file, no half report.
        QCOMPARE(lines[1].trimmed(), QByteArray("r.xml"));
        QCOMPARE(lines[2], QByteArray("old"));
        const QString report = folder + "/r.xml";
        const QString expected = readOnly ? QStringLiteral("quorvane-analyze: cannot write %1: "
                                                           "cannot create a temporary file in "
                                                           "%2: %3\n")
                                                .arg(report, folder, reason)
                                          : QStringLiteral("quorvane-analyze: cannot write %1: "
                                                           "%2\n")
                                                .arg(report, reason);
        QCOMPARE(QString::fromUtf8(run.err), expected);
    }

    // Written straight into, never replaced: the machine's /dev/full refuses the text.
    void devFull()
    {
        if (typeOf("/dev/full") != S_IFCHR)
            QSKIP("no /dev/full");
        const ToolRun run = runTool({"--output", "/dev/full", m_small});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err,
                 QByteArray("quorvane-analyze: cannot write /dev/full: No space left on device\n"));
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(typeOf("/dev/full"), mode_t(S_IFCHR));
    }

    // A null device made here stays a device.
    void deviceNode()
    {
        const QString node = m_dir.filePath("null");
        if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
        const ToolRun run = runTool({"--output", node, m_small});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(typeOf(node), mode_t(S_IFCHR));
        QVERIFY(!run.out.isEmpty()); // the answer still goes to standard output
    }

    void fifo()
    {
        const QString fifo = m_dir.filePath("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // A reader that does not wait for the writer, so that a tool that never opens the FIFO
        // cannot hang the test.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QProcess tool;
        tool.start(QStringLiteral(QUORVANE_ANALYZE_PATH), {"--output", fifo, m_small});
        QVERIFY(tool.waitForStarted(30000));
        QByteArray text;
        QDeadlineTimer deadline(60000);
        auto drain = [&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, qsizetype(n));
        };
        while (!tool.waitForFinished(20) && !deadline.hasExpired())
            drain();
        drain();
        ::close(fd);
        QCOMPARE(tool.state(), QProcess::NotRunning);
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(typeOf(fifo), mode_t(S_IFIFO));
        QVERIFY(matchesPrinted(0.02, readReport(text).probability));
        QVERIFY_VALID_REPORT(text);
    }

    // The report takes the answer's place on standard output.
    void standardOutput()
    {
        const ToolRun run = runTool({"--output", "-", m_small});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        QVERIFY(run.out.startsWith("<?xml"));
        QVERIFY(matchesPrinted(0.02, readReport(run.out).probability));
        QVERIFY_VALID_REPORT(run.out);
    }

    void refusedTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory") << m_dir.path() << "it is a directory";
        QTest::newRow("missing folder") << m_dir.filePath("none/r.xml")
                                        << QStringLiteral("cannot create a temporary file in %1: "
                                                          "No such file or directory")
                                               .arg(m_dir.filePath("none"));
    }

    // Refused before the analysis runs.
    void refusedTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        const ToolRun run = runTool({"--output", target, m_small});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("quorvane-analyze: cannot write %1: %2\n").arg(target, reason));
        QCOMPARE(run.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_ReportTargets)
#include "tst_reporttargets.moc"
