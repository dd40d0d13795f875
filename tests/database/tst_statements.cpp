// Every statement the bridge sends, in the bridge's own text (database/meetstatements.h) and with
// bound values as the bridge binds them, against the demo meet on a real server, as the bridge's
// role over TCP: what each one finds there, and that none of them fails on the meet's data. The
// writes run inside a transaction that is rolled back, so the other tests find the demo meet
// unchanged (only sequences may advance).

#include "database/meetdatabase.h"
#include "database/meetstatements.h"
#include "support/meetdbenv.h"

#include <QTest>

#include <memory>

namespace {

constexpr int kChampionships = 2;
constexpr int kClubMeet = 1;
constexpr int kTrials = 3;
constexpr int kSaturdayAfternoon = 5;

// The rows as "a|b|c" lines, NULL as "-", so that a whole result compares in one go.
QString rowsText(const SqlResult &result)
{
    QStringList lines;
    for (const QVariantList &row : result.rows) {
        QStringList fields;
        for (const QVariant &value : row)
            fields << (value.isValid() ? value.toString() : QStringLiteral("-"));
        lines << fields.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestStatements : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void server();
    void competitionsAndSessions();
    void heatLookup();
    void startList();
    void athlete();
    void schedule();
    void writesInOrder();

private:
    int heatId(int competition, int event, int round, int heat);

    MeetDbEnv env;
    std::unique_ptr<MeetDatabase> db;
};

void TestStatements::initTestCase()
{
    env = MeetDbEnv::load();
    if (!env.isAvailable())
        QSKIP(qPrintable(env.why));
    db = env.openDatabase();
    QVERIFY2(db, "cannot connect to the test meet database");
}

int TestStatements::heatId(int competition, int event, int round, int heat)
{
    return db->run(meetsql::kHeat, {competition, event, round, heat}).value(4).toInt();
}

void TestStatements::server()
{
    QCOMPARE(db->run("SHOW listen_addresses").value(0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(db->run("SHOW server_encoding").value(0).toString(), QStringLiteral("UTF8"));
    // Text outside Latin-1 travels as UTF-8 both ways.
    QCOMPARE(rowsText(db->run("SELECT firstname, length(firstname), octet_length(firstname) FROM "
                              "athletes WHERE lastname = $1",
                              {QStringLiteral("Novák")})),
             QStringLiteral("Ondřej|6|7"));

    DatabaseSettings wrong = env.settings();
    wrong.password = QStringLiteral("not-") + env.password;
    MeetDatabase refused(wrong);
    const SqlResult result = refused.run("SELECT 1");
    QVERIFY(result.linkFailed);
    QVERIFY2(result.error.contains(QLatin1String("password authentication failed")),
             qPrintable(result.error));
}

void TestStatements::competitionsAndSessions()
{
    QCOMPARE(rowsText(db->run(meetsql::kCompetitions)),
             QStringLiteral("2|Rhine-Meuse Regional Championships 2025\n"
                            "1|Autumn Club Meet 2024\n"
                            "3|Spring Time Trials 2024 (cancelled)"));
    QCOMPARE(rowsText(db->run(meetsql::kSessions, {kChampionships})),
             QStringLiteral("3|Saturday morning\n5|Saturday afternoon\n4|Sunday"));
    const SqlResult none = db->run(meetsql::kSessions, {kTrials});
    QVERIFY(none.ok);
    QVERIFY(none.rows.isEmpty());
}

void TestStatements::heatLookup()
{
    // 110m hurdles Men: the round is named "*".
    const SqlResult hurdles = db->run(meetsql::kHeat, {kChampionships, 4, 1, 1});
    QCOMPARE(hurdles.rows.size(), 1);
    QCOMPARE(hurdles.value(1).toString(), QStringLiteral("110m hurdles Men"));
    QCOMPARE(hurdles.value(3).toString(), QStringLiteral("*"));
    QVERIFY(hurdles.value(4).toInt() > 0);

    // Not found: no event (no row), no heat in a known round (the round's row, heat NULL).
    QVERIFY(db->run(meetsql::kHeat, {kChampionships, 31, 1, 1}).rows.isEmpty());
    const SqlResult noHeat = db->run(meetsql::kHeat, {kChampionships, 4, 1, 9});
    QVERIFY(noHeat.value(2).toInt() > 0);
    QVERIFY(!noHeat.value(4).isValid());
    // A number beyond the columns' range finds nothing instead of failing.
    const SqlResult huge = db->run(meetsql::kHeat, {kChampionships, 4294967295u, 1, 1});
    QVERIFY(huge.ok);
    QVERIFY(huge.rows.isEmpty());
}

void TestStatements::startList()
{
    const int hurdles = heatId(kChampionships, 4, 1, 1);
    const SqlResult rows = db->run(meetsql::kStartList, {kChampionships, 4, 1, 1});
    QVERIFY2(rows.ok, qPrintable(rows.error));
    QCOMPARE(rows.value(4).toInt(), hurdles);
    // The competitors as the tables hold them, in lane order.
    const SqlResult direct = db->run(
        "SELECT pn.laneorder, coalesce(c.bib, ''), a.firstname, a.lastname, a.birthdate, t.name, "
        "pn.id FROM participations pn JOIN participants pt ON pt.participation = pn.id JOIN "
        "competitors c ON c.id = pt.competitor JOIN athletes a ON a.id = c.athlete JOIN licenses "
        "l ON l.id = c.license JOIN teams t ON t.id = l.team WHERE pn.heat = $1 ORDER BY "
        "pn.laneorder",
        {hurdles});
    QCOMPARE(rows.rows.size(), direct.rows.size());
    for (qsizetype i = 0; i < rows.rows.size(); ++i) {
        const QVariantList &got = rows.rows.at(i);
        const QVariantList &want = direct.rows.at(i);
        QCOMPARE(got.value(5).toInt(), want.value(0).toInt());
        QCOMPARE(got.value(6).toString(), want.value(1).toString());
        QCOMPARE(got.value(7).toString(), want.value(2).toString());
        QCOMPARE(got.value(8).toString(), want.value(3).toString());
        QCOMPARE(got.value(9).toDate(), want.value(4).toDate());
        QCOMPARE(got.value(10).toString(), want.value(5).toString());
        QCOMPARE(got.value(11).toInt(), want.value(6).toInt());
    }
    QVERIFY(rowsText(rows).contains(QStringLiteral("Ondřej|Novák|1996-")));
    QVERIFY(rowsText(rows).contains(QStringLiteral("LG Eifel-Ahr, Seniors|")));

    // A relay: each team once, by its first runner.
    QCOMPARE(db->run(meetsql::kStartList, {kChampionships, 5, 1, 1}).rows.size(), 5);
    // A heat without entries: its own row, nobody in it.
    const SqlResult empty = db->run(meetsql::kStartList, {kChampionships, 1, 2, 1});
    QCOMPARE(empty.rows.size(), 1);
    QVERIFY(empty.value(4).toInt() > 0);
    QVERIFY(!empty.value(11).isValid());
}

void TestStatements::athlete()
{
    QCOMPARE(rowsText(db->run(meetsql::kAthlete, {kChampionships, 42, QStringLiteral("W")})),
             QStringLiteral("042|W|Bakker|Sanne|2000-10-09|Rheinufer LG"));
    // 42 is also a man's licence number (000042).
    QCOMPARE(rowsText(db->run(meetsql::kAthlete, {kChampionships, 42, QStringLiteral("M")})),
             QStringLiteral("073|M|Peeters|Maarten|1995-06-21|Kempen Atletiek"));
    QCOMPARE(db->run(meetsql::kAthlete, {kChampionships, 42, QStringLiteral("")}).rows.size(), 2);
    QCOMPARE(db->run(meetsql::kAthlete, {kChampionships, 999999, QStringLiteral("")}).rows.size(),
             0);
    // The club meet has a competitor with an empty bib and a licence number that is no number:
    // the lookup still works.
    const SqlResult club = db->run(meetsql::kAthlete, {kClubMeet, 42, QStringLiteral("")});
    QVERIFY2(club.ok, qPrintable(club.error));
}

void TestStatements::schedule()
{
    QCOMPARE(db->run(meetsql::kScheduleListing, {kChampionships, 0}).rows.size(), 45);
    QCOMPARE(db->run(meetsql::kScheduleListing, {kChampionships, kSaturdayAfternoon}).rows.size(),
             12);
    QCOMPARE(db->run(meetsql::kScheduleListing, {kTrials, 0}).rows.size(), 0);

    // The listing orders by round, navigation by the heat's own time.
    const auto order = [this](const char *sql) {
        QStringList heats;
        for (const QVariantList &row : db->run(sql, {kChampionships, kSaturdayAfternoon}).rows) {
            if (row.value(0).toInt() == 7 || row.value(0).toInt() == 8)
                heats
                    << QStringLiteral("%1/%2").arg(row.value(0).toInt()).arg(row.value(2).toInt());
        }
        return heats.join(QLatin1Char(' '));
    };
    QCOMPARE(order(meetsql::kScheduleListing), QStringLiteral("7/1 7/2 8/1"));
    // A step goes by the heats' own times: the numbers of the heat it lands on, then that
    // heat's start list (its id in column 3 + 4).
    const auto step = [this](meetsql::ScheduleStepCode code, int event, int round, int heat) {
        const SqlResult landed =
            db->run(meetsql::kScheduleStep,
                    {kChampionships, kSaturdayAfternoon, int(code), event, round, heat});
        if (landed.rows.isEmpty())
            return QStringLiteral("none");
        const int at = heatId(kChampionships, landed.value(0).toInt(), landed.value(1).toInt(),
                              landed.value(2).toInt());
        return QStringLiteral("%1/%2%3")
            .arg(landed.value(0).toInt())
            .arg(landed.value(2).toInt())
            .arg(landed.value(3 + 4).toInt() == at ? QString() : QStringLiteral(" (start list?)"));
    };
    QCOMPARE(step(meetsql::kFirstHeat, 0, 0, 0), QStringLiteral("7/1"));
    QCOMPARE(step(meetsql::kNextHeat, 7, 1, 1), QStringLiteral("8/1"));
    QCOMPARE(step(meetsql::kNextHeat, 8, 1, 1), QStringLiteral("7/2"));
    QCOMPARE(step(meetsql::kPreviousHeat, 7, 1, 2), QStringLiteral("8/1"));
    QCOMPARE(step(meetsql::kPreviousHeat, 7, 1, 1), QStringLiteral("none"));
    QCOMPARE(step(meetsql::kLastHeat, 0, 0, 0), QStringLiteral("25/1"));

    // Each row brings its discipline's field type: the decathlon's high jump (H), the kids'
    // foam high jump (hk, which is no field type to leave out: lower case).
    QStringList disciplines;
    for (const SqlResult &listing : {db->run(meetsql::kScheduleListing, {kChampionships, 0}),
                                     db->run(meetsql::kScheduleListing, {kClubMeet, 0})}) {
        for (const QVariantList &row : listing.rows) {
            if (row.value(6).toInt() != 0)
                disciplines << row.value(7).toString();
        }
    }
    QVERIFY(disciplines.contains(QStringLiteral("H")));
    QVERIFY(disciplines.contains(QStringLiteral("hk")));
}

void TestStatements::writesInOrder()
{
    // A start position that no other test looks at: the last runner of the decathlon 1500m.
    const int decathlon = heatId(kChampionships, 30, 1, 1);
    const int mile = heatId(kClubMeet, 31, 1, 1);
    const int runner =
        db->run("SELECT max(id) FROM participations WHERE heat = $1", {decathlon}).value(0).toInt();
    const QString bib = db->run("SELECT c.bib FROM participants pt JOIN competitors c ON c.id = "
                                "pt.competitor WHERE pt.participation = $1",
                                {runner})
                            .value(0)
                            .toString();
    QVERIFY(decathlon > 0 && mile > 0 && runner > 0 && !bib.isEmpty());

    // Other tests may write at the same time: the transaction's snapshot and the log ids above
    // the largest one it saw keep their rows out of the comparison.
    QVERIFY(db->run("BEGIN ISOLATION LEVEL REPEATABLE READ").ok);
    const qint64 before = lastLogId(*db);
    const auto write = [this](const char *sql, const QVariantList &values) {
        const SqlResult result = db->run(sql, values, MeetDatabase::Effect::Writes);
        return result.ok ? QString()
                         : QString::fromLatin1(sql) + QStringLiteral(": ") + result.error;
    };
    // The results statements find the heat by its numbers, each line's writes the participation
    // by the bib.
    const auto line = [](const QVariantList &values, int heat = 1) {
        return QVariantList{kChampionships, 30, 1, heat} + values;
    };
    QCOMPARE(write(meetsql::kNextEventNotice, {31, 1, 1}), QString());
    QCOMPARE(db->run(meetsql::kLineParticipation, line({bib.toLongLong()})).value(0).toInt(),
             runner);
    QCOMPARE(write(meetsql::kStoreResult, line({bib.toLongLong(), QStringLiteral("263.5"),
                                                QStringLiteral("+1.2"), QStringLiteral("PHM")})),
             QString());
    QCOMPARE(write(meetsql::kSetLane, line({bib.toLongLong(), 3})), QString());
    QCOMPARE(write(meetsql::kStoreResultOfNobody,
                   line({0, QStringLiteral("65.4"), QVariant(), QStringLiteral("PHM")})),
             QString());
    QCOMPARE(write(meetsql::kSetLaneOfNobody, line({0, 4})), QString());
    QCOMPARE(write(meetsql::kResultsNotice, line({})), QString());
    // The same body delivered again: what the participation holds is not written twice, nor the
    // notice; the same heat's next event right after is not noticed again.
    QCOMPARE(write(meetsql::kResultsChangedReset, {}), QString());
    QCOMPARE(
        write(meetsql::kStoreResultOnce, line({bib.toLongLong(), QStringLiteral("263.5"),
                                               QStringLiteral("+1.2"), QStringLiteral("PHM")})),
        QString());
    QCOMPARE(write(meetsql::kSetLaneOnce, line({bib.toLongLong(), 3})), QString());
    QCOMPARE(write(meetsql::kResultsNoticeOnce, line({})), QString());
    QCOMPARE(write(meetsql::kNextEventNotice, {31, 1, 1}), QString());
    // A time that differs is written, and then its notice.
    QCOMPARE(write(meetsql::kResultsChangedReset, {}), QString());
    QCOMPARE(
        write(meetsql::kStoreResultOnce, line({bib.toLongLong(), QStringLiteral("263.4"),
                                               QStringLiteral("+1.2"), QStringLiteral("PHM")})),
        QString());
    QCOMPARE(write(meetsql::kSetLaneOnce, line({bib.toLongLong(), 3})), QString());
    QCOMPARE(write(meetsql::kResultsNoticeOnce, line({})), QString());
    // And back, so that the participation holds what the first body stored.
    QCOMPARE(
        write(meetsql::kStoreResultOnce, line({bib.toLongLong(), QStringLiteral("263.5"),
                                               QStringLiteral("+1.2"), QStringLiteral("PHM")})),
        QString());
    // A heat that is not there: every statement runs and writes nothing.
    QCOMPARE(write(meetsql::kNextEventNotice, {31, 1, 2}), QString());
    QVERIFY(db->run(meetsql::kLineParticipation, line({bib.toLongLong()}, 9)).rows.isEmpty());
    QCOMPARE(
        write(meetsql::kStoreResult,
              line({bib.toLongLong(), QStringLiteral("1"), QVariant(), QStringLiteral("PHF")}, 9)),
        QString());
    QCOMPARE(write(meetsql::kStoreResultOfNobody,
                   line({0, QStringLiteral("1"), QVariant(), QStringLiteral("PHF")}, 9)),
             QString());
    QCOMPARE(write(meetsql::kSetLane, line({bib.toLongLong(), 5}, 9)), QString());
    QCOMPARE(write(meetsql::kResultsNotice, line({}, 9)), QString());

    const SqlResult log = db->run(
        "SELECT concat_ws('|', fn, participation, seconds, wind, source, sequence, timingcode, "
        "flags, heat, laneorder, initialorder, notice_type, notice_data) FROM function_call_log "
        "WHERE id > $1 ORDER BY id",
        {before});
    QCOMPARE(rowsText(log),
             QStringLiteral("whatishappening|quillotek next event|%1;hytek emulator\n"
                            "photofinishresult|%2|263.5|1.2|hytek emulator|1|PHM|0\n"
                            "quilloteklogheat|%2|hytek emulator|%3\n"
                            "participations|%2|3|3\n"
                            "photofinishresult|0|65.4|hytek emulator|1|PHM|0\n"
                            "quilloteklogheat|0|hytek emulator\n"
                            "whatishappening|quillotek results|%3;hytek emulator\n"
                            "photofinishresult|%2|263.4|1.2|hytek emulator|1|PHM|0\n"
                            "quilloteklogheat|%2|hytek emulator|%3\n"
                            "whatishappening|quillotek results|%3;hytek emulator\n"
                            "photofinishresult|%2|263.5|1.2|hytek emulator|1|PHM|0\n"
                            "quilloteklogheat|%2|hytek emulator|%3")
                 .arg(mile)
                 .arg(runner)
                 .arg(decathlon));
    QCOMPARE(rowsText(db->run("SELECT concat_ws('|', result, wind, timingcode, resultsource, "
                              "laneorder, initialorder) FROM participations WHERE id = $1",
                              {runner})),
             QStringLiteral("263.5|1.2|PHM|hytek emulator|3|3"));
    QVERIFY(db->run("ROLLBACK").ok);
    QCOMPARE(db->run("SELECT count(*) FROM participations WHERE id = $1 AND (result IS NOT NULL "
                     "OR laneorder = 3)",
                     {runner})
                 .value(0)
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestStatements)
#include "tst_statements.moc"
