// The choice of server, competition and session: what is chosen when the lists arrive, when the
// choice settles, and which lists are loaded again after the server was away. Driven from tables
// through a meet database of the test's own.

#include "core/fakemeetdatabasequeue.h"
#include "core/meetselection.h"

#include <QTest>

namespace {

// Only the ids go into the log, joined by commas, so the names made by listOf never affect a
// comparison; an empty list gives an empty text.
QString entries(const QList<IdName> &list)
{
    QStringList ids;
    for (const IdName &entry : list)
        ids << QString::number(entry.id);
    return ids.join(u',');
}

// The word "failed" gives an empty list, and play passes the failure to the selection as a
// separate flag. Otherwise each comma-separated id becomes an entry named after it. An empty text,
// such as the one in "competitions ", gives an empty list that counts as loaded.
QList<IdName> listOf(const QString &ids)
{
    QList<IdName> list;
    if (ids == QLatin1String("failed"))
        return list;
    for (const QString &id : ids.split(u',', Qt::SkipEmptyParts))
        list.append({id.toInt(), QStringLiteral("entry ") + id});
    return list;
}

// Wires a MeetSelection to a fake meet database so that the database requests and the selection's
// signals land, in order, in one log. Members are built in declaration order, so meet must stay
// declared before selection, which is built from it.
struct Rig
{
    QStringList log;
    FakeMeetDatabaseQueue meet;
    MeetSelection selection;

    explicit Rig(const MeetSelection::Wanted &wanted) : selection(meet, wanted, 1000)
    {
        // The fake queue and the lambdas below hold this Rig's address, so the Rig must stay where
        // it was built.
        meet.log = &log;
        QObject::connect(
            &selection, &MeetSelection::competitionsLoaded,
            [this](const QList<IdName> &list, int chosen) {
                // Logged as "competitions [ids] chosen", for example "competitions [1,2] 2".
                log << QStringLiteral("competitions [%1] %2").arg(entries(list)).arg(chosen);
            });
        QObject::connect(
            &selection, &MeetSelection::sessionsLoaded,
            [this](const QList<IdName> &list, int chosen) {
                log << QStringLiteral("sessions [%1] %2").arg(entries(list)).arg(chosen);
            });
        QObject::connect(&selection, &MeetSelection::choiceChanged, [this](const MeetChoice &c) {
            log << QStringLiteral("choice %1/%2").arg(c.competition).arg(c.session);
        });
        QObject::connect(&selection, &MeetSelection::settlingChanged, [this](bool on) {
            log << (on ? QStringLiteral("settling") : QStringLiteral("settled"));
        });
    }

    // "server"; "competitions 1,2" or "competitions failed"; "sessions C 10,11" or
    // "sessions C failed"; "choose competition N"; "choose session N"; "link up".
    void play(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QStringList words = step.split(u' ');
            // Exact steps are matched before the prefix tests. Words are split at single blanks
            // without dropping empty ones, so "sessions 4 " has an empty third word and loads an
            // empty list. Missing words read as empty text and so as id 0.
            if (step == QLatin1String("server"))
                selection.serverChanged();
            else if (step == QLatin1String("link up"))
                selection.reloadPendingLists();
            else if (words.first() == QLatin1String("competitions"))
                selection.onCompetitionsLoaded(listOf(words.value(1)),
                                               words.value(1) != QLatin1String("failed"));
            else if (words.first() == QLatin1String("sessions"))
                selection.onSessionsLoaded(words.value(1).toInt(), listOf(words.value(2)),
                                           words.value(2) != QLatin1String("failed"));
            else if (step.startsWith(QLatin1String("choose competition")))
                selection.chooseCompetition(words.value(2).toInt());
            else if (step.startsWith(QLatin1String("choose session")))
                selection.chooseSession(words.value(2).toInt());
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
};

} // namespace

class TestMeetSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data();
    void choice();
    void discoveredServer();
};

// Each row gives the wanted competition and session as the command line would, the steps to play,
// and the whole log expected.
void TestMeetSelection::choice_data()
{
    QTest::addColumn<int>("wantedCompetition");
    QTest::addColumn<int>("wantedSession");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // Every session list in the log starts with 0, which the next row's name reads as all
    // sessions.
    QTest::newRow("the command line's competition and session")
        << 2 << 11 << texts({"server", "competitions 1,2", "sessions 2 10,11"})
        << texts({"settling", "meet load competitions", "competitions [1,2] 2",
                  "meet load sessions 2", "sessions [0,10,11] 11", "choice 2/11", "settled"});
    QTest::newRow("a competition that is not listed: the first, all sessions")
        << 5 << 0 << texts({"server", "competitions 1,2", "sessions 1 10,11"})
        << texts({"settling", "meet load competitions", "competitions [1,2] 1",
                  "meet load sessions 1", "sessions [0,10,11] 0", "choice 1/0", "settled"});
    // With no competition, no sessions are asked for: an empty session list and choice 0/0 follow
    // at once.
    QTest::newRow("no competitions: settled on none")
        << 0 << 0 << texts({"server", "competitions "})
        << texts({"settling", "meet load competitions", "competitions [] 0", "sessions [] 0",
                  "choice 0/0", "settled"});
    // A failed load is logged the same as an empty one, but "link up" asks for the competitions
    // again and settling starts over.
    QTest::newRow("competitions not loaded: empty lists, settled, loaded again with the link")
        << 0 << 0
        << texts({"server", "competitions failed", "link up", "competitions 4", "sessions 4 "})
        << texts({"settling", "meet load competitions", "competitions [] 0", "sessions [] 0",
                  "choice 0/0", "settled", "settling", "meet load competitions",
                  "competitions [4] 4", "meet load sessions 4", "sessions [0] 0", "choice 4/0",
                  "settled"});
    // A failed session load still reports [0]; "link up" asks only for the sessions again, without
    // settling again.
    QTest::newRow("sessions not loaded: loaded again with the link, nothing else")
        << 0 << 0
        << texts({"server", "competitions 1", "sessions 1 failed", "link up", "sessions 1 10"})
        << texts({"settling", "meet load competitions", "competitions [1] 1",
                  "meet load sessions 1", "sessions [0] 0", "choice 1/0", "settled",
                  "meet load sessions 1", "sessions [0,10] 0", "choice 1/0"});
    // Choosing competition 2 before the first sessions arrive asks for its sessions, and the late
    // list for competition 1 then logs nothing.
    QTest::newRow("the sessions of a competition the operator has left are passed over")
        << 0 << 0
        << texts({"server", "competitions 1,2", "choose competition 2", "sessions 1 10",
                  "sessions 2 20"})
        << texts({"settling", "meet load competitions", "competitions [1,2] 1",
                  "meet load sessions 1", "meet load sessions 2", "sessions [0,20] 0", "choice 2/0",
                  "settled"});
    // Wanted session 10 is chosen from the first session list; after the competition is chosen
    // again, the same list yields 0.
    QTest::newRow("the command line's session counts for the first list only")
        << 1 << 10
        << texts({"server", "competitions 1", "sessions 1 10", "choose competition 1",
                  "sessions 1 10"})
        << texts({"settling", "meet load competitions", "competitions [1] 1",
                  "meet load sessions 1", "sessions [0,10] 10", "choice 1/10", "settled",
                  "meet load sessions 1", "sessions [0,10] 0", "choice 1/0"});
    // A session chosen after settling changes the choice without a new load.
    QTest::newRow("the operator's session takes effect at once")
        << 0 << 0 << texts({"server", "competitions 1", "sessions 1 10", "choose session 10"})
        << texts({"settling", "meet load competitions", "competitions [1] 1",
                  "meet load sessions 1", "sessions [0,10] 0", "choice 1/0", "settled",
                  "choice 1/10"});
    // Without a "server" step there is no settling; choosing competition 0 reports empty sessions,
    // and "link up" asks for nothing.
    QTest::newRow("no competition chosen: no sessions to load")
        << 0 << 0 << texts({"choose competition 0", "link up"})
        << texts({"sessions [] 0", "choice 0/0"});
}

void TestMeetSelection::choice()
{
    QFETCH(int, wantedCompetition);
    QFETCH(int, wantedSession);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    Rig rig({wantedCompetition, wantedSession});
    rig.play(steps);
    QCOMPARE(rig.log, expected);
    // Every row must end with the choice settled.
    QVERIFY(!rig.selection.isSettling());
}

void TestMeetSelection::discoveredServer()
{
    Rig found({});
    QVERIFY(found.selection.takesDiscoveredServer());
    // pickServer returns whether the server in use changed; here it takes the first discovered
    // server and returns true.
    QVERIFY(found.selection.pickServer(0x0a000001));
    // The first server to answer is used; the next ones are only listed.
    QVERIFY(!found.selection.takesDiscoveredServer());
    // The operator picking the row of the server in use changes nothing; another row does.
    QVERIFY(!found.selection.pickServer(0x0a000001));
    QVERIFY(found.selection.pickServer(0x0a000002));

    Rig named({});
    // After fixServer, discovered servers are no longer taken.
    named.selection.fixServer();
    QVERIFY(!named.selection.takesDiscoveredServer());
}

QTEST_GUILESS_MAIN(TestMeetSelection)
#include "tst_meetselection.moc"
