/*
 * Generates a meet in the database over one connection and removes it again. create() inserts the
 * competition on its own, queues its delete in cleanup, then runs a fixed list of statements in
 * which every table's ids are first drawn from its sequence into the temporary table bench_ids,
 * keyed by kind and a number n, and later statements join on those keys to insert the rows. The
 * first failing statement makes create() call remove(), which runs the queued deletes and drops
 * the temporary table and function. exec() and number() run each statement as a write and keep the
 * failure text in lastError.
 */
#include "benchmeet.h"

#include "support/meetdbenv.h"

#include <QVariant>

namespace {

// Generating the 1,000-heat meet takes seconds, not the bridge's request time-out.
constexpr int kBenchStatementMs = 120000;

} // namespace

// Returns result.ok; on failure the message carries the first 200 characters of the statement,
// enough to tell the steps apart without printing whole generated statements.
bool BenchMeet::exec(const QString &sql)
{
    const SqlResult result = db.run(sql, {}, MeetDatabase::Effect::Writes);
    if (result.ok)
        return true;
    lastError = result.error + QStringLiteral(" in: ") + sql.left(200);
    return false;
}

// Returns the first column of the first row as an int, and 0 both when the statement fails and
// when it returns no row; lastError then says "no row" for the latter. Callers read 0 as failure.
int BenchMeet::number(const QString &sql)
{
    const SqlResult result = db.run(sql, {}, MeetDatabase::Effect::Writes);
    if (result.ok && !result.rows.isEmpty())
        return result.value(0).toInt();
    lastError = (result.ok ? QStringLiteral("no row") : result.error) + QStringLiteral(" in: ") +
                sql.left(200);
    return 0;
}

// Every id comes from the tables' own sequences, so the generated rows never collide with the
// rows already there; the temporary table bench_ids keeps them for the later steps and for
// the removal.
bool BenchMeet::create()
{
    // Turns the sizes into strings so that the two-string form of arg() can fill %1 and %2 in one
    // pass, as the events and rounds statements need.
    const auto text = [](int value) { return QString::number(value); };
    // The competition comes first and alone because every later row hangs off its id, and the id
    // is needed as text before any step is built.
    competition = number(QStringLiteral("INSERT INTO competitions (name, startdate, enddate) "
                                        "VALUES ('Benchmark meet (generated)', '2030-06-01', "
                                        "'2030-06-01') RETURNING id"));
    // Nothing is created yet when this insert fails, so there is nothing to remove; number() has
    // already set lastError.
    if (competition == 0)
        return false;
    const QString c = text(competition);
    // Queued before any step runs, so a remove() after a failure in any later step still deletes
    // the competition and, through its cascade, whatever was attached to it.
    cleanup << QStringLiteral("DELETE FROM competitions WHERE id = ") + c;

    // n nests each row's position in its parents: a round is event * 100 + round, a heat is round
    // n * 100 + heat, a start position is heat n * 10 + lane, which holds while lanes stay below
    // 10; event 50, round 1, heat 5, lane 3 gives round 5001, heat 500105 and position 5001053.
    // bench_slot spaces heats 30 seconds apart from 09:00: running event 50's heats take slots
    // 5001 to 5010, event 51's 5101 to 5110, and combined event 96's rounds ((6 * 9 - 4) * 100 +
    // 50 + round) take 5051 to 5060 between them.
    const QStringList steps{
        QStringLiteral("CREATE TEMP TABLE bench_ids (kind text, n integer, id integer)"),
        QStringLiteral("WITH s AS (INSERT INTO sessions (competition, name, date) SELECT %1, "
                       "'Bench session ' || n, timestamp '2030-06-01 09:00' + n * interval '5 "
                       "hours' FROM generate_series(0, 1) n RETURNING id, name) INSERT INTO "
                       "bench_ids SELECT 'session', CAST(substring(name from 15) AS integer), id "
                       "FROM s")
            .arg(c),
        QStringLiteral("INSERT INTO teams (name) VALUES ('Bench club')"),
        QStringLiteral("INSERT INTO bench_ids SELECT 'team', 0, currval(pg_get_serial_sequence("
                       "'teams', 'id'))"),
        // Type 0: a running event; type 1: the combined event; 2 to 11: its disciplines, field
        // events (V, H) and running ones mixed.
        QStringLiteral(
            "INSERT INTO bench_ids SELECT 'type', n, nextval(pg_get_serial_sequence('eventtypes', "
            "'id')) FROM generate_series(0, 11) n"),
        QStringLiteral("INSERT INTO eventtypes (id, name, fieldtype, combinedeventsquantity) "
                       "SELECT id, 'Bench type ' || n, CASE WHEN n = 1 THEN 'M' WHEN n < 2 THEN "
                       "'L' ELSE (ARRAY['L','V','H','L','V','V','H','V','V','L'])[n - 1] END, "
                       "CASE WHEN n = 1 THEN 10 ELSE 1 END FROM bench_ids WHERE kind = 'type'"),
        QStringLiteral("INSERT INTO bench_ids SELECT kind, n, nextval(pg_get_serial_sequence("
                       "kind || 's', 'id')) FROM unnest(ARRAY['athlete', 'license', "
                       "'competitor']) kind, generate_series(1, %1) n")
            .arg(size.entries),
        QStringLiteral("INSERT INTO athletes (id, lastname, firstname, gender, birthdate) SELECT "
                       "id, 'Runner' || n, 'Bench', CASE WHEN n % 2 = 0 THEN 'M' ELSE 'W' END, "
                       "date '1990-01-01' + n FROM bench_ids WHERE kind = 'athlete'"),
        QStringLiteral("INSERT INTO licenses (id, athlete, team, licensenumber, season) SELECT "
                       "l.id, a.id, (SELECT id FROM bench_ids WHERE kind = 'team'), "
                       "CAST(100000 + l.n AS text), 2030 FROM bench_ids l JOIN bench_ids a ON "
                       "a.kind = 'athlete' AND a.n = l.n WHERE l.kind = 'license'"),
        QStringLiteral("INSERT INTO competitors (id, competition, athlete, license, bib) SELECT "
                       "c.id, %1, a.id, l.id, CAST(c.n AS text) FROM bench_ids c JOIN bench_ids "
                       "a ON a.kind = 'athlete' AND a.n = c.n JOIN bench_ids l ON l.kind = "
                       "'license' AND l.n = c.n WHERE c.kind = 'competitor'")
            .arg(c),
        // Events 1 to 90 run, 91 to 100 are the combined events.
        QStringLiteral("INSERT INTO bench_ids SELECT 'event', n, nextval(pg_get_serial_sequence("
                       "'events', 'id')) FROM generate_series(1, %1) n")
            .arg(size.runningEvents + size.combinedEvents),
        QStringLiteral("INSERT INTO events (id, competition, seqno, name, type) SELECT e.id, %1, "
                       "e.n, CASE WHEN e.n > %2 THEN 'Bench decathlon-' || e.n ELSE 'Bench "
                       "race ' || e.n END, t.id FROM bench_ids e JOIN bench_ids t ON t.kind = "
                       "'type' AND t.n = CASE WHEN e.n > %2 THEN 1 ELSE 0 END WHERE e.kind = "
                       "'event'")
            .arg(c, text(size.runningEvents)),
        // A round per running event; ten per combined event, one discipline each. Round
        // numbers are encoded in n as event * 100 + round.
        QStringLiteral("INSERT INTO bench_ids SELECT 'round', e.n * 100 + r, "
                       "nextval(pg_get_serial_sequence('rounds', 'id')) FROM bench_ids e, "
                       "generate_series(1, %1) r WHERE e.kind = 'event' AND (e.n > %2 OR r = 1)")
            .arg(text(size.combinedRounds), text(size.runningEvents)),
        QStringLiteral("CREATE FUNCTION pg_temp.bench_slot(e integer, r integer, h integer) "
                       "RETURNS interval LANGUAGE sql IMMUTABLE AS $$ SELECT (CASE WHEN e <= %1 "
                       "THEN e * 100 + h ELSE ((e - %1) * 9 - 4) * 100 + 50 + r END) * "
                       "interval '30 seconds' $$")
            .arg(size.runningEvents),
        QStringLiteral(
            "INSERT INTO rounds (id, event, seqno, name, session, timescheduled, "
            "combinedeventtype) SELECT r.id, e.id, r.n % 100, CASE WHEN e.n > %1 THEN NULL ELSE "
            "'Heats' END, s.id, timestamp '2030-06-01 09:00' + pg_temp.bench_slot(e.n, r.n % "
            "100, 1), CASE WHEN e.n > %1 THEN t.id ELSE 0 END FROM bench_ids r JOIN bench_ids e "
            "ON e.kind = 'event' AND e.n = r.n / 100 JOIN bench_ids s ON s.kind = 'session' AND "
            "s.n = (r.n / 100) % 2 JOIN bench_ids t ON t.kind = 'type' AND t.n = 1 + r.n % 100 "
            "WHERE r.kind = 'round'")
            .arg(size.runningEvents),
        QStringLiteral("INSERT INTO bench_ids SELECT 'heat', r.n * 100 + h, "
                       "nextval(pg_get_serial_sequence('heats', 'id')) FROM bench_ids r, "
                       "generate_series(1, %1) h WHERE r.kind = 'round' AND (r.n / 100 <= %2 OR "
                       "h = 1)")
            .arg(text(size.heatsPerRunningEvent), text(size.runningEvents)),
        // The combined events' rounds come in blocks of ten between the running events.
        QStringLiteral("INSERT INTO heats (id, round, seqno, timescheduled) SELECT h.id, r.id, "
                       "h.n % 100, timestamp '2030-06-01 09:00' + pg_temp.bench_slot(h.n / "
                       "10000, (h.n / 100) % 100, h.n % 100) FROM bench_ids h JOIN bench_ids r "
                       "ON r.kind = 'round' AND r.n = h.n / 100 WHERE h.kind = 'heat'"),
        QStringLiteral("INSERT INTO bench_ids SELECT 'participation', h.n * 10 + lane, "
                       "nextval(pg_get_serial_sequence('participations', 'id')) FROM bench_ids "
                       "h, generate_series(1, %1) lane WHERE h.kind = 'heat'")
            .arg(size.lanes),
        QStringLiteral("INSERT INTO participations (id, heat, laneorder, initialorder) SELECT "
                       "p.id, h.id, p.n % 10, p.n % 10 FROM bench_ids p JOIN bench_ids h ON "
                       "h.kind = 'heat' AND h.n = p.n / 10 WHERE p.kind = 'participation'"),
        QStringLiteral("INSERT INTO participants (participation, competitor, seqno) SELECT p.id, "
                       "c.id, 1 FROM (SELECT id, row_number() OVER (ORDER BY n) AS k FROM "
                       "bench_ids WHERE kind = 'participation') p JOIN bench_ids c ON c.kind = "
                       "'competitor' AND c.n = 1 + p.k % %1")
            .arg(size.entries),
        // The long heat's further entries: lanes past the heat's own, competitors 109 and on,
        // whom the heat does not hold yet in either size.
        QStringLiteral("INSERT INTO bench_ids SELECT 'long', lane, nextval(pg_get_serial_sequence("
                       "'participations', 'id')) FROM generate_series(%1, %2) lane")
            .arg(text(size.lanes + 1), text(kLongHeatEntries)),
        QStringLiteral("INSERT INTO participations (id, heat, laneorder, initialorder) SELECT "
                       "p.id, h.id, p.n, p.n FROM bench_ids p JOIN bench_ids h ON h.kind = "
                       "'heat' AND h.n = %1 WHERE p.kind = 'long'")
            .arg(kLongHeatEvent * 10000 + 100 + kLongHeatNumber),
        QStringLiteral("INSERT INTO participants (participation, competitor, seqno) SELECT p.id, "
                       "c.id, 1 FROM bench_ids p JOIN bench_ids c ON c.kind = 'competitor' AND "
                       "c.n = 100 + p.n WHERE p.kind = 'long'"),
        QStringLiteral("ANALYZE competitions, sessions, teams, eventtypes, athletes, licenses, "
                       "competitors, events, rounds, heats, participations, participants"),
    };
    // Removal in the reverse order of the references: the competition takes its sessions,
    // events, rounds, heats, entries and start positions with it.
    cleanup << QStringLiteral("DELETE FROM licenses WHERE id IN (SELECT id FROM bench_ids WHERE "
                              "kind = 'license')")
            << QStringLiteral("DELETE FROM athletes WHERE id IN (SELECT id FROM bench_ids WHERE "
                              "kind = 'athlete')")
            << QStringLiteral("DELETE FROM eventtypes WHERE id IN (SELECT id FROM bench_ids "
                              "WHERE kind = 'type')")
            << QStringLiteral("DELETE FROM teams WHERE id IN (SELECT id FROM bench_ids WHERE "
                              "kind = 'team')");
    // Each statement reads the ids that earlier ones put in bench_ids, so the list order must
    // hold. Start positions take competitors in turn as 1 + k % entries: the standard meet's 8,000
    // positions go through its 2,000 competitors four times, the large meet's 40,000 use each
    // competitor once, and the long heat then adds lanes 9 to 40 for competitors 109 to 140.
    for (const QString &step : steps) {
        if (!exec(step)) {
            // lastError keeps the failing step's message only if the removal's own statements do
            // not overwrite it.
            remove();
            return false;
        }
    }
    return true;
}

// With cleanup empty, nothing was created or the meet is already removed; only the drops run then,
// and IF EXISTS keeps them from failing.
void BenchMeet::remove()
{
    // The start positions first, whoever made them (the results intake adds some): the
    // competition's own cascade reaches the competitors before it reaches their positions.
    if (!cleanup.isEmpty())
        exec(QStringLiteral("DELETE FROM participants WHERE competitor IN (SELECT id FROM "
                            "bench_ids WHERE kind = 'competitor')"));
    // A failed delete only sets lastError; the loop goes on, so one failure does not leave the
    // remaining rows behind.
    for (const QString &step : std::as_const(cleanup))
        exec(step);
    // Cleared so that a second remove() does not run the deletes again.
    cleanup.clear();
    // Dropping both lets the same connection create another meet: create() makes the table and
    // function without IF NOT EXISTS and would fail on leftovers.
    exec(QStringLiteral("DROP TABLE IF EXISTS bench_ids"));
    exec(QStringLiteral("DROP FUNCTION IF EXISTS pg_temp.bench_slot(integer, integer, integer)"));
}

std::unique_ptr<MeetDatabase> openBenchConnection(const MeetDbEnv &env, const QString &host,
                                                  int port)
{
    DatabaseSettings settings = env.settings();
    settings.hostName = host;
    settings.port = port;
    settings.requestTimeoutMs = kBenchStatementMs;
    // Connects at once so that a server that cannot be reached shows here as null; the unopened
    // MeetDatabase is then destroyed with db.
    auto db = std::make_unique<MeetDatabase>(settings);
    return db->connectNow() ? std::move(db) : nullptr;
}
