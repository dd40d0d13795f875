// The meet database going away under the bridge and coming back: stopped, restarted between two
// requests, its connection ended while a statement runs, and hung (stopped with SIGSTOP). The
// bridge must give every request its failure answer within its time limit, say that the database
// was unavailable (never "not found"), and come back by itself. This test runs a cluster of its
// own, since it stops the server that the other tests share otherwise.

#include "answers/meetanswers.h"
#include "database/databasesettings.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "results/resultsintake.h"
#include "results/resultsjournal.h"
#include "support/meetdbenv.h"
#include "support/meetserver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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

private:
    DatabaseSettings settings(int retryIntervalMs, int requestTimeoutMs = 3000) const;
    QString journalText() const;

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
        // statements fail at once.
        const MeetDatabase::Request request(db);
        QCOMPARE(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList),
                 QStringLiteral("NOK"));
        QVERIFY(!db.isLinkUp());
        const QString why = db.linkError();
        const quint64 trips = db.roundTripCount();
        // Failed with the request's own reason: no new attempt to connect was made for it.
        const SqlResult rest = db.run("SELECT 1");
        QVERIFY(rest.linkFailed);
        QCOMPARE(rest.error, why);
        QCOMPARE(db.roundTripCount(), trips);
    }
    QVERIFY(signalServer(env.dataDir, SIGCONT));

    db.useSettings(settings(60000, 3000));
    QVERIFY(answers.startListAnswer(7, 1, 2, 0, StartListLayout::ForStartList)
                .startsWith(kHurdlesHeader));
}

QTEST_GUILESS_MAIN(TestDatabaseOutage)
#include "tst_database_outage.moc"
