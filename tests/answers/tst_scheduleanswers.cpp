// The full schedule (SCM) and the steps through it (SRQ) against the demo meet on a real
// PostgreSQL server: session filter, listing order against navigation order, field disciplines of
// combined events left out, and what each request costs in round trips.

#include "answers/meetanswers.h"
#include "answers/schedulenavigation.h"
#include "answers/startlistformat.h"
#include "database/databasesettings.h"
#include "database/heatlookup.h"
#include "database/meetcontext.h"
#include "database/meetdatabase.h"
#include "referencenavigation.h"
#include "support/meetdbenv.h"

#include <QTest>

namespace {

constexpr int kClubMeet = 1;
constexpr int kChampionships = 2;
constexpr int kCancelledMeet = 3; // no events at all
// The championships' sessions: Saturday morning, Sunday, Saturday afternoon (by id).
constexpr int kSaturdayMorning = 3;
constexpr int kSaturdayAfternoon = 5;

// "E,R,H" of every schedule line, in order.
QString heatsOf(const QString &schedule)
{
    QStringList heats;
    const QStringList lines = schedule.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        heats << line.section(QLatin1Char(','), 0, 2);
    return heats.join(QLatin1Char(' '));
}

// The heats of the schedule in navigation order (by each heat's own time), field events left
// out by the event's type, with the columns of the listing: what the walk in C++ steps through.
constexpr char kNavigationRows[] =
    "SELECT events.seqno, rounds.seqno, heats.seqno, events.name, rounds.name, "
    "eventtypes.combinedeventsquantity, rounds.combinedeventtype, discipline.fieldtype FROM events "
    "JOIN eventtypes ON eventtypes.id = events.type JOIN rounds ON events.id = rounds.event JOIN "
    "heats ON rounds.id = heats.round LEFT JOIN eventtypes discipline ON discipline.id = "
    "rounds.combinedeventtype WHERE eventtypes.fieldtype != 'V' AND eventtypes.fieldtype != 'H' "
    "AND events.competition = $1 AND ($2::integer = 0 OR rounds.session = $2::integer) ORDER BY "
    "heats.timescheduled ASC, rounds.session ASC, rounds.timescheduled ASC, rounds.id ASC, "
    "heats.seqno ASC";

} // namespace

class TestScheduleAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listing_data();
    void listing();
    void listingOrder_data();
    void listingOrder();
    void request_data();
    void request();
    void combinedRound_data();
    void combinedRound();
    void everyStepAsTheWalkInCpp_data();
    void everyStepAsTheWalkInCpp();
    void cost_data();
    void cost();

private:
    std::unique_ptr<MeetDatabase> db;
};

void TestScheduleAnswers::initTestCase()
{
    const MeetDbEnv env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    db = env.openDatabase();
    QVERIFY(db);
}

void TestScheduleAnswers::listing_data()
{
    QTest::addColumn<int>("competition");
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("expected");

    // The kids' triathlon: its "Hk" discipline is left out, its "hk" one is not; the 1500m
    // round is named "*".
    QTest::newRow("club meet, all sessions")
        << kClubMeet << 0
        << "4,1,1,4,Kids athletics triathlon U12 50m heat 1\r\n"
           "4,1,2,4,Kids athletics triathlon U12 50m heat 2\r\n"
           "4,3,1,4,Kids athletics triathlon U12 Foam high jump heat 1\r\n"
           "1,1,1,0,100m Men Final heat 1\r\n"
           "1,1,2,0,100m Men Final heat 2\r\n"
           "2,1,1,0,100m Women Final heat 1\r\n"
           "3,1,1,0,1500m Men heat 1\r\n"
           "5,1,1,0,4x100m relay Mixed Final heat 1\r\n"
           "31,1,1,0,\"Mile, invitation race Final heat 1\"\r\n";
    // Rounds by their scheduled time: the 400m Men (no round name) before the 400m Women
    // (round named with the empty text), both heats of the men first. The decathlon's high
    // jump is left out, its 400m keeps its marker and loses its hyphen.
    QTest::newRow("championships, Saturday afternoon")
        << kChampionships << kSaturdayAfternoon
        << "7,1,1,0,400m Men heat 1\r\n"
           "7,1,2,0,400m Men heat 2\r\n"
           "8,1,1,0,400m Women heat 1\r\n"
           "1,2,1,0,100m Women Final heat 1\r\n"
           "2,2,1,0,100m Men Final heat 1\r\n"
           "5,1,1,0,4x100m relay Women Final heat 1\r\n"
           "6,1,1,0,4x100m relay Men Final heat 1\r\n"
           "20,4,1,20,Heptathlon Women 200m heat 1\r\n"
           "20,4,2,20,Heptathlon Women 200m heat 2\r\n"
           "25,1,1,25,Decathlon400m heat 1\r\n";
    QTest::newRow("a competition without events") << kCancelledMeet << 0 << "";
    QTest::newRow("no competition chosen") << 0 << 0 << "";
}

void TestScheduleAnswers::listing()
{
    QFETCH(int, competition);
    QFETCH(int, session);
    QFETCH(QString, expected);

    MeetChoice context;
    context.competition = competition;
    context.session = session;
    MeetAnswers answers(context, *db);
    QCOMPARE(answers.scheduleAnswer(), expected);
}

void TestScheduleAnswers::listingOrder_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("heats");

    QTest::newRow("Saturday morning")
        << kSaturdayMorning << "21,1,1 21,1,2 20,1,1 20,1,2 1,1,1 1,1,2 2,1,1 2,1,2 3,1,1 4,1,1";
    // Without a session filter the sessions come in id order, Sunday (4) before Saturday
    // afternoon (5), whatever their times; the round "-" of the 1500m and the round "*" of the
    // hurdles give no round name.
    QTest::newRow("all sessions: session by session")
        << 0
        << "21,1,1 21,1,2 20,1,1 20,1,2 1,1,1 1,1,2 2,1,1 2,1,2 3,1,1 4,1,1 "
           "26,1,1 26,1,2 9,1,1 10,1,1 16,1,1 16,1,2 17,1,1 17,1,2 18,1,1 11,1,1 "
           "16,2,1 17,2,1 20,7,1 19,1,1 30,1,1 "
           "7,1,1 7,1,2 8,1,1 1,2,1 2,2,1 5,1,1 6,1,1 20,4,1 20,4,2 25,1,1";
}

void TestScheduleAnswers::listingOrder()
{
    QFETCH(int, session);
    QFETCH(QString, heats);

    MeetChoice context;
    context.competition = kChampionships;
    context.session = session;
    MeetAnswers answers(context, *db);
    QCOMPARE(heatsOf(answers.scheduleAnswer()), heats);
}

void TestScheduleAnswers::request_data()
{
    QTest::addColumn<int>("competition");
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>(
        "request");                      // event,round,heat,direction as the dispatcher passes them
    QTest::addColumn<QString>("header"); // the start list's first line, or NOK

    const int c2 = kChampionships;
    const int afternoon = kSaturdayAfternoon;
    // Navigation goes by the heats' own times over all sessions: it starts with the decathlon
    // 100m at 09:00 on Saturday and ends with the decathlon 1500m (no discipline set) on Sunday.
    QTest::newRow("E 0 +: the first heat") << c2 << 0 << "0,0,0,+"
                                           << "21,1,1,Decathlon-100m heat 1";
    QTest::newRow("E 0 -: the last heat") << c2 << 0 << "0,0,0,-"
                                          << "30,1,1,Decathlon-1500m heat 1";
    QTest::newRow("E 0, round and heat ignored") << c2 << 0 << "0,7,9,+"
                                                 << "21,1,1,Decathlon-100m heat 1";
    QTest::newRow("E 0, another direction") << c2 << 0 << "0,0,0,x"
                                            << "NOK";
    QTest::newRow("E 0, no direction") << c2 << 0 << "0,0,0,"
                                       << "NOK";
    QTest::newRow("+ from the first heat") << c2 << 0 << "21,1,1,+"
                                           << "21,1,2,Decathlon-100m heat 2";
    QTest::newRow("- from the first heat") << c2 << 0 << "21,1,1,-"
                                           << "NOK";
    QTest::newRow("+ from the last heat") << c2 << 0 << "30,1,1,+"
                                          << "NOK";
    QTest::newRow("- from the last heat") << c2 << 0 << "30,1,1,-"
                                          << "19,1,1,4x400m relay Mixed Final heat 1";
    QTest::newRow("+ from a heat not in the schedule") << c2 << 0 << "99,1,1,+"
                                                       << "NOK";
    QTest::newRow("- from a heat not in the schedule: the last heat")
        << c2 << 0 << "99,1,1,-"
        << "30,1,1,Decathlon-1500m heat 1";
    QTest::newRow("- from a field event: the last heat") << c2 << 0 << "12,1,1,-"
                                                         << "30,1,1,Decathlon-1500m heat 1";
    // The decathlon long jump (09:45) lies between the heptathlon hurdles and the 100m Women.
    QTest::newRow("+ skips a combined field discipline") << c2 << 0 << "20,1,2,+"
                                                         << "1,1,1,100m Women Heats heat 1";
    QTest::newRow("- skips a combined field discipline")
        << c2 << 0 << "1,1,1,-"
        << "20,1,2,Heptathlon Women 100m hurdles heat 2";
    QTest::newRow("+ from a combined field discipline itself") << c2 << 0 << "22,1,1,+"
                                                               << "1,1,1,100m Women Heats heat 1";
    // By the heats' times the 400m Women (14:20) runs between the two 400m Men heats, while the
    // listing puts both men's heats first.
    QTest::newRow("navigation order, not listing order") << c2 << 0 << "7,1,1,+"
                                                         << "8,1,1,400m Women heat 1";
    QTest::newRow("navigation order, backwards") << c2 << 0 << "7,1,2,-"
                                                 << "8,1,1,400m Women heat 1";
    // The schedule's names lose their hyphens; the start list keeps them.
    QTest::newRow("hyphen kept in the start list") << c2 << 0 << "26,1,1,-"
                                                   << "25,1,1,Decathlon-400m heat 1";
    QTest::newRow("round - kept in the start list, across the night") << c2 << 0 << "26,1,2,+"
                                                                      << "9,1,1,1500m Men - heat 1";
    QTest::newRow("round * gives the event name alone") << c2 << 0 << "3,1,1,+"
                                                        << "4,1,1,110m hurdles Men heat 1";
    QTest::newRow("another direction: the heat itself") << c2 << 0 << "4,1,1,x"
                                                        << "4,1,1,110m hurdles Men heat 1";
    QTest::newRow("no direction: the heat itself") << c2 << 0 << "7,1,2,"
                                                   << "7,1,2,400m Men heat 2";
    QTest::newRow("the heat itself, unknown") << c2 << 0 << "99,1,1,x"
                                              << "NOK";
    // Saturday afternoon alone: it opens with the decathlon high jump, which is left out.
    QTest::newRow("session: the first heat") << c2 << afternoon << "0,0,0,+"
                                             << "7,1,1,400m Men heat 1";
    QTest::newRow("session: the last heat") << c2 << afternoon << "0,0,0,-"
                                            << "25,1,1,Decathlon-400m heat 1";
    QTest::newRow("session: - from its first heat") << c2 << afternoon << "7,1,1,-"
                                                    << "NOK";
    QTest::newRow("all sessions: - from the same heat") << c2 << 0 << "7,1,1,-"
                                                        << "4,1,1,110m hurdles Men heat 1";
    QTest::newRow("session: - from a heat of another session") << c2 << afternoon << "1,1,1,-"
                                                               << "25,1,1,Decathlon-400m heat 1";
    QTest::newRow("session: a heat of another session itself") << c2 << afternoon << "4,1,1,x"
                                                               << "4,1,1,110m hurdles Men heat 1";
    // The kids' triathlon: the "Hk" discipline is skipped, the "hk" one is not.
    QTest::newRow("club meet: Hk skipped, hk kept") << kClubMeet << 0 << "4,1,2,+"
                                                    << "4,3,1,Kids athletics triathlon U12 Foam "
                                                       "high jump heat 1";
    QTest::newRow("no eligible heats") << kCancelledMeet << 0 << "0,0,0,+"
                                       << "NOK";
    QTest::newRow("no competition chosen") << 0 << 0 << "0,0,0,+"
                                           << "NOK";
}

void TestScheduleAnswers::request()
{
    QFETCH(int, competition);
    QFETCH(int, session);
    QFETCH(QString, request);
    QFETCH(QString, header);

    MeetChoice context;
    context.competition = competition;
    context.session = session;
    MeetAnswers answers(context, *db);
    const QStringList f = request.split(QLatin1Char(','));
    const QString answer =
        answers.scheduleRequestAnswer(f[0].toUInt(), f[1].toUInt(), f[2].toUInt(), f[3]);
    QCOMPARE(answer.section(QLatin1Char('\r'), 0, 0), header);
    if (header != QLatin1String("NOK"))
        QVERIFY(answer.endsWith(QLatin1Char('\r')));
}

void TestScheduleAnswers::combinedRound_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("combinedType");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("decathlon high jump (H)") << 10 << 13 << true;
    QTest::newRow("decathlon long jump (V)") << 10 << 15 << true;
    QTest::newRow("kids standing high jump (Hk)") << 3 << 26 << true;
    QTest::newRow("kids foam high jump (hk)") << 3 << 27 << false;
    QTest::newRow("decathlon 100m (L)") << 10 << 1 << false;
    QTest::newRow("a discipline type that does not exist") << 10 << 9999 << false;
    QTest::newRow("no discipline set") << 10 << 0 << false;
    QTest::newRow("not a combined event") << 1 << 13 << false;
}

void TestScheduleAnswers::combinedRound()
{
    QFETCH(int, quantity);
    QFETCH(int, combinedType);
    QFETCH(bool, excluded);

    // The discipline's field type as the schedule statements deliver it with each row.
    const QString fieldType =
        db->run("SELECT fieldtype FROM eventtypes WHERE id = $1", {combinedType})
            .value(0)
            .toString();
    QCOMPARE(isExcludedCombinedRound(quantity, combinedType, fieldType), excluded);
}

void TestScheduleAnswers::everyStepAsTheWalkInCpp_data()
{
    QTest::addColumn<int>("competition");
    QTest::addColumn<int>("session");

    QTest::newRow("club meet: kids' disciplines Hk and hk") << kClubMeet << 0;
    QTest::newRow("championships, all sessions") << kChampionships << 0;
    QTest::newRow("championships, Saturday morning") << kChampionships << kSaturdayMorning;
    QTest::newRow("championships, Sunday") << kChampionships << 4;
    QTest::newRow("championships, Saturday afternoon: opens with a field discipline")
        << kChampionships << kSaturdayAfternoon;
    QTest::newRow("championships, a session that does not exist") << kChampionships << 999;
    QTest::newRow("no eligible heats") << kCancelledMeet << 0;
    QTest::newRow("no competition chosen") << 0 << 0;
}

// Every step from every heat of the schedule (and from the start, and from heats that are not
// in it), answered by the server's walk, against the rows walked in C++: the first, last,
// previous and next heat, the heat itself, and the answers for nothing, each with its start list
// as a whole.
void TestScheduleAnswers::everyStepAsTheWalkInCpp()
{
    QFETCH(int, competition);
    QFETCH(int, session);

    MeetChoice context;
    context.competition = competition;
    context.session = session;
    MeetAnswers answers(context, *db);

    const SqlResult navigation = db->run(kNavigationRows, {competition, session});
    QVERIFY2(navigation.ok, qPrintable(navigation.error));
    QList<ScheduleRow> rows;
    for (const QVariantList &row : navigation.rows)
        rows.append(scheduleRowOf(row));

    const auto walked = [&](const HeatNumbers &heat, const QString &direction) {
        const auto startList = [&](const HeatNumbers &at) {
            return at.isNone()
                       ? QStringLiteral("NOK")
                       : answers.startListAnswer(at.eventNumber, at.roundNumber, at.heatNumber, 0,
                                                 StartListLayout::ForScheduleRequest);
        };
        const auto step = [&](ScheduleStep to) {
            return competition == 0 ? HeatNumbers() : scheduledHeat(rows, to, heat, &isScheduled);
        };
        switch (scheduleRequestTarget(heat.eventNumber, direction)) {
        case ScheduleRequestTarget::FirstHeat:
            return startList(step(ScheduleStep::First));
        case ScheduleRequestTarget::LastHeat:
            return startList(step(ScheduleStep::Last));
        case ScheduleRequestTarget::PreviousHeat:
            return startList(step(ScheduleStep::Previous));
        case ScheduleRequestTarget::NextHeat:
            return startList(step(ScheduleStep::Next));
        case ScheduleRequestTarget::RequestedHeat:
            return startList(heat);
        case ScheduleRequestTarget::Nowhere:
            break;
        }
        return QStringLiteral("NOK");
    };

    QList<HeatNumbers> from{{0, 0, 0}, {0, 7, 9}, {99, 1, 1}, {4294967295u, 1, 1}};
    for (const ScheduleRow &row : rows)
        from.append(row.numbers);
    int answered = 0;
    for (const HeatNumbers &heat : from) {
        for (const QString &direction :
             {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("x"), QString()}) {
            const QString expected = walked(heat, direction);
            const QString answer = answers.scheduleRequestAnswer(heat.eventNumber, heat.roundNumber,
                                                                 heat.heatNumber, direction);
            if (answer != expected) {
                QFAIL(qPrintable(QStringLiteral("%1,%2,%3,%4: got %5, walked %6")
                                     .arg(heat.eventNumber)
                                     .arg(heat.roundNumber)
                                     .arg(heat.heatNumber)
                                     .arg(direction, answer.left(60), expected.left(60))));
            }
            if (answer != QLatin1String("NOK"))
                ++answered;
        }
    }
    // The rows with a schedule gave start lists, not only "NOK".
    QCOMPARE(answered > 0, !rows.isEmpty());
}

void TestScheduleAnswers::cost_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("request"); // empty: the full schedule
    QTest::addColumn<int>("trips");

    // The schedule statement brings each round's discipline along: one round trip, however
    // many combined-event rows there are.
    QTest::newRow("SCM, all sessions") << 0 << "" << 1;
    QTest::newRow("SCM, Saturday afternoon") << kSaturdayAfternoon << "" << 1;
    // The step and the start list of the heat it lands on in one statement.
    QTest::newRow("SRQ first heat") << 0 << "0,0,0,+" << 1;
    QTest::newRow("SRQ last heat") << 0 << "0,0,0,-" << 1;
    QTest::newRow("SRQ + over a field discipline") << 0 << "20,1,2,+" << 1;
    QTest::newRow("SRQ - over a field discipline") << 0 << "1,1,1,-" << 1;
    QTest::newRow("SRQ, Saturday afternoon, first heat") << kSaturdayAfternoon << "0,0,0,+" << 1;
    QTest::newRow("SRQ, the heat itself: no schedule") << 0 << "4,1,1,x" << 1;
    QTest::newRow("SRQ + with nowhere to go") << 0 << "30,1,1,+" << 1;
    QTest::newRow("SRQ E 0 with another direction: no statement") << 0 << "0,0,0,x" << 0;
}

void TestScheduleAnswers::cost()
{
    QFETCH(int, session);
    QFETCH(QString, request);
    QFETCH(int, trips);

    MeetChoice context;
    context.competition = kChampionships;
    context.session = session;
    MeetAnswers answers(context, *db);
    const auto ask = [&] {
        if (request.isEmpty())
            return answers.scheduleAnswer();
        const QStringList f = request.split(QLatin1Char(','));
        return answers.scheduleRequestAnswer(f[0].toUInt(), f[1].toUInt(), f[2].toUInt(), f[3]);
    };
    // The first request may prepare its statement; the second shows what every other costs:
    // one statement in one round trip.
    const QString first = ask();
    const quint64 tripsBefore = db->roundTripCount();
    const quint64 statementsBefore = db->statementCount();
    QCOMPARE(ask(), first);
    QCOMPARE(db->roundTripCount() - tripsBefore, quint64(trips));
    QCOMPARE(db->statementCount() - statementsBefore, quint64(trips));
}

QTEST_GUILESS_MAIN(TestScheduleAnswers)
#include "tst_scheduleanswers.moc"
