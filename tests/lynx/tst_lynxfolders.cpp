// The parts of the exchange that touch folders, against real files in temporary folders: the
// ledger of stored result files across a restart, the watcher of the result folder with real
// notifications and polls, and the writer of the input folder.

#include "lynx/lifledger.h"
#include "lynx/lifwatcher.h"
#include "lynx/lynxfolderwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Short, so the tests run quickly; nothing asserts how long anything takes.
constexpr auto kPoll = 50ms;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

QDateTime modified(const QString &path)
{
    return QFileInfo(path).lastModified();
}

// Something in the way of a folder: missing, or a file where it should be. Root passes every
// permission check, so no test relies on permissions.
enum class Obstacle
{
    Missing,
    FileInItsPlace
};

bool putObstacle(const QString &folder, Obstacle obstacle)
{
    return obstacle == Obstacle::Missing || writeFile(folder, "not a folder");
}

bool clearObstacle(const QString &folder)
{
    QFile::remove(folder);
    return QDir().mkdir(folder);
}

const QByteArray kHash1 = LifLedger::sha256("3,1,2,100m Women\r\n1,020,4,a,b,c,10.23\r\n");
const QByteArray kHash2 = LifLedger::sha256("3,1,2,100m Women\r\n1,020,4,a,b,c,10.24\r\n");

} // namespace

Q_DECLARE_METATYPE(Obstacle)

class TestLynxFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ledgerAcrossRestart();
    void ledgerPassesOverATornLine();
    void ledgerThatCannotBeWritten();
    void ledgerWritesWhatWaitedOnceItCan();

    void watcherReportsCompleteFilesOnce();
    void watcherReportsAChangedFileAgain();
    void watcherPausedBetweenTwoFiles();
    void watcherWaitsForTheFolder_data();
    void watcherWaitsForTheFolder();

    void writerReplacesOnlyChangedFiles();
    void writerRecovers_data();
    void writerRecovers();
};

void TestLynxFolders::ledgerAcrossRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data/stored-lif-files.txt"));
    const QString odd = QStringLiteral("100% odd\nname .LIF");

    {
        LifLedger ledger;
        QVERIFY(ledger.load(path));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!ledger.contains(QStringLiteral("100m Women Heat 2.lif"), 40, kHash1));
        QVERIFY(ledger.record(QStringLiteral("100m Women Heat 2.lif"), 40, kHash1));
        QVERIFY(ledger.record(odd, 7, kHash2));
        QVERIFY(ledger.contains(QStringLiteral("100m Women Heat 2.lif"), 40, kHash1));
    }

    QCOMPARE(readFile(path), "100m Women Heat 2.lif 40 " + kHash1.toHex() + "\n" +
                                 "100%25 odd%0Aname .LIF 7 " + kHash2.toHex() + "\n");

    LifLedger restarted;
    QVERIFY(restarted.load(path));
    QVERIFY(restarted.contains(QStringLiteral("100m Women Heat 2.lif"), 40, kHash1));
    QVERIFY(restarted.contains(odd, 7, kHash2));
    // A picture read again gives the same name with other contents: a new file.
    QVERIFY(!restarted.contains(QStringLiteral("100m Women Heat 2.lif"), 40, kHash2));
    QVERIFY(!restarted.contains(QStringLiteral("100m Women Heat 2.lif"), 41, kHash1));
    QVERIFY(!restarted.contains(QStringLiteral("100m Women Heat 3.lif"), 40, kHash1));
}

void TestLynxFolders::ledgerPassesOverATornLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ledger.txt"));
    // An entry edited by hand (upper-case hash, CR LF), a line cut short by a kill.
    QVERIFY(writeFile(path, "a.lif 40 " + kHash1.toHex().toUpper() + "\r\nb.lif 12 9f86d0"));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("1 lines not understood")));
    LifLedger ledger;
    QVERIFY(ledger.load(path));
    QVERIFY(ledger.contains(QStringLiteral("a.lif"), 40, kHash1));
    QVERIFY(ledger.record(QStringLiteral("c.lif"), 5, kHash2));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("1 lines not understood")));
    LifLedger restarted;
    QVERIFY(restarted.load(path));
    QVERIFY(restarted.contains(QStringLiteral("a.lif"), 40, kHash1));
    QVERIFY(restarted.contains(QStringLiteral("c.lif"), 5, kHash2));
}

void TestLynxFolders::ledgerThatCannotBeWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder where the file should be: no process can open it for writing, root included.
    const QString path = dir.filePath(QStringLiteral("ledger.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ledger.txt")));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot read the ledger")));
    LifLedger ledger;
    QVERIFY(!ledger.load(path));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot write the ledger.*a\\.lif")));
    QVERIFY(!ledger.record(QStringLiteral("a.lif"), 40, kHash1));
    // Still known while the bridge runs, so the file is not stored twice.
    QVERIFY(ledger.contains(QStringLiteral("a.lif"), 40, kHash1));
}

void TestLynxFolders::ledgerWritesWhatWaitedOnceItCan()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the ledger's folder should be: nothing exists to read, nothing can be made.
    const QString blocker = dir.filePath(QStringLiteral("data"));
    QVERIFY(writeFile(blocker, "not a folder"));
    const QString path = dir.filePath(QStringLiteral("data/ledger.txt"));

    LifLedger ledger;
    QVERIFY(ledger.load(path));
    QCOMPARE(ledger.problem(), QString());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot write the ledger.*a\\.lif")));
    QVERIFY(!ledger.record(QStringLiteral("a.lif"), 40, kHash1));
    QVERIFY(ledger.hasPending());
    QVERIFY2(ledger.problem().contains(QStringLiteral("cannot be written")),
             qPrintable(ledger.problem()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot write the ledger.*b\\.lif")));
    QVERIFY(!ledger.record(QStringLiteral("b.lif"), 12, kHash2));
    // Still failing: the retry is not logged again.
    QVERIFY(!ledger.writePending());

    QVERIFY(QFile::remove(blocker));
    QVERIFY(ledger.writePending());
    QVERIFY(!ledger.hasPending());
    QCOMPARE(ledger.problem(), QString());
    QCOMPARE(readFile(path),
             "a.lif 40 " + kHash1.toHex() + "\n" + "b.lif 12 " + kHash2.toHex() + "\n");
    LifLedger restarted;
    QVERIFY(restarted.load(path));
    QVERIFY(restarted.contains(QStringLiteral("a.lif"), 40, kHash1));
    QVERIFY(restarted.contains(QStringLiteral("b.lif"), 12, kHash2));
}

void TestLynxFolders::watcherReportsCompleteFilesOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("100m Women.lif"));
    const QByteArray header = "3,1,2,100m Women,+1.2,m/s,,\r\n";
    const QByteArray results = "1,020,4,Dubois,Chloe,LG,10.23\r\n";

    LifWatcher watcher(dir.path());
    watcher.setPollInterval(kPoll);
    QSignalSpy ready(&watcher, &LifWatcher::fileReady);

    // The watcher reads the folder between the two halves; it is not running yet, so no poll
    // or notification can read it anywhere else.
    QFile growing(first);
    QVERIFY(growing.open(QIODevice::WriteOnly));
    QVERIFY(growing.write(header) == header.size() && growing.flush());
    watcher.scanNow();
    QVERIFY(growing.write(results) == results.size() && growing.flush());
    growing.close();
    watcher.scanNow();
    QCOMPARE(ready.count(), 0);

    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.txt")), "not results"));
    watcher.start();
    QVERIFY(ready.wait());
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), first);
    QCOMPARE(ready.at(0).at(1).toByteArray(), header + results);

    // The second file's report needs a poll after the first file had long settled; the first
    // is not reported again, the text file never. The ending counts in any case.
    const QString second = dir.filePath(QStringLiteral("200m MEN.LIF"));
    QVERIFY(writeFile(second, header));
    QVERIFY(ready.wait());
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(0).toString(), second);
    watcher.scanNow();
    QCOMPARE(ready.count(), 2);
}

void TestLynxFolders::watcherReportsAChangedFileAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("heat.lif"));
    QVERIFY(writeFile(path, "3,1,2,x,,,\r\n1,020,4,a,b,c,10.23\r\n"));

    // Present before the start: reported too.
    LifWatcher watcher(dir.path());
    watcher.setPollInterval(kPoll);
    QSignalSpy ready(&watcher, &LifWatcher::fileReady);
    watcher.start();
    QVERIFY(ready.wait());
    QCOMPARE(ready.count(), 1);

    // The picture read again: same size, other contents, a later modification time (set, so
    // that the file system's time resolution plays no part).
    const QDateTime before = modified(path);
    QVERIFY(writeFile(path, "3,1,2,x,,,\r\n1,020,4,a,b,c,10.24\r\n"));
    QVERIFY(setModified(path, before.addSecs(10)));
    QVERIFY(ready.wait());
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(1).toByteArray(), QByteArray("3,1,2,x,,,\r\n1,020,4,a,b,c,10.24\r\n"));
}

void TestLynxFolders::watcherPausedBetweenTwoFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"a.lif", "b.lif", "c.lif"})
        QVERIFY(
            writeFile(dir.filePath(QLatin1String(name)), "3,1,2,x,,,\r\n1,020,4,a,b,c,10.23\r\n"));

    LifWatcher watcher(dir.path());
    watcher.setPollInterval(kPoll);
    QStringList reported;
    bool pauseOnFirst = true;
    connect(&watcher, &LifWatcher::fileReady, this, [&](const QString &path) {
        reported << QFileInfo(path).fileName();
        if (pauseOnFirst) {
            pauseOnFirst = false;
            watcher.pause();
        }
    });
    watcher.start();
    QTRY_COMPARE(reported, QStringList{QStringLiteral("a.lif")});
    QVERIFY(watcher.isPaused());
    watcher.scanNow();
    QCOMPARE(reported.size(), 1);

    // Resumed: every file once more, the one taken before the pause included, in name order.
    watcher.resume();
    QTRY_COMPARE(reported, (QStringList{QStringLiteral("a.lif"), QStringLiteral("a.lif"),
                                        QStringLiteral("b.lif"), QStringLiteral("c.lif")}));
}

void TestLynxFolders::watcherWaitsForTheFolder_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("problem");

    QTest::newRow("folder that appears later") << Obstacle::Missing << "does not exist";
    QTest::newRow("a file in its place") << Obstacle::FileInItsPlace << "no folder";
}

void TestLynxFolders::watcherWaitsForTheFolder()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("results"));
    QVERIFY(putObstacle(folder, obstacle));

    LifWatcher watcher(folder);
    watcher.setPollInterval(kPoll);
    QSignalSpy ready(&watcher, &LifWatcher::fileReady);
    QSignalSpy problems(&watcher, &LifWatcher::folderProblemChanged);

    // Logged once, however often it is tried.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(problem));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("result folder")));
    watcher.start();
    watcher.scanNow();
    watcher.scanNow();
    QCOMPARE(problems.count(), 1);
    QVERIFY(problems.at(0).at(0).toString().contains(problem));
    QVERIFY(watcher.folderProblem().contains(problem));

    QVERIFY(clearObstacle(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/heat.lif"), "3,1,2,x,,,\r\n"));
    QVERIFY(ready.wait());
    QCOMPARE(ready.at(0).at(1).toByteArray(), QByteArray("3,1,2,x,,,\r\n"));
    QCOMPARE(problems.count(), 2);
    QCOMPARE(problems.at(1).at(0).toString(), QString());
    QCOMPARE(watcher.folderProblem(), QString());
}

void TestLynxFolders::writerReplacesOnlyChangedFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lynx.evt"));
    LynxFolderWriter writer(dir.path());

    QCOMPARE(writer.write(QStringLiteral("lynx.evt"), "3,1,2,100m\r\n"),
             LynxFolderWriter::Outcome::Written);
    QCOMPARE(readFile(path), QByteArray("3,1,2,100m\r\n"));

    // An old time, so that any rewrite would show.
    const QDateTime old = QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    QVERIFY(setModified(path, old));
    QCOMPARE(writer.write(QStringLiteral("lynx.evt"), "3,1,2,100m\r\n"),
             LynxFolderWriter::Outcome::Unchanged);
    QCOMPARE(modified(path), old);

    QCOMPARE(writer.write(QStringLiteral("lynx.evt"), "3,1,2,100m\r\n3,1,3,100m\r\n"),
             LynxFolderWriter::Outcome::Written);
    QCOMPARE(readFile(path), QByteArray("3,1,2,100m\r\n3,1,3,100m\r\n"));
    QVERIFY(modified(path) != old);
    // Same length, other bytes: replaced too.
    QCOMPARE(writer.write(QStringLiteral("lynx.evt"), "3,1,2,200m\r\n3,1,3,200m\r\n"),
             LynxFolderWriter::Outcome::Written);
    QCOMPARE(readFile(path), QByteArray("3,1,2,200m\r\n3,1,3,200m\r\n"));

    // No temporary file left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("lynx.evt")});
    QCOMPARE(writer.problem(), QString());
}

void TestLynxFolders::writerRecovers_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("problem");

    QTest::newRow("missing folder") << Obstacle::Missing << "does not exist";
    QTest::newRow("a file in its place") << Obstacle::FileInItsPlace << "no folder";
}

void TestLynxFolders::writerRecovers()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("input"));
    QVERIFY(putObstacle(folder, obstacle));
    LynxFolderWriter writer(folder);

    // Logged once, however often it is tried.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(problem));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("input folder")));
    QCOMPARE(writer.write(QStringLiteral("lynx.sch"), "3,1,2\r\n"),
             LynxFolderWriter::Outcome::Failed);
    QCOMPARE(writer.write(QStringLiteral("lynx.evt"), "3,1,2,x\r\n"),
             LynxFolderWriter::Outcome::Failed);
    QVERIFY(writer.problem().contains(problem));

    QVERIFY(clearObstacle(folder));
    QCOMPARE(writer.write(QStringLiteral("lynx.sch"), "3,1,2\r\n"),
             LynxFolderWriter::Outcome::Written);
    QCOMPARE(readFile(folder + QStringLiteral("/lynx.sch")), QByteArray("3,1,2\r\n"));
    QCOMPARE(writer.problem(), QString());
}

QTEST_GUILESS_MAIN(TestLynxFolders)
#include "tst_lynxfolders.moc"
