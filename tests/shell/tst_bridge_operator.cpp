// The real hytekbridge program as the operator of the headless service meets it: sending the
// results journal again from the command line (--resend-journal, its lines and exit codes, and
// its turn beside a resend that holds the journal), and the status it gives systemd (READY=1,
// STATUS=) and the log. This test runs inside a network namespace of its own
// (tests/support/in-netns.sh) with its own PostgreSQL cluster there.

#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/journalreader.h"
#include "journal/journalresend.h"
#include "journal/resultsjournal.h"
#include "results/intakestore.h"
#include "results/resultsintake.h"
#include "support/bridgeline.h"
#include "support/hytekbytes.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"
#include "support/privatenetwork.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds an RFL body for round 1 heat 1 of the given event, named 100m Women, with two result
// lines: the first ends with `time`, the second always with 11.40. For example, rflBody(99,
// "11.05") names event 99, which competition 2 does not have, so storing that body fails with
// "heat not found".
QString rflBody(int event, const char *time)
{
    return QStringLiteral("%1,1,1,100m Women,+0.3m/s,,\r1,020,1,A,B,C,%2\r2,021,2,D,E,F,11.40")
        .arg(event)
        .arg(QLatin1String(time));
}

// The datagram socket that systemd would listen on, named by NOTIFY_SOCKET.
class NotifySocket
{
public:
    // Binds a datagram socket at `path`. If creating the socket fails, if the path does not fit,
    // or if bind fails, fd is left at -1 and isValid() returns false.
    explicit NotifySocket(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        // sun_path also needs room for the terminating zero, so a path exactly as long as sun_path
        // is refused. The zero comes from the value-initialised address.
        if (fd < 0 || bytes.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::copy(bytes.cbegin(), bytes.cend(), address.sun_path);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The object owns fd, so a copy would close the same descriptor twice.
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isValid() const { return fd >= 0; }

    // Collects messages until one contains the text or the time is up; true when one did.
    bool waitFor(const QByteArray &text, int timeoutMs)
    {
        // Only the newest message is tested, and it is tested before each receive, so a match that
        // is already last returns at once. Each round waits at most 50 ms, so the loop can run up
        // to about 50 ms past the deadline.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (!messages.isEmpty() && messages.constLast().contains(text))
                return true;
            receive();
        }
        return false;
    }

    // Collects whatever messages come within the time.
    void collect(int timeoutMs)
    {
        // Unlike waitFor, this always uses the whole time, so a message that is not expected still
        // lands in `messages` and can be counted.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired())
            receive();
    }

    // Every datagram received so far, in arrival order, kept across waitFor and collect calls and
    // never cleared.
    QByteArrayList messages;

private:
    // One message, if one comes within 50 ms.
    void receive()
    {
        // A 50 ms poll keeps each waitFor and collect round short, so the deadline is checked
        // often.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            return;
        char buffer[4096];
        // A datagram longer than the 4096-byte buffer is cut short. A zero-length read or an error
        // adds nothing.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            messages << QByteArray(buffer, n);
    }

    int fd = -1;
};

} // namespace

class TestBridgeOperator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void resendJournal_data();
    void resendJournal();
    void resendBesideAnotherResend();
    void headlessTellsSystemdAndTheLog();

private:
    // "host:port" of the test's cluster. It is passed to --database, stored as the server of
    // journal places, and put in for SERVER in the expected lines.
    QString server() const { return QStringLiteral("%1:%2").arg(env.host).arg(env.port); }

    OwnMeetServer meetServer;
    MeetDbEnv env;
};

// The whole class is skipped unless it runs in its own network namespace and a cluster starts
// there. env is taken from that cluster.
void TestBridgeOperator::initTestCase()
{
    QString why;
    if (!inPrivateNetworkNamespace(&why))
        QSKIP(qPrintable(why));
    if (!meetServer.start())
        QSKIP("could not start a PostgreSQL cluster in this namespace");
    env = meetServer.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestBridgeOperator::cleanupTestCase()
{
    meetServer.stop();
}

void TestBridgeOperator::resendJournal_data()
{
    QTest::addColumn<QList<int>>("events"); // one journal entry per heat of this event
    // The database each entry names, with competition 2 on the test's server; empty: entries as
    // journals were written before they named their place.
    QTest::addColumn<QString>("meant");
    QTest::addColumn<QString>("how"); // how the journal is named
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // the outcome lines, after each entry's time
    QTest::addColumn<QString>("error");     // a part of standard error

    // The database the bridge will use, so entries that name it match the place the bridge uses
    // now.
    const QString meet = MeetDbEnv::load().settings().databaseName;
    QTest::newRow("every entry stored")
        << QList<int>{1} << meet << "--results-journal" << 0
        << QStringList{QStringLiteral("RFL event 1 round 1 heat 1 (100m Women): stored in "
                                      "competition 2"),
                       QStringLiteral("1 of 1 stored in competition 2")}
        << QString();
    // Event 99 is not in competition 2: one entry stores and one fails, so the exit code is 1 and
    // the summary reads "1 of 2".
    QTest::newRow("one entry for a heat that is not there")
        << QList<int>{1, 99} << meet << "FILE" << 1
        << QStringList{QStringLiteral("RFL event 1 round 1 heat 1 (100m Women): stored in "
                                      "competition 2"),
                       QStringLiteral("RFL event 99 round 1 heat 1 (100m Women): failed again: "
                                      "heat not found: event 99, round 1, heat 1 in competition 2"),
                       QStringLiteral("1 of 2 stored in competition 2")}
        << QString();
    // An empty place stands for an older entry. It is stored in the competition chosen now, and
    // its line says so.
    QTest::newRow("an older entry: the competition chosen, and the outcome says so")
        << QList<int>{1} << ""
        << "FILE" << 0
        << QStringList{QStringLiteral("RFL event 1 round 1 heat 1 (100m Women): stored in "
                                      "competition 2; the entry does not name its own "
                                      "competition: it went to the one chosen now"),
                       QStringLiteral("1 of 1 stored in competition 2")}
        << QString();
    // The same server but another database name: nothing is stored and the summary gives no
    // competition.
    QTest::newRow("meant for another database")
        << QList<int>{1} << "lastyear"
        << "FILE" << 1
        << QStringList{QStringLiteral("RFL event 1 round 1 heat 1 (100m Women): failed again: "
                                      "meant for database lastyear on SERVER, not the database "
                                      "%1 on SERVER that the bridge uses now: choose that server "
                                      "to send it again")
                           .arg(meet),
                       QStringLiteral("0 of 1 stored")}
        << QString();
    // No entries are written and nothing is appended to the journal, so the file never exists and
    // the bridge exits with code 2.
    QTest::newRow("missing file") << QList<int>{} << ""
                                  << "FILE" << 2 << QStringList()
                                  << QStringLiteral("does not exist");
    QTest::newRow("two files") << QList<int>{} << ""
                               << "FILE FILE" << 2 << QStringList()
                               << QStringLiteral("one journal");
}

// Writes a journal with one entry per event, runs the bridge with --resend-journal in a process of
// its own, and compares the exit code, the stdout lines with the times removed, part of stderr,
// and how many entries are still waiting afterwards.
void TestBridgeOperator::resendJournal()
{
    QFETCH(QList<int>, events);
    QFETCH(QString, meant);
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Written as the bridge writes it, entries only.
    ResultsJournal journal(dir.filePath(QStringLiteral("journal.txt")));
    // Each entry is one millisecond after the one before it, so every entry gets its own time.
    QDateTime when = QDateTime::currentDateTime();
    JournalPlace place;
    // The place is filled only when the row names a database. Otherwise it stays
    // default-constructed, like an entry from before places were recorded.
    if (!meant.isEmpty()) {
        place.competition = 2;
        place.database = meant;
        place.servers << server();
    }
    for (const int event : events) {
        QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("meet database unavailable"),
                               rflBody(event, "11.05"), place, when));
        when = when.addMSecs(1);
    }

    // With "--results-journal" the journal is named by that option and --resend-journal gets no
    // file. Otherwise the words of `how` follow --resend-journal with FILE replaced by the path,
    // so "FILE FILE" passes the path twice.
    QStringList arguments{QStringLiteral("--database"), server()};
    if (how == QLatin1String("--results-journal"))
        arguments << QStringLiteral("--results-journal") << journal.path()
                  << QStringLiteral("--resend-journal");
    else
        arguments
            << QStringLiteral("--resend-journal")
            << how.split(QLatin1Char(' ')).replaceInStrings(QStringLiteral("FILE"), journal.path());

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(env.bridgeLogin());
    // The config points at a file nothing here creates, and the data directory is inside the
    // temporary directory, so this run does not read or write the user's own settings or data.
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"),
                       dir.filePath(QStringLiteral("none.ini")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    bridge.setProcessEnvironment(environment);
    bridge.start(QStringLiteral(HYTEKBRIDGE_PATH), arguments);
    QVERIFY(bridge.waitForFinished(30000));
    const QString out = QString::fromUtf8(bridge.readAllStandardOutput());
    const QString err = QString::fromUtf8(bridge.readAllStandardError());
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QVERIFY2(bridge.exitCode() == exitCode, qPrintable(out + err));

    // Each entry's line begins with its time, as the journal gives it.
    const QList<JournalEntry> entries = readResultsJournal(journal.path()).entries;
    // A line that starts with an entry's time and a space loses that prefix. For example "<time>
    // RFL event 1 … stored in competition 2" is left as the expected text, while the summary line
    // has no time and stays as it is.
    QStringList got = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : got) {
        for (const JournalEntry &entry : entries) {
            if (line.startsWith(entry.time + QLatin1Char(' ')))
                line.remove(0, entry.time.size() + 1);
        }
    }
    QCOMPARE(got, lines.replaceInStrings(QStringLiteral("SERVER"), server()));
    // Rows with an empty error pass here, because every string contains the empty string.
    QVERIFY2(err.contains(error), qPrintable(err));
    // A successful resend leaves nothing waiting. A failing one leaves the one failed entry
    // waiting, event 99 or the entry meant for lastyear.
    if (!events.isEmpty())
        QCOMPARE(readResultsJournal(journal.path()).waitingCount(), exitCode == 0 ? 0 : 1);
}

// This process starts a resend of the journal first. The bridge command then has to wait for it,
// reports which process holds the journal, and after the resend finishes it finds nothing left to
// store.
void TestBridgeOperator::resendBesideAnotherResend()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ResultsJournal journal(dir.filePath(QStringLiteral("journal.txt")));
    // Both entries share one time and carry no place, and they differ only in the first line's
    // time, so the stored rows show which body each came from.
    const QDateTime when = QDateTime::currentDateTime();
    for (const char *time : {"11.51", "11.52"})
        QVERIFY(journal.append(QStringLiteral("RFL"), QStringLiteral("meet database unavailable"),
                               rflBody(1, time), when));

    // The window's resend (the same steps, in this process) holds the journal when the command
    // starts.
    std::unique_ptr<MeetDatabase> db = env.openDatabase();
    QVERIFY(db);
    MeetChoice choice(2, 0);
    ResultsIntake intake(choice, *db, journal);
    // The store is what sendNext writes through. It is built over the same choice, database and
    // intake as the resend.
    IntakeStore store(choice, *db, intake, IntakeStore::Limit::None);
    JournalResend window(journal, {}, choice.competition);
    // Starting here takes the journal before the command runs. If it did not start, the command
    // would not wait and the test would prove nothing.
    QCOMPARE(window.start(), JournalResend::Start::Started);
    // Only log rows with an id above this are counted later, so rows from earlier tests on the
    // same cluster are left out.
    const qint64 before = lastLogId(*db);

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(env.bridgeLogin());
    environment.insert(QStringLiteral("HYTEKBRIDGE_CONFIG"),
                       dir.filePath(QStringLiteral("none.ini")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    bridge.setProcessEnvironment(environment);
    bridge.start(QStringLiteral(HYTEKBRIDGE_PATH),
                 {QStringLiteral("--database"), server(), QStringLiteral("--competition"),
                  QStringLiteral("2"), QStringLiteral("--resend-journal"), journal.path()});
    QString err;
    // The command's stderr must name this test process as the one sending the journal again.
    const QString waits =
        QStringLiteral("is being sent again by process %1").arg(QCoreApplication::applicationPid());
    // stderr is read again on each try and added to `err` until the waiting message appears or 30
    // s pass.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (err += QString::fromUtf8(bridge.readAllStandardError())).contains(waits), qPrintable(err),
        30000);

    // Both entries are sent while the command is still waiting, so it must find none of them left.
    while (window.hasNext())
        window.sendNext(store);
    QCOMPARE(window.finish().storedCount(), 2);

    // The command goes on once the lock is free and finds nothing waiting.
    QVERIFY(bridge.waitForFinished(30000));
    const QString out = QString::fromUtf8(bridge.readAllStandardOutput());
    err += QString::fromUtf8(bridge.readAllStandardError());
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QVERIFY2(bridge.exitCode() == 0, qPrintable(out + err));
    QVERIFY2(out.contains(QLatin1String("0 of 0 stored")), qPrintable(out));

    // Each body stored once: two result lines each, in the meet database.
    const SqlResult rows =
        db->run(QStringLiteral("SELECT l.seconds::text FROM function_call_log l WHERE l.id > $1 "
                               "AND l.fn = 'photofinishresult' ORDER BY l.id"),
                {before});
    QVERIFY2(rows.ok, qPrintable(rows.error));
    QStringList seconds;
    for (const QVariantList &row : rows.rows)
        seconds << row.at(0).toString();
    QCOMPARE(seconds, (QStringList{QStringLiteral("11.51"), QStringLiteral("11.4"),
                                   QStringLiteral("11.52"), QStringLiteral("11.4")}));
    QCOMPARE(readResultsJournal(journal.path()).waitingCount(), 0);
}

// A socket at a temporary path stands in for systemd through NOTIFY_SOCKET. The test checks
// READY=1 and the STATUS= texts, that a plain ping sends no further message, and that the log file
// ends with the journal's waiting count.
void TestBridgeOperator::headlessTellsSystemdAndTheLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    NotifySocket systemd(dir.filePath(QStringLiteral("notify")));
    QVERIFY(systemd.isValid());

    BridgeLine bridge;
    QVERIFY2(bridge.isValid(), "no pseudo-terminal available");
    QProcessEnvironment environment = env.bridgeLogin();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    BridgeLine::Launch launch(QStringLiteral(HYTEKBRIDGE_PATH),
                              {QStringLiteral("--headless"), QStringLiteral("--no-discovery"),
                               QStringLiteral("--database"), server(),
                               QStringLiteral("--results-journal"),
                               dir.filePath(QStringLiteral("journal.txt"))},
                              BridgeLine::Network::Shared, environment);
    launch.logFile = dir.filePath(QStringLiteral("bridge.log"));
    QVERIFY(bridge.start(launch));

    // Ready once start-up has run, with the status line; then linked to the database.
    QVERIFY2(systemd.waitFor("READY=1", 10000), systemd.messages.join('|').constData());
    // The first datagram holds both READY=1 and, after a newline, a status line for the serial
    // line.
    QVERIFY(systemd.messages.first().contains("\nSTATUS=line "));
    // The status names the pseudo-terminal's slave device and the server, joined by a middle dot
    // and sent as UTF-8.
    QVERIFY2(systemd.waitFor(QStringLiteral("STATUS=line %1 open \u00b7 database %2 linked")
                                 .arg(bridge.line().slaveName(), server())
                                 .toUtf8(),
                             10000),
             systemd.messages.join('|').constData());

    // A body for a heat that is not there is journalled: systemd and the log are told.
    QVERIFY(bridge.ask(request("REM", "99,1,1,x,,+0.3,y\r1,,020,L,F,T,,11.00")).contains("NOK"));
    QVERIFY2(systemd.waitFor("1 waiting in the journal", 10000),
             systemd.messages.join('|').constData());
    // The number of messages so far, so that anything sent after the ping can be seen.
    const qsizetype told = systemd.messages.size();

    // Requests alone change nothing the operator is told about.
    QCOMPARE(bridge.ask(kPing), kPingReply);
    // collect waits the full 300 ms, so a late status message would still be counted.
    systemd.collect(300);
    QCOMPARE(systemd.messages.size(), told);

    // terminate() sends SIGTERM. The service must end with exit code 0.
    bridge.process().terminate();
    QVERIFY(bridge.process().waitForFinished(10000));
    QCOMPARE(bridge.process().exitCode(), 0);

    QFile log(launch.logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const auto statusLines =
        text.split(QLatin1Char('\n')).filter(QStringLiteral("hytekbridge.core: status: "));
    // At least three status lines are required, the last must report the waiting entry, and one
    // must report the database as linked.
    QVERIFY2(statusLines.size() >= 3, qPrintable(text));
    QVERIFY2(statusLines.constLast().contains(QLatin1String("1 waiting in the journal")),
             qPrintable(text));
    QVERIFY2(statusLines.filter(QStringLiteral("linked")).size() >= 1, qPrintable(text));
}

QTEST_GUILESS_MAIN(TestBridgeOperator)
#include "tst_bridge_operator.moc"
