// The results journal: the layout of an entry, appending, its default place, a file that cannot
// be written, entries told apart by their marks, and two threads journalling at once.

#include "journal/journalreader.h"
#include "journal/resultsjournal.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <memory>

namespace {

// Reads the file as UTF-8; if it cannot be opened it returns a text naming the path, so a
// following comparison fails and shows which file was unreadable.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot read %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

// One fixed instant for every entry, so each expected text starts with the same stamp;
// QTimeZone(7200) is an offset of 7200 seconds, printed as +02:00, and the 120 ms shows as .120.
const QDateTime kWhen(QDate(2025, 6, 14), QTime(10, 23, 45, 120), QTimeZone(7200));

} // namespace

// QtTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows for the slot of the same name without it.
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
    void placeAndStoredRecordsWritten();
    void outcomeRecord_data();
    void outcomeRecord();
    void reading_data();
    void reading();
    void bodiesReadBack();
    void missingFile();
    void sameMillisecondEntriesHaveKeysOfTheirOwn();
    void twoThreadsJournalAtOnce();
};

// Test mode points QStandardPaths at test folders, so defaultPath never names the user's real
// data; the application name becomes part of AppLocalDataLocation, which defaultPlace checks.
void TestResultsJournal::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("hytekbridge-journal-test"));
}

// Each row gives a reason, a body, the exact entry text expected and an optional mark.
void TestResultsJournal::entry_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("mark");

    // The body's carriage returns split it into lines, each written as "> " plus the line, under
    // one header of stamp, code and reason, and a blank line closes the entry.
    QTest::newRow("lines after the header")
        << "heat not found" << QStringLiteral("3,1,2,,+1.2m/s,,\r1,020,1,Dubois,Chloé,Athlé,10.23")
        << QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL heat not found\n"
                          "> 3,1,2,,+1.2m/s,,\n"
                          "> 1,020,1,Dubois,Chloé,Athlé,10.23\n\n")
        << QString();
    // A non-empty mark goes between the request code and the reason.
    QTest::newRow("the mark after the request code")
        << "heat not found" << QStringLiteral("3,1,2")
        << QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL #00c0ffee-12 heat not found\n"
                          "> 3,1,2\n\n")
        << QStringLiteral("#00c0ffee-12");
    // Trace: "\r1,1\r\r" splits into "", "1,1", "", "", and each becomes its own "> " line, so a
    // reader can count four lines and rebuild the body exactly.
    QTest::newRow("empty lines kept, so the body can be rebuilt")
        << "r"
        << "\r1,1\r\r"
        << "2025-06-14T10:23:45.120+02:00 RFL r\n>"
           " \n> 1,1\n> \n> \n\n"
        << QString();
    // The line feed becomes \x0a, byte 0x01 becomes \x01 and the backslash is doubled, so no raw
    // line feed can break the block and the escapes can be undone.
    QTest::newRow("line feed, control byte and backslash escaped")
        << "r" << QStringLiteral("a\nb\x01\\c")
        << "2025-06-14T10:23:45.120+02:00 RFL r\n> a\\x0ab\\x01\\\\c\n\n"
        << QString();
    // Line breaks and runs of spaces in the reason fold to single spaces and trailing whitespace
    // is dropped: "ERROR:  failed\nDETAIL: x\r\n" becomes "ERROR: failed DETAIL: x".
    QTest::newRow("a multi-line reason stays on one line")
        << "ERROR:  failed\nDETAIL: x\r\n"
        << "b"
        << "2025-06-14T10:23:45.120+02:00 RFL ERROR: failed DETAIL: x\n> b\n\n"
        << QString();
}

// entryText is static and only builds text, so this check touches no file.
void TestResultsJournal::entry()
{
    QFETCH(QString, reason);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    QFETCH(QString, mark);
    QCOMPARE(ResultsJournal::entryText(QStringLiteral("RFL"), reason, body, kWhen, mark), expected);
}

// The path lies under two folders that do not exist yet, so the first append must create them.
void TestResultsJournal::appendsAndCreatesFolders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new/folder/journal.txt"));

    ResultsJournal journal;
    journal.setPath(path);
    QCOMPARE(journal.path(), path);
    // Two appends to one path must both land in the file, the second after the first.
    QVERIFY(
        journal.append(QStringLiteral("RFL"), QStringLiteral("first"), QStringLiteral("1"), kWhen));
    QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("second"), QStringLiteral("2"),
                           kWhen));
    // Each entry carries a mark of its own after the request code.
    static const QRegularExpression mark(QStringLiteral(" #[0-9a-f]{8}-[0-9]+ "));
    QString file = readAll(path);
    QStringList marks;
    // Collects every mark in the file in order of appearance.
    for (const QRegularExpressionMatch &match : mark.globalMatch(file))
        marks << match.captured(0);
    // Exactly one mark per appended entry, and the two differ even though both entries share
    // kWhen.
    QCOMPARE(marks.size(), 2);
    QVERIFY(marks.at(0) != marks.at(1));
    // With the varying marks replaced by a fixed placeholder, the rest of the file can be compared
    // exactly.
    file.replace(mark, QStringLiteral(" #M "));
    QCOMPARE(file, QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL #M first\n> 1\n\n"
                                  "2025-06-14T10:23:45.120+02:00 REM #M second\n> 2\n\n"));
}

// The default journal lives in the app-local data folder, under the name set in initTestCase.
void TestResultsJournal::defaultPlace()
{
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
        QStringLiteral("/results-journal.txt");
    QCOMPARE(ResultsJournal::defaultPath(), expected);
    QVERIFY(expected.contains(QStringLiteral("hytekbridge-journal-test")));

    // A path given to the constructor is kept as it is, without any check that it exists.
    ResultsJournal journal(QStringLiteral("/somewhere/else.txt"));
    QCOMPARE(journal.path(), QStringLiteral("/somewhere/else.txt"));
    // Setting an empty path falls back to the default path.
    journal.setPath(QString());
    QCOMPARE(journal.path(), expected);
}

// A file that cannot be opened must make append fail and leave the entry in the log.
void TestResultsJournal::unwritableFileGoesToTheLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder where the file should be: no process can open it for writing, root included.
    const QString path = dir.filePath(QStringLiteral("journal.txt"));
    // A folder with the journal's name blocks opening it as a file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.txt")));

    // ignoreMessage also makes the test fail if no such critical message comes; (?s) lets .* cross
    // line breaks, so the pattern checks that the whole body is logged in the journal's "> "
    // layout.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("(?s)cannot write the results journal .*"
                                                           "> 7,7,7,lost body\\n")));
    ResultsJournal journal(path);
    // append reports the failure by returning false.
    QVERIFY(!journal.append(QStringLiteral("RFL"), QStringLiteral("r"),
                            QStringLiteral("7,7,7,lost body"), kWhen));
}

// A place is written as one "@ key=value" line between the header and the body; the space in the
// database name is escaped as \x20 and the servers are comma-joined, with the IPv6 brackets kept.
void TestResultsJournal::placeAndStoredRecordsWritten()
{
    JournalPlace place;
    place.competition = 7;
    place.session = 2;
    place.database = QStringLiteral("meet 2025");
    place.servers << QStringLiteral("db1:5432") << QStringLiteral("[fd00::5]:5432");
    const QString line = QStringLiteral(
        "@ competition=7 session=2 database=meet\\x202025 server=db1:5432,[fd00::5]:5432\n");
    QCOMPARE(ResultsJournal::entryText(QStringLiteral("RFL"), QStringLiteral("r"),
                                       QStringLiteral("3,1,2"), kWhen, QString(), place),
             QStringLiteral("2025-06-14T10:23:45.120+02:00 RFL r\n") + line +
                 QStringLiteral("> 3,1,2\n\n"));
    // For Sender::AfterOutage the outcome reads "stored: after the outage", and the place line
    // follows the header as it does for an entry.
    QCOMPARE(ResultsJournal::outcomeText(QStringLiteral("t RFL"), true, QString(), kWhen, place,
                                         ResultsJournal::Sender::AfterOutage),
             QStringLiteral("2025-06-14T10:23:45.120+02:00 resent t RFL: stored: after the "
                            "outage\n") +
                 line + QStringLiteral("\n"));
    // fromLine takes the line without its trailing line feed, hence chopped(1); the fields read
    // back equal the ones written.
    const std::optional<JournalPlace> read = JournalPlace::fromLine(line.chopped(1));
    QVERIFY(read);
    QCOMPARE(read->database, place.database);
    QCOMPARE(read->servers, place.servers);
    QCOMPARE(read->session, 2);

    // A heat stored in full is recorded only while an entry for it waits there.
    QTemporaryDir dir;
    ResultsJournal journal(dir.filePath(QStringLiteral("j.txt")));
    const HeatNumbers heat{3, 1, 2};
    // Before anything is appended the file does not exist, so there is no entry to supersede and
    // nothing is written.
    QVERIFY(!journal.noteStored(heat, place, kWhen)); // no journal
    QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("r"), QStringLiteral("3,1,2,x"),
                           place, kWhen));
    // The same place with heat 3 instead of 2 matches no entry.
    QVERIFY(!journal.noteStored(HeatNumbers{3, 1, 3}, place, kWhen));
    JournalPlace elsewhere = place;
    elsewhere.competition = 8;
    // The same heat in competition 8 matches no entry either: the place has to match too.
    QVERIFY(!journal.noteStored(heat, elsewhere, kWhen));
    // A match writes a "stored e/r/h" record with the place; addSecs(1) gives it the stamp
    // 10:23:46.120.
    QVERIFY(journal.noteStored(heat, place, kWhen.addSecs(1)));
    QVERIFY(readAll(journal.path())
                .endsWith(QStringLiteral("10:23:46.120+02:00 stored 3/1/2\n") + line +
                          QStringLiteral("\n")));
    // Superseded now: a second store writes nothing more.
    QVERIFY(!journal.noteStored(heat, place, kWhen.addSecs(2)));
}

// Outcome records read "resent", the entry's stamp and code, a colon, then "stored", "stored, but:
// reason" or "failed again: reason".
void TestResultsJournal::outcomeRecord_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");

    const QString head =
        QStringLiteral("2025-06-14T10:23:45.120+02:00 resent 2025-06-14T09:00:00.000+02:00 RFL: ");
    QTest::newRow("stored") << true << QString() << head + QStringLiteral("stored\n\n");
    QTest::newRow("stored without its wind")
        << true << QStringLiteral("wind text 'x' is not a number, stored without wind")
        << head + QStringLiteral("stored, but: wind text 'x' is not a number, stored without "
                                 "wind\n\n");
    // The line feed and tab in the reason fold to single spaces, as they do in entry headers.
    QTest::newRow("failed again, a multi-line reason on one line")
        << false << QStringLiteral("meet database unavailable: refused\n\tIs the server running?")
        << head + QStringLiteral("failed again: meet database unavailable: refused Is the server "
                                 "running?\n\n");
}

// This overload takes the entry's stamp and code apart and joins them with a space after "resent".
void TestResultsJournal::outcomeRecord()
{
    QFETCH(bool, stored);
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    QCOMPARE(ResultsJournal::outcomeText(QStringLiteral("2025-06-14T09:00:00.000+02:00"),
                                         QStringLiteral("RFL"), stored, reason, kWhen),
             expected);
}

// Rows give a whole journal text, the summary lines that reading() builds for its entries, and the
// expected number of waiting entries.
void TestResultsJournal::reading_data()
{
    QTest::addColumn<QString>("file");
    // Per entry: code, event/round/heat, state and the last resend's reason.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("waiting");

    // The heat comes from the first three fields of the first body line: "3,1,2,100m" gives 3/1/2
    // and "1,1,1,x" gives 1/1/1.
    const QString first = QStringLiteral("2025-06-14T09:00:00.000+02:00 RFL heat not found\n"
                                         "> 3,1,2,100m,,,\n> 1,020,1,A,B,C,10.23\n\n");
    const QString second = QStringLiteral("2025-06-14T09:05:00.500+02:00 REM meet database "
                                          "unavailable: gone\n> 1,1,1,x,,+0.3,y\n> 1,,020\n\n");
    // Builds a resend record that names its entry by stamp, code and, if it has one, mark.
    const auto outcome = [](const char *entry, const char *what) {
        return QStringLiteral("2025-06-14T10:00:00.000+02:00 resent %1: %2\n\n")
            .arg(QLatin1String(entry), QLatin1String(what));
    };

    QTest::newRow("entries only, as the journal was written before resends")
        << first + second
        << QStringList{QStringLiteral("RFL 3/1/2 waiting"), QStringLiteral("REM 1/1/1 waiting")}
        << 2;
    // The outcome finds REM by its stamp of 09:05:00.500 plus code, so only REM is stored and one
    // entry still waits.
    QTest::newRow("one stored on resend")
        << first + second + outcome("2025-06-14T09:05:00.500+02:00 REM", "stored")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting"), QStringLiteral("REM 1/1/1 stored")}
        << 1;
    // An entry that failed again still counts as waiting, so the count stays 2, and the failure
    // reason is kept.
    QTest::newRow("failed again says why")
        << first + second + outcome("2025-06-14T09:00:00.000+02:00 RFL", "failed again: no heat")
        << QStringList{QStringLiteral("RFL 3/1/2 failed again: no heat"),
                       QStringLiteral("REM 1/1/1 waiting")}
        << 2;
    // Outcomes may come after other entries, and the last one wins: failed, then "stored, but: no
    // wind" leaves it stored with reason "no wind".
    QTest::newRow("failed again, then stored")
        << first + outcome("2025-06-14T09:00:00.000+02:00 RFL", "failed again: down") + second +
               outcome("2025-06-14T09:00:00.000+02:00 RFL", "stored, but: no wind")
        << QStringList{QStringLiteral("RFL 3/1/2 stored: no wind"),
                       QStringLiteral("REM 1/1/1 waiting")}
        << 1;
    // An outcome that names no entry in the file changes nothing.
    QTest::newRow("outcome for an entry that is not there")
        << first + outcome("2025-06-14T09:00:00.000+02:00 REM", "stored")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting")} << 1;
    QString edited = first + second;
    edited.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QTest::newRow("saved by an editor with carriage returns")
        << edited
        << QStringList{QStringLiteral("RFL 3/1/2 waiting"), QStringLiteral("REM 1/1/1 waiting")}
        << 2;
    // A block that does not start with a stamp is skipped, and the last block, with no body and no
    // closing blank line, is dropped.
    QTest::newRow("a note and a half-written last block are passed over")
        << QStringLiteral("checked by the referee, see paper list\n\n") + first +
               QStringLiteral("2025-06-14T09:07:00.000+02:00 RFL cut off")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting")} << 1;
    // Both marked entries share one millisecond; only the mark in the outcome picks #0000beef-2.
    const QString markedA = QStringLiteral("2025-06-14T09:10:00.000+02:00 RFL #0000beef-1 heat not "
                                           "found\n> 3,1,2,100m,,,\n> 1,020,1,A,B,C,10.23\n\n");
    const QString markedB = QStringLiteral("2025-06-14T09:10:00.000+02:00 RFL #0000beef-2 heat not "
                                           "found\n> 4,1,1,200m,,,\n> 1,020,1,A,B,C,21.50\n\n");
    QTest::newRow("marked entries of one millisecond told apart")
        << markedA + markedB + outcome("2025-06-14T09:10:00.000+02:00 RFL #0000beef-2", "stored")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting"), QStringLiteral("RFL 4/1/1 stored")}
        << 1;
    // The unmarked outcome reaches only the unmarked entry, and the marked one only the marked
    // entry, though both are for heat 3/1/2.
    QTest::newRow("an old journal with marked entries after it")
        << first + outcome("2025-06-14T09:00:00.000+02:00 RFL", "stored") + markedA +
               outcome("2025-06-14T09:10:00.000+02:00 RFL #0000beef-1", "failed again: down")
        << QStringList{QStringLiteral("RFL 3/1/2 stored"),
                       QStringLiteral("RFL 3/1/2 failed again: down")}
        << 1;
    // An empty file still reads with status Read and gives no entries.
    QTest::newRow("empty file") << QString() << QStringList() << 0;

    // Superseded: the same heat stored in full after the entry's body arrived, in the competition
    // it names.
    const QString meant =
        QStringLiteral("@ competition=7 session=0 database=meet server=db1:5432\n");
    // A marked entry carrying the place line, with the runner's time in its body as a parameter.
    const auto placed = [&meant](const char *mark, const char *time) -> QString {
        return QStringLiteral("2025-06-14T09:20:00.000+02:00 RFL #0000beef-%1 meet database "
                              "unavailable: gone\n")
                   .arg(QLatin1String(mark)) +
               meant +
               QStringLiteral("> 3,1,2,100m,,,\n> 1,020,1,A,B,C,%1\n\n").arg(QLatin1String(time));
    };
    // A stored-in-full record for heat 3/1/2 at 09:30, after the entries from placed() at 09:20.
    const auto storedHeat = [](const QString &where) -> QString {
        return QStringLiteral("2025-06-14T09:30:00.000+02:00 stored 3/1/2\n") + where +
               QStringLiteral("\n");
    };
    // A superseded entry keeps its waiting state but no longer counts as waiting, so the count is
    // 0.
    QTest::newRow("the heat stored in full since: superseded")
        << placed("1", "10.23") + storedHeat(meant)
        << QStringList{QStringLiteral("RFL 3/1/2 waiting superseded")} << 0;
    QTest::newRow("stored in another competition: still waits")
        << placed("1", "10.23") +
               storedHeat(QString(meant).replace(QStringLiteral("=7"), QStringLiteral("=8")))
        << QStringList{QStringLiteral("RFL 3/1/2 waiting")} << 1;
    QTest::newRow("stored in another database: still waits")
        << placed("1", "10.23") +
               storedHeat(QString(meant).replace(QStringLiteral("=meet"), QStringLiteral("=other")))
        << QStringList{QStringLiteral("RFL 3/1/2 waiting")} << 1;
    // The store came before the entry was journalled, so it cannot supersede the entry.
    QTest::newRow("stored before it was journalled: still waits")
        << storedHeat(meant) + placed("1", "10.23")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting")} << 1;
    // With no place line on the entry, the matching heat numbers alone supersede it.
    QTest::newRow("an entry that names no place: the numbers decide")
        << first + storedHeat(meant) << QStringList{QStringLiteral("RFL 3/1/2 waiting superseded")}
        << 0;
    // chopped(1) removes the outcome's closing blank line so the place line can follow its header;
    // storing body 2 supersedes body 1, which came before it, and leaves nothing waiting.
    QTest::newRow("the later body resent supersedes the earlier one")
        << placed("1", "10.23") + placed("2", "10.24") +
               outcome("2025-06-14T09:20:00.000+02:00 RFL #0000beef-2", "stored").chopped(1) +
               meant + QStringLiteral("\n")
        << QStringList{QStringLiteral("RFL 3/1/2 waiting superseded"),
                       QStringLiteral("RFL 3/1/2 stored")}
        << 0;
    // Storing the earlier body does not supersede the later one, which still waits.
    QTest::newRow("the earlier body resent supersedes nothing newer")
        << placed("1", "10.23") + placed("2", "10.24") +
               outcome("2025-06-14T09:20:00.000+02:00 RFL #0000beef-1", "stored")
        << QStringList{QStringLiteral("RFL 3/1/2 stored"), QStringLiteral("RFL 3/1/2 waiting")}
        << 1;
    // "stored: after the outage" sets storedAfterOutage on a stored entry, and it no longer waits.
    QTest::newRow("stored after the outage")
        << placed("1", "10.23") +
               outcome("2025-06-14T09:20:00.000+02:00 RFL #0000beef-1", "stored: after the outage")
        << QStringList{QStringLiteral("RFL 3/1/2 stored after the outage")} << 0;
}

// Writes the row's text to a file, reads it back and turns each entry into one comparable summary
// line.
void TestResultsJournal::reading()
{
    QFETCH(QString, file);
    QFETCH(QStringList, entries);
    QFETCH(int, waiting);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile out(dir.filePath(QStringLiteral("journal.txt")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toUtf8());
    out.close();

    const JournalReading reading = readResultsJournal(out.fileName());
    QCOMPARE(reading.status, JournalReading::Status::Read);
    QStringList got;
    for (const JournalEntry &entry : reading.entries) {
        // Indexed by the state's integer value, so this order has to match the order of
        // JournalEntry::State.
        static const char *const states[] = {"waiting", "stored", "failed again"};
        QString line = QStringLiteral("%1 %2/%3/%4 %5")
                           .arg(entry.code)
                           .arg(entry.heat.eventNumber)
                           .arg(entry.heat.roundNumber)
                           .arg(entry.heat.heatNumber)
                           .arg(QLatin1String(states[int(entry.state)]));
        if (entry.storedAfterOutage)
            line += QStringLiteral(" after the outage");
        if (entry.superseded)
            line += QStringLiteral(" superseded");
        if (!entry.lastReason.isEmpty())
            line += QStringLiteral(": ") + entry.lastReason;
        got << line;
        // Every entry read must have a valid stamp.
        QVERIFY(entry.when.isValid());
    }
    QCOMPARE(got, entries);
    QCOMPARE(reading.waitingCount(), waiting);
}

// Bodies with empty lines, escapes, a literal "\x41" and a leading "> " must all survive writing
// and reading; the literal "\x41" must not come back as an unescaped character.
void TestResultsJournal::bodiesReadBack()
{
    // Every body reads back as it was journalled, whatever it holds.
    const QStringList bodies{QStringLiteral("3,1,2,,+1.2m/s,,\r1,020,1,Dubois,Chloé,Athlé,10.23"),
                             QStringLiteral("\r1,1\r\r"), QStringLiteral("a\nb\x01\\c\\x41"),
                             QStringLiteral("> quoted\r\\")};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ResultsJournal journal(dir.filePath(QStringLiteral("journal.txt")));
    for (const QString &body : bodies)
        QVERIFY(journal.append(QStringLiteral("REM"), QStringLiteral("r"), body, kWhen));

    const JournalReading reading = readResultsJournal(journal.path());
    QCOMPARE(reading.entries.size(), bodies.size());
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        QCOMPARE(reading.entries.at(i).body, bodies.at(i));
        QCOMPARE(reading.entries.at(i).reason, QStringLiteral("r"));
        // The stamp must come back whole, including the milliseconds and the +02:00 offset.
        QCOMPARE(reading.entries.at(i).when, kWhen);
    }
}

// A missing file gives status Missing, no entries and an error naming the path.
void TestResultsJournal::missingFile()
{
    const JournalReading reading = readResultsJournal(QStringLiteral("/nonexistent/journal.txt"));
    QCOMPARE(reading.status, JournalReading::Status::Missing);
    QVERIFY(reading.entries.isEmpty());
    QVERIFY(reading.error.contains(QLatin1String("/nonexistent/journal.txt")));
}

void TestResultsJournal::sameMillisecondEntriesHaveKeysOfTheirOwn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ResultsJournal journal(dir.filePath(QStringLiteral("journal.txt")));
    // Two bodies differing only in the time, both stamped kWhen, to the same millisecond.
    for (const char *time : {"10.23", "10.24"})
        QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("r"),
                               QStringLiteral("3,1,2\r1,020,1,A,B,C,") + QLatin1String(time),
                               kWhen));

    const QList<JournalEntry> entries = readResultsJournal(journal.path()).entries;
    QCOMPARE(entries.size(), 2);
    // Same time, so only the mark keeps the two keys apart.
    QCOMPARE(entries.at(0).time, entries.at(1).time);
    QVERIFY(entries.at(0).key() != entries.at(1).key());
    QVERIFY(ResultsJournal::isEntryMark(entries.at(0).mark));
    QCOMPARE(entries.at(0).reason, QStringLiteral("r"));

    // The outcome of the second reaches the second only, whatever became of the first.
    QVERIFY(journal.appendOutcome(entries.at(1).key(), true, QString(), kWhen.addSecs(60)));
    const JournalReading reading = readResultsJournal(journal.path());
    // The first entry stays waiting: the outcome was keyed to the second only.
    QCOMPARE(reading.entries.at(0).state, JournalEntry::State::Waiting);
    QCOMPARE(reading.entries.at(1).state, JournalEntry::State::Stored);
    QVERIFY(reading.entries.at(1).body.endsWith(QLatin1String("10.24")));
}

void TestResultsJournal::twoThreadsJournalAtOnce()
{
    // The line's intake and the files' intake each journal on a thread of their own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("journal.txt"));
    constexpr int kEach = 40;
    // Each thread gets its own ResultsJournal on the same path; the lambda holds its own copy of
    // path, and QThread::create runs the inner lambda once the thread starts.
    const auto journalFrom = [path](const QString &code) {
        return QThread::create([path, code] {
            ResultsJournal journal(path);
            for (int i = 0; i < kEach; ++i)
                journal.append(code, QStringLiteral("r"),
                               QStringLiteral("%1,1,1\r1,020,1,A,B,C,%2").arg(i).arg(code), kWhen);
        });
    };
    // unique_ptr deletes each thread after the test, which is after both waits have returned.
    std::unique_ptr<QThread> line(journalFrom(QStringLiteral("RFL")));
    std::unique_ptr<QThread> files(journalFrom(QStringLiteral("REM")));
    line->start();
    files->start();
    // wait gives up after 60000 ms, so a hang fails the test rather than blocking it.
    QVERIFY(line->wait(60000));
    QVERIFY(files->wait(60000));

    const JournalReading reading = readResultsJournal(path);
    // All 80 appends arrive: none were lost while the two threads overlapped.
    QCOMPARE(reading.entries.size(), 2 * kEach);
    QSet<QString> keys;
    // A counter per code expects each thread's bodies in order 0, 1, 2 and so on, which shows that
    // no record was split by the other thread's.
    QMap<QString, int> next{{QStringLiteral("RFL"), 0}, {QStringLiteral("REM"), 0}};
    for (const JournalEntry &entry : reading.entries) {
        keys.insert(entry.key());
        // Whole and in each thread's order: no record was cut into by the other's.
        QCOMPARE(
            entry.body,
            QStringLiteral("%1,1,1\r1,020,1,A,B,C,%2").arg(next[entry.code]++).arg(entry.code));
    }
    // 80 distinct keys despite one shared stamp: the marks stay distinct across two journal
    // objects.
    QCOMPARE(keys.size(), 2 * kEach);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, and the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestResultsJournal)
#include "tst_resultsjournal.moc"
