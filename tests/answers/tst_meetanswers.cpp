// Start lists, heat lookups and next-event notices against the demo meet on a real PostgreSQL
// server. The expected bytes are what goes on the serial line: Latin-1, "?" for a letter outside
// it, CR at the end of every line.

#include "answers/meetanswers.h"
#include "database/databasesettings.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "protocol/hytekpacket.h"
#include "support/meetdbenv.h"

#include <QTest>

namespace {

// The demo meet's championships and club meet.
constexpr int kChampionships = 2;
// The club meet is used only in heatLookup, to show that the numbers 31,1,1 find heat id 10 there
// but nothing in the championships.
constexpr int kClubMeet = 1;

} // namespace

// Each private slot is run by QTest as a test function, with initTestCase first; all of them share
// the one database connection opened there.
class TestMeetAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startList_data();
    void startList();
    void startListCost();
    void heatLookup();
    void nextEvent_data();
    void nextEvent();
    void nextEventCost();

private:
    // Returns the notices logged for 'whatishappening' with a log id above the given one, in id
    // order, each as "type|data". Tests take the last log id just before their call, so only the
    // rows that call wrote are compared.
    QStringList noticesAfter(qint64 id);

    // Stays null when initTestCase skips, and every test function then skips with it.
    std::unique_ptr<MeetDatabase> db;
};

void TestMeetAnswers::initTestCase()
{
    const MeetDbEnv env = MeetDbEnv::load();
    // QSKIP in initTestCase skips the whole test case, so a machine without the server reports
    // skips rather than failures.
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    db = env.openDatabase();
    QVERIFY(db);
}

void TestMeetAnswers::startList_data()
{
    QTest::addColumn<int>("competition");
    // The fourth number goes to startListAnswer's fourth argument and comes back in the header
    // line, for example "1,2,1,7".
    QTest::addColumn<QString>("numbers"); // event,round,heat,extra
    QTest::addColumn<bool>("forSchedule");
    QTest::addColumn<QByteArray>("wire");

    // 110m hurdles Men, round "*": sharp s, a letter outside Latin-1, a comma in a team name, a
    // NULL bib and a competitor without a birth date.
    QTest::newRow("start list layout, round *")
        << kChampionships << "4,1,1,0" << false
        << QByteArray("4,1,1,0, heat 1\r"
                      "2,068,Claes Pieter,1998,Kempen Atletiek\r"
                      "3,069,Strau\xDF Jonas,1997,Rheinufer LG\r"
                      "4,070,Nov\xE1k Ond?ej,1996,\"LG Eifel-Ahr, Seniors\"\r"
                      "5,,Hoffmann Tim,2002,TV D\xFCsseltal\r"
                      "6,071,Romano Luca,0,Individual entry\r"
                      "7,072,Willems Bram,2000,AC Maasvallei\r");
    // In this layout the name is split into surname and first name, the birth year goes in
    // parentheses after the team (quoted together when the team holds a comma), and a missing
    // birth date shows as 0.
    QTest::newRow("schedule layout, round *")
        << kChampionships << "4,1,1,5" << true
        << QByteArray("4,1,1,110m hurdles Men heat 1\r"
                      ",068,2,Claes,Pieter,Kempen Atletiek (1998),103\r"
                      ",069,3,Strau\xDF,Jonas,Rheinufer LG (1997),104\r"
                      ",070,4,Nov\xE1k,Ond?ej,\"LG Eifel-Ahr, Seniors (1996)\",105\r"
                      ",,5,Hoffmann,Tim,TV D\xFCsseltal (2002),106\r"
                      ",071,6,Romano,Luca,Individual entry (0),107\r"
                      ",072,7,Willems,Bram,AC Maasvallei (2000),108\r");
    // A heat with no competitors still answers its header line alone.
    QTest::newRow("an existing heat without competitors")
        << kChampionships << "1,2,1,7" << false << QByteArray("1,2,1,7, Final heat 1\r");
    // A refusal is the bare "NOK", with no CR after it.
    QTest::newRow("no competition chosen") << 0 << "4,1,1,0" << false << QByteArray("NOK");
    QTest::newRow("unknown event") << kChampionships << "99,1,1,0" << false << QByteArray("NOK");
    QTest::newRow("unknown round") << kChampionships << "4,9,1,0" << false << QByteArray("NOK");
    QTest::newRow("unknown heat") << kChampionships << "4,1,9,0" << false << QByteArray("NOK");
    // Event 31 exists only in the club meet, so asking for it under the championships must fail.
    QTest::newRow("an event of another competition")
        << kChampionships << "31,1,1,0" << false << QByteArray("NOK");
}

void TestMeetAnswers::startList()
{
    QFETCH(int, competition);
    QFETCH(QString, numbers);
    QFETCH(bool, forSchedule);
    QFETCH(QByteArray, wire);

    MeetChoice context;
    context.competition = competition;
    MeetAnswers answers(context, *db);
    const QStringList n = numbers.split(QLatin1Char(','));
    const QString answer = answers.startListAnswer(
        n[0].toUInt(), n[1].toUInt(), n[2].toUInt(), n[3].toUInt(),
        forSchedule ? StartListLayout::ForScheduleRequest : StartListLayout::ForStartList);
    // The comparison is on wire bytes: the expected lines carry Latin-1 letters as single bytes
    // and "?" for the letter outside it.
    QCOMPARE(hytek::toWireText(answer), wire);
}

void TestMeetAnswers::startListCost()
{
    MeetChoice context;
    context.competition = kChampionships;
    MeetAnswers answers(context, *db);

    // A relay heat: five teams of four runners, each team listed once by its first runner.
    const quint64 before = db->roundTripCount();
    const QString relay = answers.startListAnswer(5, 1, 1, 0, StartListLayout::ForStartList);
    QCOMPARE(db->roundTripCount() - before, 1u);
    // One header plus one line for each of the five teams gives six CRs; the other runners of each
    // team add no lines.
    QCOMPARE(relay.count(QLatin1Char('\r')), 1 + 5);
    QVERIFY(relay.startsWith(QLatin1String("5,1,1,0, Final heat 1\r")));
}

void TestMeetAnswers::heatLookup()
{
    // Heat 9 does not exist: the event and round are still resolved with their names, and only
    // heatId stays 0.
    ResolvedHeat heat = resolveHeat(*db, kChampionships, {4, 1, 9});
    QVERIFY(heat.eventId != 0 && heat.roundId != 0);
    QCOMPARE(heat.eventName, QStringLiteral("110m hurdles Men"));
    QCOMPARE(heat.roundName, QStringLiteral("*"));
    QCOMPARE(heat.heatId, 0);

    // An event of another competition resolves to nothing at all, while the same numbers under the
    // club meet find heat 10.
    heat = resolveHeat(*db, kChampionships, {31, 1, 1});
    QCOMPARE(heat.eventId, 0);
    QCOMPARE(heat.roundId, 0);
    QCOMPARE(heat.heatId, 0);
    QCOMPARE(resolveHeat(*db, kClubMeet, {31, 1, 1}).heatId, 10);
}

QStringList TestMeetAnswers::noticesAfter(qint64 id)
{
    QStringList notices;
    // The '|' joins type and data, so each row matches expected strings such as "quillotek next
    // event|22;hytek emulator".
    const SqlResult rows =
        db->run(QStringLiteral("SELECT notice_type || '|' || notice_data FROM function_call_log "
                               "WHERE fn = 'whatishappening' AND id > $1 ORDER BY id"),
                {id});
    for (const QVariantList &row : rows.rows)
        notices << row.value(0).toString();
    return notices;
}

void TestMeetAnswers::nextEvent_data()
{
    QTest::addColumn<int>("competition");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("notices");

    const QString heat22 = QStringLiteral("quillotek next event|22;hytek emulator");
    QTest::newRow("three numbers of a heat") << kChampionships << "7,1,2" << QStringList{heat22};
    // Another heat than the row before: the same heat's next event twice in a row is noticed once.
    QTest::newRow("fields after the third are ignored")
        << kChampionships << "7,1,1,x,9"
        << QStringList{QStringLiteral("quillotek next event|21;hytek emulator")};
    // Unlike the start list, which refuses event 31 under the championships, the notice finds the
    // club meet's heat 10 and logs it.
    QTest::newRow("a heat of another competition is still recorded")
        << kChampionships << "31,1,1"
        << QStringList{QStringLiteral("quillotek next event|10;hytek emulator")};
    // Too few fields, unknown heats and non-numeric fields log nothing.
    QTest::newRow("two fields") << kChampionships << "7,1" << QStringList{};
    QTest::newRow("no such heat") << kChampionships << "99,1,1" << QStringList{};
    QTest::newRow("a heat number its round does not have")
        << kChampionships << "31,1,2" << QStringList{};
    QTest::newRow("numbers that are no numbers") << kChampionships << "x,1,1" << QStringList{};
}

void TestMeetAnswers::nextEvent()
{
    QFETCH(int, competition);
    QFETCH(QString, body);
    QFETCH(QStringList, notices);

    MeetChoice context;
    context.competition = competition;
    MeetAnswers answers(context, *db);
    // Taken before the call so that noticesAfter sees only what nextEventNotice wrote.
    const qint64 before = lastLogId(*db);
    answers.nextEventNotice(body);
    QCOMPARE(noticesAfter(before), notices);
}

// The heat is found and the notice written in one statement, inside a transaction block behind
// the bridges' lock: one round trip, once the statements are prepared. Numbers that several
// competitions share give one notice all the same.
void TestMeetAnswers::nextEventCost()
{
    MeetChoice context;
    context.competition = kChampionships;
    MeetAnswers answers(context, *db);
    // This warm-up call prepares the statements, and it names a different heat so the measured
    // call below is not suppressed as a repeat.
    answers.nextEventNotice(QStringLiteral("7,1,2"));

    const qint64 before = lastLogId(*db);
    const quint64 trips = db->roundTripCount();
    const quint64 statements = db->statementCount();
    answers.nextEventNotice(QStringLiteral("1,1,1"));
    // One round trip carrying four statements is the expected cost of a prepared notice.
    QCOMPARE(db->roundTripCount() - trips, 1u);
    QCOMPARE(db->statementCount() - statements, 4u);

    const QStringList notices = noticesAfter(before);
    QCOMPARE(notices.size(), 1);
    // This query is not filtered by competition; 1,1,1 matches two heats, and the one notice may
    // name either.
    const SqlResult heats = db->run(
        QStringLiteral("SELECT 'quillotek next event|' || heats.id || ';hytek emulator' FROM "
                       "heats JOIN rounds ON rounds.id = heats.round JOIN events ON events.id = "
                       "rounds.event WHERE events.seqno = 1 AND rounds.seqno = 1 AND heats.seqno "
                       "= 1"));
    QCOMPARE(heats.rows.size(), 2);
    QVERIFY2(notices.first() == heats.rows.at(0).value(0).toString() ||
                 notices.first() == heats.rows.at(1).value(0).toString(),
             qPrintable(notices.first()));
}

// Builds main() on QCoreApplication, which is enough because these tests need no GUI.
QTEST_GUILESS_MAIN(TestMeetAnswers)
#include "tst_meetanswers.moc"
