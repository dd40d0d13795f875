// The bridge's data in the local folder: moved there from the roaming folder on the first start
// after an upgrade with nothing that waited lost; and the journal's append, which keeps every
// record whole while several processes append to one file at the same moment.

#include "journal/datafolder.h"
#include "journal/recordappend.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns the marker "(missing)" when the file cannot be opened, so a comparison with expected
// bytes fails instead of matching an empty read.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Parent folders are created first so the tests can lay out nested roaming and local trees.
// QVERIFY here only returns from this helper, so after a failed open the calling test goes on.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each entry ends in a blank line; joinedWhenBothExist expects the joined journal to be newJournal
// followed by oldJournal, byte for byte.
const QByteArray oldJournal = "2025-06-14T10:23:45.120+02:00 RFL #00000001-1 waiting\n> 1\n\n";
const QByteArray newJournal = "2025-06-15T09:00:00.000+02:00 RFL #00000002-1 new\n> 2\n\n";

} // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void localFolder();
    void moved();
    void joinedWhenBothExist();
    void nothingToMove();
    void sameFolder();
    void twoProcessesAppendWhole();
};

void TestDataFolder::initTestCase()
{
    // Test mode points QStandardPaths at test-only folders, so no user's real data is read or
    // moved; the application name set next becomes part of those paths.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("hytekbridge-datafolder-test"));
}

void TestDataFolder::localFolder()
{
    QCOMPARE(bridgeDataFolder(),
             QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

void TestDataFolder::moved()
{
    QTemporaryDir dir;
    const QString roaming = dir.filePath(QStringLiteral("Roaming/Kavelin/hytekbridge"));
    const QString local = dir.filePath(QStringLiteral("Local/Kavelin/hytekbridge"));
    put(roaming + QStringLiteral("/results-journal.txt"), oldJournal);
    put(roaming + QStringLiteral("/lif-ledger.txt"), "a.lif 12 abc\n");
    // Both names are passed; one report line is expected per file, the first starting with "moved
    // ", and neither file may remain in the roaming folder.
    const QStringList done = moveDataFiles(
        roaming, local, {QLatin1String(kJournalFileName), QLatin1String(kLedgerFileName)});
    QCOMPARE(done.size(), 2);
    QVERIFY(done.at(0).startsWith(QLatin1String("moved ")));
    QCOMPARE(contents(local + QStringLiteral("/results-journal.txt")), oldJournal);
    QCOMPARE(contents(local + QStringLiteral("/lif-ledger.txt")), QByteArray("a.lif 12 abc\n"));
    QVERIFY(!QFile::exists(roaming + QStringLiteral("/results-journal.txt")));
    QVERIFY(!QFile::exists(roaming + QStringLiteral("/lif-ledger.txt")));
}

// An older version ran again after the upgrade and journalled in the old place: its entries
// join the new journal after the new ones, the new ones untouched; a line cut short stays apart.
void TestDataFolder::joinedWhenBothExist()
{
    QTemporaryDir dir;
    const QString roaming = dir.filePath(QStringLiteral("roaming"));
    const QString local = dir.filePath(QStringLiteral("local"));
    put(roaming + QStringLiteral("/results-journal.txt"), oldJournal);
    put(local + QStringLiteral("/results-journal.txt"), newJournal);
    // Neither ledger ends in a newline; the expected result has a newline between the local and
    // roaming lines and one at the end.
    put(roaming + QStringLiteral("/lif-ledger.txt"), "b.lif 3 def");
    put(local + QStringLiteral("/lif-ledger.txt"), "a.lif 12 abc");
    const QStringList done = moveDataFiles(
        roaming, local, {QLatin1String(kJournalFileName), QLatin1String(kLedgerFileName)});
    QCOMPARE(done.size(), 2);
    QVERIFY(done.at(0).startsWith(QLatin1String("added ")));
    QCOMPARE(contents(local + QStringLiteral("/results-journal.txt")), newJournal + oldJournal);
    QCOMPARE(contents(local + QStringLiteral("/lif-ledger.txt")),
             QByteArray("a.lif 12 abc\nb.lif 3 def\n"));
    QVERIFY(!QFile::exists(roaming + QStringLiteral("/results-journal.txt")));
}

void TestDataFolder::nothingToMove()
{
    QTemporaryDir dir;
    // The source folder does not exist, so no report lines come back, and the target folder "l" is
    // not created either.
    QVERIFY(moveDataFiles(dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("l")),
                          {QLatin1String(kJournalFileName)})
                .isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("l"))));
}

// Where the roaming and the local folder are one (as on Linux), nothing moves.
void TestDataFolder::sameFolder()
{
    QTemporaryDir dir;
    put(dir.filePath(QStringLiteral("results-journal.txt")), oldJournal);
    // Appending "/." makes the two paths differ as text but name one folder; the empty result and
    // the unchanged file show that the paths, not their spellings, are compared.
    QVERIFY(moveDataFiles(dir.path(), dir.path() + QStringLiteral("/."),
                          {QLatin1String(kJournalFileName)})
                .isEmpty());
    QCOMPARE(contents(dir.filePath(QStringLiteral("results-journal.txt"))), oldJournal);
}

// Two processes append records of many sizes to one file at once; every record is found whole,
// once, in each writer's order.
void TestDataFolder::twoProcessesAppendWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results-journal.txt"));
    const std::string file = QFile::encodeName(path).toStdString();
    constexpr int kRecords = 200;
    // Record n has 1 + (37n mod 300) body lines of 40 to 99 'x's. For example, n = 10 gives 71
    // lines, so records range from one body line to 300.
    auto record = [](char tag, int n) {
        std::string text = "begin " + std::string(1, tag) + " " + std::to_string(n) + "\n";
        for (int i = 0; i < 1 + (n * 37) % 300; ++i)
            text += std::string(1, tag) + " " + std::to_string(n) + " " +
                    std::string(std::size_t(40 + i % 60), 'x') + "\n";
        return text + "end\n\n";
    };
    // The pipe is a start gate. Each child blocks in read until every write end is closed, so both
    // writers start appending together. The parent closes its ends only after both forks, and each
    // child closes its inherited write end first, or its read would never reach end of file.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        QVERIFY(writers[w] >= 0);
        if (writers[w] == 0) {
            ::close(ready[1]);
            char go = 0;
            // Both start when the pipe closes.
            [[maybe_unused]] const ssize_t got = ::read(ready[0], &go, 1);
            for (int n = 0; n < kRecords; ++n) {
                const std::string text = record(char('A' + w), n);
                // A failed append makes the child exit with status 1; _exit skips the teardown
                // inherited from the parent.
                if (!appendRecord(file, text.data(), text.size()).written)
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (pid_t writer : writers) {
        int status = 0;
        // Each child is reaped and must have exited normally with status 0.
        QCOMPARE(::waitpid(writer, &status, 0), writer);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const QList<QByteArray> blocks = contents(path).split('\n');
    int next[2] = {0, 0};
    QByteArray current;
    for (const QByteArray &line : blocks) {
        current += line + '\n';
        if (line == "end") {
            // The header "begin A 12" splits into three words. Word 1 gives the writer (A is 0, B
            // is 1), and word 2 must be that writer's next number, so a lost, repeated or
            // reordered record fails.
            const QList<QByteArray> words = current.left(current.indexOf('\n')).split(' ');
            QCOMPARE(words.size(), 3);
            const int w = words.at(1).at(0) - 'A';
            QVERIFY(w == 0 || w == 1);
            const int n = words.at(2).toInt();
            QCOMPARE(n, next[w]);
            // The blank line after "end" is not yet in current, hence the extra "\n" before
            // comparing with record().
            QCOMPARE(current.toStdString() + "\n", record(char('A' + w), n));
            ++next[w];
            current.clear();
        } else if (line.isEmpty() && current == "\n") {
            current.clear();
        }
    }
    // Each writer's 200 records must all have been found.
    QCOMPARE(next[0], kRecords);
    QCOMPARE(next[1], kRecords);
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
