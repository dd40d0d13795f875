// The results journal: the layout of an entry, appending, its default place, and a file that
// cannot be written.

#include "results/resultsjournal.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Returns a marker naming the path instead of an empty string on failure, so a failed QCOMPARE
// shows which file could not be opened.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot read %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

// A fixed moment with a +02:00 offset (7200 seconds), so every expected entry can spell out the
// same header, with milliseconds and offset, such as 2025-06-14T10:23:45.120+02:00.
const QDateTime kWhen(QDate(2025, 6, 14), QTime(10, 23, 45, 120), QTimeZone(7200));

} // namespace

class TestResultsJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void entry_data();
    void entry();
    void appendsAndCreatesFolders();
    void defaultPlace();
    void unwritableFileGoesToTheLog();
};

void TestResultsJournal::initTestCase()
{
    // Test mode points QStandardPaths at test folders, keeping the user's real data folder
    // untouched; it must be on before defaultPath() is read.
    QStandardPaths::setTestModeEnabled(true);
    // The application name becomes part of AppDataLocation, which defaultPlace checks.
    QCoreApplication::setApplicationName(QStringLiteral("hytekbridge-journal-test"));
}

void TestResultsJournal::entry_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");

    // The body is split at each carriage return and every piece gets its own "> " line; a blank
    // line ends the entry.
    QTest::newRow("lines after the header")
        << "heat not found" << QStringLiteral("3,1,2,,+1.2m/s,,\r1,020,1,Dubois,Chloé,Athlé,10.23")
        << QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL heat not found\n"
                          "> 3,1,2,,+1.2m/s,,\n"
                          "> 1,020,1,Dubois,Chloé,Athlé,10.23\n\n");
    // "\r1,1\r\r" splits into four pieces, "", "1,1", "" and "", so four "> " lines come out,
    // three of them holding nothing after the prefix.
    QTest::newRow("empty lines kept, so the body can be rebuilt")
        << "r"
        << "\r1,1\r\r"
        << "2025-06-14T10:23:45.120+02:00 RFL r\n>"
           " \n> 1,1\n> \n> \n\n";
    // A line feed becomes \x0a, byte 1 becomes \x01 and a backslash is doubled, so each body line
    // stays on one journal line and the escaping can be undone.
    QTest::newRow("line feed, control byte and backslash escaped")
        << "r" << QStringLiteral("a\nb\x01\\c")
        << "2025-06-14T10:23:45.120+02:00 RFL r\n> a\\x0ab\\x01\\\\c\n\n";
    // Line breaks in the reason turn into spaces, runs of spaces shrink to one and the trailing
    // break is dropped.
    QTest::newRow("a multi-line reason stays on one line")
        << "ERROR:  failed\nDETAIL: x\r\n"
        << "b"
        << "2025-06-14T10:23:45.120+02:00 RFL ERROR: failed DETAIL: x\n> b\n\n";
}

void TestResultsJournal::entry()
{
    QFETCH(QString, reason);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    QCOMPARE(ResultsJournal::entryText(QStringLiteral("RFL"), reason, body, kWhen), expected);
}

void TestResultsJournal::appendsAndCreatesFolders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new/folder/journal.txt"));

    // Neither "new" nor "folder" exists yet; append is expected to create them.
    ResultsJournal journal;
    journal.setPath(path);
    QCOMPARE(journal.path(), path);
    QVERIFY(
        journal.append(QStringLiteral("RFL"), QStringLiteral("first"), QStringLiteral("1"), kWhen));
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("second"), QStringLiteral("2"),
                           kWhen));
    // The second entry follows the first, so append adds to the file rather than replacing it.
    QCOMPARE(readAll(path), QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL first\n> 1\n\n"
                                           "2025-06-14T10:23:45.120+02:00 REM second\n> 2\n\n"));
}

void TestResultsJournal::defaultPlace()
{
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             QStringLiteral("/results-journal.txt");
    QCOMPARE(ResultsJournal::defaultPath(), expected);
    QVERIFY(expected.contains(QStringLiteral("hytekbridge-journal-test")));

    ResultsJournal journal(QStringLiteral("/somewhere/else.txt"));
    QCOMPARE(journal.path(), QStringLiteral("/somewhere/else.txt"));
    // An empty path falls back to the default place.
    journal.setPath(QString());
    QCOMPARE(journal.path(), expected);
}

void TestResultsJournal::unwritableFileGoesToTheLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder where the file should be: no process can open it for writing, root included.
    const QString path = dir.filePath(QStringLiteral("journal.txt"));
    // A folder named like the journal makes opening the file for writing fail.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.txt")));

    // The expectation must be set before append runs; (?s) lets "." cross lines, so the logged
    // message must carry the body in entry form.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("(?s)cannot write the results journal .*"
                                                           "> 7,7,7,lost body\\n")));
    ResultsJournal journal(path);
    QVERIFY(!journal.append(QStringLiteral("RFL"), QStringLiteral("r"),
                            QStringLiteral("7,7,7,lost body"), kWhen));
}

// Runs on a QCoreApplication, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestResultsJournal)
#include "tst_resultsjournal.moc"
