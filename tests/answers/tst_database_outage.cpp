// The meet database going away under the bridge and coming back: stopped, restarted between two
// requests, its connection ended while a statement runs, and hung (stopped with SIGSTOP). The
// bridge must give every request its failure answer within its time limit, say that the database
// was unavailable (never "not found"), and come back by itself. This test runs a cluster of its
// own, since it stops the server that the other tests share otherwise.

#include "answers/meetanswers.h"
#include "database/databasesettings.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "journal/resultsjournal.h"
#include "results/resultsintake.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <thread>

namespace {

const QString kHurdlesHeader = QStringLiteral("7,1,2,0, heat 2\r");

// An RFL body for the demo meet's women's 100 m (event 1, round 1, heat 1): two of its bibs.
QString rflBody()
{
    return QStringLiteral("1,1,1,100m Women,+0.3m/s,,\r1,020,1,A,B,C,11.02\r2,021,2,D,E,F,11.40");
}

} // namespace

class TestDatabaseOutage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void serverStoppedAndStartedAgain();
    void pauseBetweenAttempts();
    void serverRestartedBetweenRequests();
    void connectionEndedWhileAStatementRuns();
    void serverHangs();
    void expiredRequestSendsNothing_data();
    void expiredRequestSendsNothing();
    void slowStatementOnALiveConnection_data();
    void slowStatementOnALiveConnection();
    void hostNameResolvedOnce();

private:
    DatabaseSettings settings(int retryIntervalMs, int requestTimeoutMs = 3000) const;
    QString journalText() const;
    bool holdLock(const QString &table, int milliseconds, std::thread *holder) const;

    OwnMeetServer server;
    MeetDbEnv env;
};

void TestDatabaseOutage::initTestCase()
{
    if (!server.start())
        QSKIP("could not start a PostgreSQL cluster of this test's own");
    env = server.env();
    QVERIFY2(env.isAvailable(), qPrintable(env.why));
}

void TestDatabaseOutage::cleanupTestCase()
{
    server.stop();
}

DatabaseSettings TestDatabaseOutage::settings(int retryIntervalMs, int requestTimeoutMs) const
{
    DatabaseSettings chosen = env.settings();
    chosen.retryIntervalMs = retryIntervalMs;
    chosen.requestTimeoutMs = requestTimeoutMs;
    return chosen;
}

QString TestDatabaseOutage::journalText() const
{
    QFile file(server.filePath(QStringLiteral("journal.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestDatabaseOutage::serverStoppedAndStartedAgain()
{
    // No pause between attempts here: the request right after the start must connect.
    MeetDatabase db(settings(0));
    MeetChoice context(2, 0);
    MeetAnswers answers(context, db);
    ResultsJournal journal(server.filePath(QStringLiteral("journal.txt")));
    ResultsIntake intake(context, db, journal);

    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));

    QVERIFY(pgCtl(env.dataDir, QStringLiteral("stop")));
    // The answer is the one for nothing found; the database knows it was not reached.
    QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
             QStringLiteral("NOK"));
    QVERIFY(!db.isLinkUp());
    QVERIFY(!db.linkError().isEmpty());
    // Results that meet no database are journalled as such, not as a heat that is not there.
    QVERIFY(!intake.processResults(rflBody(), true));
    const QString entry = journalText();
    // After the request code comes the entry's mark, then the reason.
    static const QRegularExpression unavailable(
        QStringLiteral(" RFL #[0-9a-f]{8}-[0-9]+ meet database unavailable: "));
    QVERIFY2(entry.contains(unavailable), qPrintable(entry));
    QVERIFY2(!entry.contains(QStringLiteral("not found")), qPrintable(entry));
    // Likewise when the database was away before a competition could be chosen at all.
    MeetChoice nothingChosen(0, 0);
    ResultsIntake beforeChoice(nothingChosen, db, journal);
    QVERIFY(!beforeChoice.processResults(rflBody(), true));
    const QString second = journalText().mid(entry.size());
    QVERIFY2(second.contains(unavailable), qPrintable(second));

    QVERIFY(pgCtl(env.dataDir, QStringLiteral("start")));
    // No operator action: the next request connects by itself.
    const QString again = answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList);
    QVERIFY2(again.startsWith(kHurdlesHeader), qPrintable(again));
    QVERIFY(db.isLinkUp());
}

void TestDatabaseOutage::pauseBetweenAttempts()
{
    // A listener that never answers: every attempt to connect is one connection it counts.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    DatabaseSettings away = settings(60000);
    away.hostName = QStringLiteral("127.0.0.1");
    away.port = listener.serverPort();
    away.connectTimeoutSeconds = 1;
    MeetDatabase db(away);

    // The first statement tries to connect and fails; within the pause the next one fails at
    // once with the same reason, without another attempt.
    const SqlResult first = db.run("SELECT 1");
    QVERIFY(first.linkFailed);
    const SqlResult second = db.run("SELECT 2");
    QVERIFY(second.linkFailed);
    QCOMPARE(second.error, first.error);
    int attempts = 0;
    while (listener.waitForNewConnection(300)) {
        while (QTcpSocket *attempt = listener.nextPendingConnection()) {
            ++attempts;
            delete attempt;
        }
    }
    QCOMPARE(attempts, 1);
    QCOMPARE(db.roundTripCount(), 0u);

    // Other settings are another server: the pause does not carry over.
    db.useSettings(settings(60000));
    QCOMPARE(db.run("SELECT 3").value(0).toInt(), 3);
}

void TestDatabaseOutage::serverRestartedBetweenRequests()
{
    // A long pause: were the restart noticed only by a failing statement, the requests below
    // would fail for its whole length.
    MeetDatabase db(settings(60000));
    MeetChoice context(2, 0);
    MeetAnswers answers(context, db);
    ResultsJournal journal(server.filePath(QStringLiteral("restart-journal.txt")));
    ResultsIntake intake(context, db, journal);

    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));
    const int before = db.serverProcessId();

    QVERIFY(pgCtl(env.dataDir, QStringLiteral("restart")));
    // The dead connection is noticed before anything is sent on it: the read is answered in one
    // round trip, not sent on the dead link first and then again.
    const quint64 trips = db.roundTripCount();
    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));
    QCOMPARE(db.roundTripCount() - trips, 1u);
    QVERIFY(db.serverProcessId() != before);

    // And results are stored, not lost on the dead link.
    QVERIFY(pgCtl(env.dataDir, QStringLiteral("restart")));
    QVERIFY(intake.processResults(rflBody(), true));
    QVERIFY(!QFile::exists(journal.path()));
}

void TestDatabaseOutage::connectionEndedWhileAStatementRuns()
{
    MeetDatabase db(settings(0));
    QVERIFY(db.connectNow());

    // Another session ends this one's server process while the statement runs, as a restart
    // would. The statement takes long enough for the ending to fall inside it.
    const auto endWhileRunning = [this](int pid) {
        return std::thread([this, pid] {
            MeetDatabase admin(settings(0));
            for (int i = 0; i < 500; ++i) {
                const SqlResult active = admin.run(
                    "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND state = 'active'",
                    {pid});
                if (active.value(0).toInt() == 1)
                    break;
            }
            admin.run("SELECT pg_terminate_backend($1)", {pid});
        });
    };

    // A read is asked again on a new connection.
    int pid = db.serverProcessId();
    std::thread killer = endWhileRunning(pid);
    const SqlResult read = db.run("SELECT 42 FROM pg_sleep(1)");
    killer.join();
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.value(0).toInt(), 42);
    QVERIFY(db.serverProcessId() != pid);

    // A write is never sent twice: it may have run.
    const QString token = QStringLiteral("outage %1").arg(db.serverProcessId());
    pid = db.serverProcessId();
    killer = endWhileRunning(pid);
    const SqlResult write = db.run("INSERT INTO whatishappening (type, data) SELECT 'outage test', "
                                   "$1 FROM pg_sleep(1)",
                                   {token}, MeetDatabase::Effect::Writes);
    killer.join();
    QVERIFY(!write.ok);
    QVERIFY(write.linkFailed);
    QCOMPARE(
        db.run("SELECT count(*) FROM whatishappening WHERE data = $1", {token}).value(0).toInt(),
        0);
}

void TestDatabaseOutage::serverHangs()
{
    MeetDatabase db(settings(60000, 500));
    MeetChoice context(2, 0);
    MeetAnswers answers(context, db);
    QVERIFY(db.connectNow());

    QVERIFY(signalServer(env.dataDir, SIGSTOP));
    {
        // The request gets its failure answer once its time is up, and the rest of its
        // statements fail at once. A statement without an answer on a connection that stands
        // does not make the link down by itself: a lock could hold it as well.
        const MeetDatabase::Request request(db);
        QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
                 QStringLiteral("NOK"));
        QVERIFY(db.isLinkUp());
        const quint64 trips = db.roundTripCount();
        // Failed with the request's own reason: no new attempt to connect was made for it.
        const SqlResult rest = db.run("SELECT 1");
        QVERIFY(rest.linkFailed);
        QVERIFY(rest.timedOut);
        QVERIFY2(rest.error.contains(QLatin1String("time limit")), qPrintable(rest.error));
        QCOMPARE(db.roundTripCount(), trips);
    }
    // The connection does not recover (the cancel request gets no answer either): the next
    // request gives it up and finds no server, and the link is down, for the limit that cut it.
    QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
             QStringLiteral("NOK"));
    QVERIFY(!db.isLinkUp());
    QVERIFY2(db.linkError().contains(QLatin1String("within the request's time limit (500 ms)")),
             qPrintable(db.linkError()));
    QVERIFY(signalServer(env.dataDir, SIGCONT));

    db.useSettings(settings(60000, 3000));
    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));
}

// Another session holds the table's lock for a while, as the meet-management system's own work
// might; true once the lock is held.
bool TestDatabaseOutage::holdLock(const QString &table, int milliseconds, std::thread *holder) const
{
    *holder = std::thread([this, table, milliseconds] {
        MeetDatabase locker(settings(0, milliseconds + 5000));
        locker.run(QStringLiteral("DO $$BEGIN LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE; "
                                  "PERFORM pg_sleep(%2); END$$")
                       .arg(table)
                       .arg(milliseconds / 1000.0));
    });
    MeetDatabase admin(settings(0));
    for (int i = 0; i < 500; ++i) {
        const SqlResult held =
            admin.run("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                      "WHERE c.relname = $1 AND l.mode = 'AccessExclusiveLock' AND l.granted",
                      {table});
        if (held.value(0).toInt() == 1)
            return true;
    }
    return false;
}

void TestDatabaseOutage::expiredRequestSendsNothing_data()
{
    QTest::addColumn<bool>("results"); // a results body, else a start list

    QTest::newRow("start list") << false;
    QTest::newRow("results body") << true;
}

void TestDatabaseOutage::expiredRequestSendsNothing()
{
    QFETCH(bool, results);

    MeetDatabase db(settings(60000, 500));
    MeetChoice context(2, 0);
    MeetAnswers answers(context, db);
    const QString journalPath = server.filePath(QStringLiteral("expired-journal.txt"));
    QFile::remove(journalPath);
    ResultsJournal journal(journalPath);
    ResultsIntake intake(context, db, journal);
    QVERIFY(db.connectNow());
    const int pid = db.serverProcessId();
    const quint64 statements = db.statementCount();
    const quint64 trips = db.roundTripCount();

    {
        // The request arrived a whole time limit ago: it waited behind others.
        const MeetDatabase::Request request(db, QDeadlineTimer::current() - 1000);
        if (results) {
            QVERIFY(!intake.processResults(rflBody(), true));
        } else {
            QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
                     QStringLiteral("NOK"));
        }
        const SqlResult direct = db.run("SELECT 1");
        QVERIFY(direct.timedOut);
        QVERIFY(direct.notSent);
    }
    // Nothing was sent, and neither the connection nor the link's state was touched.
    QCOMPARE(db.statementCount(), statements);
    QCOMPARE(db.roundTripCount(), trips);
    QVERIFY(db.isLinkUp());
    QCOMPARE(db.serverProcessId(), pid);
    if (results) {
        // Journalled for what it was: nothing stored, so a resend stores it once.
        QFile file(journalPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        static const QRegularExpression notSent(
            QStringLiteral(" RFL #[0-9a-f]{8}-[0-9]+ not sent: "));
        QVERIFY2(entry.contains(notSent), qPrintable(entry));
        QVERIFY2(!entry.contains(QLatin1String("unavailable")), qPrintable(entry));
    }
    // The next request on time is answered on the same connection.
    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));
    QCOMPARE(db.serverProcessId(), pid);
}

void TestDatabaseOutage::slowStatementOnALiveConnection_data()
{
    QTest::addColumn<QString>("table");    // locked by another session past the deadline
    QTest::addColumn<QString>("reason");   // in the journal
    QTest::addColumn<bool>("mayBeStored"); // the reason warns that the body may be stored

    QTest::newRow("a lookup waits")
        << QStringLiteral("participations")
        << QStringLiteral("no answer within the time limit (500 ms)") << false;
    QTest::newRow("a write waits") << QStringLiteral("function_call_log")
                                   << QStringLiteral("no answer within the time limit (500 ms); "
                                                     "the results may have been stored")
                                   << true;
}

void TestDatabaseOutage::slowStatementOnALiveConnection()
{
    QFETCH(QString, table);
    QFETCH(QString, reason);
    QFETCH(bool, mayBeStored);

    MeetDatabase db(settings(60000, 500));
    MeetChoice context(2, 0);
    const QString journalPath = server.filePath(QStringLiteral("lock-journal.txt"));
    QFile::remove(journalPath);
    ResultsJournal journal(journalPath);
    ResultsIntake intake(context, db, journal);
    QVERIFY(db.connectNow());

    std::thread holder;
    const bool held = holdLock(table, 1500, &holder);
    const auto release = qScopeGuard([&holder] {
        if (holder.joinable())
            holder.join();
    });
    QVERIFY2(held, "the other session did not get the table's lock");
    QVERIFY(!intake.processResults(rflBody(), true));
    // The link stood all along: the database was not unavailable.
    QVERIFY(db.isLinkUp());
    QFile file(journalPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    // After the request code comes the entry's mark, then the reason.
    const QRegularExpression journalled(QStringLiteral(" RFL #[0-9a-f]{8}-[0-9]+ ") +
                                        QRegularExpression::escape(reason));
    QVERIFY2(entry.contains(journalled), qPrintable(entry));
    QVERIFY2(!entry.contains(QLatin1String("unavailable")), qPrintable(entry));
    QCOMPARE(entry.contains(QLatin1String("may have been stored")), mayBeStored);

    // A statement on its own runs out the same way while the lock is held.
    const SqlResult slow = db.run(QStringLiteral("SELECT count(*) FROM %1").arg(table));
    QVERIFY(!slow.ok);
    QVERIFY(slow.timedOut);
    QVERIFY(!slow.notSent);
    QVERIFY2(slow.error.startsWith(QLatin1String("no answer within the time limit")),
             qPrintable(slow.error));
    QVERIFY(db.isLinkUp());
    const int pid = db.serverProcessId();
    QVERIFY(pid != 0);
    holder.join();

    // The cancelled statement's answer came: the connection is kept, and the next request is one
    // round trip on it.
    const quint64 trips = db.roundTripCount();
    QCOMPARE(db.run(QStringLiteral("SELECT count(*) >= 0 FROM %1").arg(table)).value(0).toBool(),
             true);
    QCOMPARE(db.roundTripCount() - trips, 1u);
    QCOMPARE(db.serverProcessId(), pid);
}

void TestDatabaseOutage::hostNameResolvedOnce()
{
    // A host name, not an address: resolved within the request's deadline, and the connection
    // made to the address it resolved to.
    DatabaseSettings named = settings(0);
    if (named.hostName != QLatin1String("127.0.0.1"))
        QSKIP("the test's cluster does not listen on 127.0.0.1");
    named.hostName = QStringLiteral("localhost");
    MeetDatabase db(named);
    const SqlResult address = db.run("SELECT host(inet_client_addr())");
    QVERIFY2(address.ok, qPrintable(address.error));
    QVERIFY2(address.value(0).toString() == QLatin1String("127.0.0.1") ||
                 address.value(0).toString() == QLatin1String("::1"),
             qPrintable(address.value(0).toString()));

    // A name that cannot be resolved is said to be so, within the request's time.
    DatabaseSettings nowhere = settings(0, 1000);
    nowhere.hostName = QStringLiteral("no-such-host.invalid");
    MeetDatabase lost(nowhere);
    const SqlResult failed = lost.run("SELECT 1");
    QVERIFY(failed.linkFailed);
    QVERIFY2(failed.error.contains(QLatin1String("no-such-host.invalid")),
             qPrintable(failed.error));
}

QTEST_GUILESS_MAIN(TestDatabaseOutage)
#include "tst_database_outage.moc"
