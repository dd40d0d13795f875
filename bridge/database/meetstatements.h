#pragma once

// Every statement the bridge sends to the meet database, in one place, so that a database
// administrator can read what the bridge does and the statement test runs these very texts.
// Values are bound to $1, $2, ...; the line's numbers are unsigned 32-bit, so they are compared as
// bigint and a number beyond the columns' range simply matches nothing.
namespace meetsql {

// Competitions, newest start date first: id, name.
inline constexpr char kCompetitions[] =
    "SELECT competitions.id, competitions.name FROM competitions "
    "ORDER BY competitions.startdate DESC";

// The sessions of competition $1, earliest first: id, name.
inline constexpr char kSessions[] = "SELECT sessions.id, sessions.name FROM sessions "
                                    "WHERE sessions.competition = $1 ORDER BY sessions.date ASC";

// The heat that the timing software names by its numbers, within a competition: the event by its
// number, the round of that event by its number, the heat of that round by its number. One row
// (event id and name, round id and name, heat id; NULL from the first level not found on) or none
// when the event is not found. The first row of each level counts, as the heats are told apart
// by their numbers alone. The arguments are the SQL expressions for the four values.
#define HYTEK_HEAT_LOOKUP(competition, event, round, heat)                                         \
    "SELECT e.id AS event_id, e.name AS event_name, r.id AS round_id, r.name AS round_name, "      \
    "h.id AS heat_id FROM (SELECT events.id, events.name FROM events WHERE events.competition "    \
    "= " competition " AND events.seqno = " event                                                  \
    " LIMIT 1) e LEFT JOIN LATERAL (SELECT rounds.id, "                                            \
    "rounds.name FROM rounds WHERE rounds.event = e.id AND rounds.seqno = " round " LIMIT 1) r "   \
    "ON true LEFT JOIN LATERAL (SELECT heats.id FROM heats WHERE heats.round = r.id AND "          \
    "heats.seqno = " heat " LIMIT 1) h ON true"

// The heat with numbers $2, $3, $4 within competition $1.
#define HYTEK_NUMBERED_HEAT HYTEK_HEAT_LOOKUP("$1", "$2::bigint", "$3::bigint", "$4::bigint")

inline constexpr char kHeat[] = HYTEK_NUMBERED_HEAT;

// A start list: the heat's five columns as kHeat gives them (h), then its competitors in lane
// order (a relay team listed once, by its participant with seqno 1): lane, bib, first name, last
// name, birth date, team, participation id; NULL when the heat has nobody (one row) or was not
// found. The competitors are a subquery of their own (OFFSET 0 keeps the planner from folding it
// into the heat's joins): a dozen tables in one join cost the server tens of milliseconds of
// planning, two small joins a few.
#define HYTEK_START_LIST_OF(heat)                                                                  \
    "h.event_id, h.event_name, h.round_id, h.round_name, h.heat_id, "                              \
    "s.participations_laneorder, s.competitors_bib, s.athletes_firstname, s.athletes_lastname, "   \
    "s.athletes_birthdate, s.teams_name, s.participations_id FROM " heat " LEFT JOIN LATERAL "     \
    "(SELECT p.participations_laneorder, c.competitors_bib, c.athletes_firstname, "                \
    "c.athletes_lastname, c.athletes_birthdate, c.teams_name, p.participations_id FROM "           \
    "(_participants p JOIN participants p1 ON p.participants_id = p1.id) JOIN _competitors c ON "  \
    "p.competitors_license = c.licenses_id WHERE p.participations_heat = h.heat_id AND p1.seqno "  \
    "= 1 OFFSET 0) s ON true ORDER BY s.participations_laneorder ASC"

// The start list of the heat with numbers $2, $3, $4 within competition $1, in one statement.
inline constexpr char kStartList[] = "SELECT " HYTEK_START_LIST_OF("(" HYTEK_NUMBERED_HEAT ") h");

// Bibs and licence numbers are text. The server casts one to a number only when it reads as one
// (digits with an optional sign, decimal point and short exponent, blanks around them: what the
// numeric type accepts, short of exponents large enough to overflow it). Without this guard a
// single bib such as "12a", or an empty one, anywhere in the rows the server happens to evaluate
// makes the whole statement fail, and every lookup then reads as "not found". A text that is not
// a number simply never matches.
#define HYTEK_MATCHES_NUMBER(column)                                                               \
    "CASE WHEN " column " ~ '^\\s*[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]{1,3})?\\s*$' "  \
    "THEN CAST(" column " AS numeric) = $2::numeric ELSE false END"

// The competitors of competition $1 whose bib or federation licence number is $2 as a number
// ("042" and "42" are the same), of gender $3 ('M', 'W', or '' for anyone): bib, gender, last
// name, first name, birth date, team.
inline constexpr char kAthlete[] =
    "SELECT competitors.bib, athletes.gender, athletes.lastname, athletes.firstname, "
    "athletes.birthdate, teams.name FROM athletes, competitors, licenses, teams WHERE "
    "competitors.competition = $1 AND ("                  //
    HYTEK_MATCHES_NUMBER("licenses.licensenumber") " OR " //
    HYTEK_MATCHES_NUMBER("competitors.bib")               //
    ") AND competitors.athlete = athletes.id AND competitors.license = licenses.id AND "
    "licenses.team = teams.id AND ($3::text = '' OR athletes.gender = $3::text)";

#undef HYTEK_MATCHES_NUMBER

// The heats of competition $1, within session $2 (0: all sessions), without events whose own type
// is a field event ('V', 'H'). The round's discipline (an event type, 0 when none) comes with its
// field type, so that the field disciplines of a combined event can be left out too (an event type
// is one row per id: it is the table's key).
#define HYTEK_SCHEDULE_HEATS                                                                       \
    "FROM events JOIN eventtypes ON eventtypes.id = events.type JOIN rounds ON events.id = "       \
    "rounds.event JOIN heats ON rounds.id = heats.round LEFT JOIN eventtypes discipline ON "       \
    "discipline.id = rounds.combinedeventtype WHERE eventtypes.fieldtype != 'V' AND "              \
    "eventtypes.fieldtype != 'H' AND "                                                             \
    "events.competition = $1 AND ($2::integer = 0 OR rounds.session = $2::integer) "

// The full schedule lists session by session in the rounds' order: event, round and heat number,
// event name, round name, the event type's combined events quantity, the round's discipline and
// that discipline's field type.
inline constexpr char kScheduleListing[] =
    "SELECT events.seqno, rounds.seqno, heats.seqno, events.name, rounds.name, "
    "eventtypes.combinedeventsquantity, rounds.combinedeventtype, discipline.fieldtype " //
    HYTEK_SCHEDULE_HEATS
    "ORDER BY rounds.session ASC, rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC";

// Values of $3 in kScheduleStep.
enum ScheduleStepCode : int
{
    kFirstHeat = 0,
    kLastHeat = 1,
    kPreviousHeat = 2,
    kNextHeat = 3,
};

// A step through the schedule of competition $1 (session $2, 0: all) and the start list of the
// heat it lands on, in one statement, so that a step costs the timing software one round trip.
// Step $3 (ScheduleStepCode) from the heat numbered $4, $5, $6 (not used for the first and last
// heat). Navigation goes by each heat's own scheduled time, which can put a heat of a later round
// first. A field discipline of a combined event is never landed on, but a step from one finds its
// place. The heat stepped from is the first one in that order with its numbers; it is never
// landed on itself, not even through a second heat with the same numbers. Previous from a heat
// that is not in the schedule lands on the last heat, next from one on none.
// Columns: the numbers of the heat landed on, then the start list's columns as kStartList gives
// them, looked up by those numbers within the competition, whatever the session. No row when the
// step lands nowhere or the heat is not found.
inline constexpr char kScheduleStep[] =
    "WITH schedule AS (SELECT events.seqno AS event_no, rounds.seqno AS round_no, heats.seqno AS "
    "heat_no, row_number() OVER (ORDER BY heats.timescheduled ASC, rounds.session ASC, "
    "rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC) AS place, NOT "
    "(coalesce(eventtypes.combinedeventsquantity, 0) > 1 AND coalesce(rounds.combinedeventtype, "
    "0) <> 0 AND left(coalesce(discipline.fieldtype, ''), 1) IN ('V', 'H')) AS scheduled " //
    HYTEK_SCHEDULE_HEATS
    "), here AS (SELECT min(place) AS place FROM schedule WHERE event_no = $4::bigint AND "
    "round_no = $5::bigint AND heat_no = $6::bigint), target AS (SELECT schedule.event_no, "
    "schedule.round_no, schedule.heat_no FROM schedule, here WHERE schedule.scheduled AND CASE "
    "$3::integer WHEN 0 THEN true WHEN 1 THEN true WHEN 2 THEN here.place IS NULL OR "
    "schedule.place < here.place ELSE schedule.place > here.place AND NOT (schedule.event_no = "
    "$4::bigint AND schedule.round_no = $5::bigint AND schedule.heat_no = $6::bigint) END ORDER "
    "BY CASE WHEN $3::integer IN (1, 2) THEN -schedule.place ELSE schedule.place END LIMIT 1) "
    "SELECT target.event_no, target.round_no, target.heat_no, " //
    HYTEK_START_LIST_OF("target CROSS JOIN LATERAL (" HYTEK_HEAT_LOOKUP(
        "$1", "target.event_no", "target.round_no", "target.heat_no") ") h");

#undef HYTEK_SCHEDULE_HEATS

// The competitors of competition $1 that carry a bib, for the timing software's people file: bib,
// last name, first name, team; in a fixed order, so that the file stays the same while they do.
inline constexpr char kPeople[] =
    "SELECT competitors.bib, athletes.lastname, athletes.firstname, teams.name FROM athletes, "
    "competitors, licenses, teams WHERE competitors.competition = $1 AND competitors.athlete = "
    "athletes.id AND competitors.license = licenses.id AND licenses.team = teams.id AND "
    "coalesce(competitors.bib, '') <> '' ORDER BY competitors.id";

// The next-event notice for the heat with numbers $1, $2, $3 in whichever competition the server
// lists first: data is the heat id and ";hytek emulator". Nothing is inserted when no heat has
// these numbers, nor when the newest next-event notice names this heat already: several finish
// lines (a main and a backup camera) relay the same next event, and the meet's other clients
// must hear it once. It runs inside kNextEventBlock, so that two bridges never both find the
// notice missing: the second waits for the first's lock and then sees its notice.
inline constexpr char kNextEventNotice[] =
    "INSERT INTO whatishappening (type, data) SELECT 'quillotek next event', heat.id::text || "
    "';hytek emulator' FROM (SELECT heats.id FROM heats, rounds, events WHERE heats.round = "
    "rounds.id AND rounds.event = events.id AND events.seqno = $1::bigint AND rounds.seqno = "
    "$2::bigint AND heats.seqno = $3::bigint LIMIT 1) heat WHERE NOT EXISTS (SELECT 1 FROM "
    "(SELECT whatishappening.data FROM whatishappening WHERE whatishappening.type = 'quillotek "
    "next event' ORDER BY whatishappening.id DESC LIMIT 1) newest WHERE newest.data = "
    "heat.id::text || ';hytek emulator')";

// The transaction block around kNextEventNotice, in one round trip: the lock is the bridges'
// own (an advisory lock, which no table needs), held until the block ends, and the notice's
// check runs after it is held, in a snapshot of its own that sees any notice committed before.
inline constexpr char kBegin[] = "BEGIN";
inline constexpr char kNextEventLock[] =
    "SELECT pg_advisory_xact_lock(hashtext('hytekbridge next event'))";
inline constexpr char kCommit[] = "COMMIT";

// A results table goes to the server in one round trip, each statement still in a transaction of
// its own. So no statement can use what another found: each finds the heat (numbers $2, $3, $4
// within competition $1) for itself and does nothing when it is not there, and each write of a
// result line finds the line's participation for itself. A lookup that fails thus fails the write
// it is part of: a line is never stored under participation 0 because its lookup failed.
#define HYTEK_RESULTS_HEAT                                                                         \
    "(SELECT found.heat_id FROM (" HYTEK_NUMBERED_HEAT ") found WHERE found.heat_id IS NOT NULL) " \
    "heat"

// The participation of bib $5 (a number) in the heat, 0 when nobody in it wears that bib. Bibs in
// the meet database are text; only those that are decimal digits (blanks around them allowed) are
// compared, as numbers, so that "042" matches 42 and an odd bib elsewhere in the database cannot
// make the lookup fail.
#define HYTEK_BIB_IN_HEAT                                                                          \
    "coalesce((SELECT participations_id FROM _participants WHERE (CASE WHEN competitors_bib IS "   \
    "NULL OR competitors_bib !~ '^[[:space:]]*[0-9]+[[:space:]]*$' THEN 1 = 0 ELSE "               \
    "CAST(competitors_bib AS numeric) = $5::numeric END) AND participations_heat = heat.heat_id "  \
    "LIMIT 1), 0)"

// A result line's row (line.id: its participation), none when the heat is not there.
#define HYTEK_LINE_OF(participation)                                                               \
    "FROM " HYTEK_RESULTS_HEAT " CROSS JOIN LATERAL (SELECT " participation " AS id) line"
// The line's participation found by its bib $5.
#define HYTEK_LINE_BY_BIB HYTEK_LINE_OF(HYTEK_BIB_IN_HEAT)
// A line whose bib is no number matches nobody: participation $5 is 0, and nothing is looked up.
#define HYTEK_LINE_OF_NOBODY HYTEK_LINE_OF("$5::integer")

// The participation the writes of a line find, for telling a failed lookup from a failed write.
inline constexpr char kLineParticipation[] = "SELECT line.id " HYTEK_LINE_BY_BIB;

// A result and its heat's mark, in one statement so that they take effect together: seconds $6,
// wind $7 (NULL when none was measured), timing code $8.
#define HYTEK_STORE_RESULT(line, extra, guard)                                                     \
    "SELECT photofinishresult(CAST(line.id AS integer), CAST($6 AS numeric), CAST($7 AS "          \
    "numeric), CAST('hytek emulator' AS varchar), CAST(1 AS smallint), CAST($8 AS varchar), "      \
    "0), quilloteklogheat(CAST(line.id AS integer), CAST('hytek emulator' AS varchar))" extra      \
    " " line guard
inline constexpr char kStoreResult[] = HYTEK_STORE_RESULT(HYTEK_LINE_BY_BIB, "", "");
inline constexpr char kStoreResultOfNobody[] = HYTEK_STORE_RESULT(HYTEK_LINE_OF_NOBODY, "", "");

// Lane $6, as drawn and as run.
#define HYTEK_SET_LANE(line, guard, returning)                                                     \
    "UPDATE participations SET laneorder = $6, initialorder = $6 " line                            \
    " WHERE participations.id = line.id" guard returning
inline constexpr char kSetLane[] = HYTEK_SET_LANE(HYTEK_LINE_BY_BIB, "", "");
inline constexpr char kSetLaneOfNobody[] = HYTEK_SET_LANE(HYTEK_LINE_OF_NOBODY, "", "");

// The same writes for a body delivered again after the database failed while it was being
// stored: what the first attempt stored is not stored twice. A result goes only where the
// participation does not hold it already (the meet system's photofinishresult keeps the time,
// wind, timing code and source in the participation), a lane only where it differs, and the
// session notes ("hytekbridge.results_changed") that something was written, for the notice.
// A line of nobody has no participation to compare with: it is written again.
#define HYTEK_CHANGED "set_config('hytekbridge.results_changed', 'yes', false)"
#define HYTEK_NOT_HELD                                                                             \
    " WHERE NOT EXISTS (SELECT 1 FROM participations held WHERE held.id = line.id AND "            \
    "held.result = CAST($6 AS numeric) AND held.wind IS NOT DISTINCT FROM CAST($7 AS numeric) "    \
    "AND held.timingcode IS NOT DISTINCT FROM CAST($8 AS varchar) AND held.resultsource = "        \
    "'hytek emulator')"
inline constexpr char kStoreResultOnce[] =
    HYTEK_STORE_RESULT(HYTEK_LINE_BY_BIB, ", " HYTEK_CHANGED, HYTEK_NOT_HELD);
inline constexpr char kStoreResultOfNobodyOnce[] =
    HYTEK_STORE_RESULT(HYTEK_LINE_OF_NOBODY, ", " HYTEK_CHANGED, "");
inline constexpr char kSetLaneOnce[] =
    HYTEK_SET_LANE(HYTEK_LINE_BY_BIB,
                   " AND (participations.laneorder IS DISTINCT FROM $6::integer OR "
                   "participations.initialorder IS DISTINCT FROM $6::integer)",
                   " RETURNING " HYTEK_CHANGED);
inline constexpr char kSetLaneOfNobodyOnce[] = HYTEK_SET_LANE(HYTEK_LINE_OF_NOBODY, "", "");

// The results notice, when the heat is there: data is the heat id and ";hytek emulator".
inline constexpr char kResultsNotice[] =
    "INSERT INTO whatishappening (type, data) SELECT 'quillotek results', heat.heat_id::text || "
    "';hytek emulator' FROM " HYTEK_RESULTS_HEAT;

// The same for a body delivered again: the notice is written when this delivery wrote something,
// or when the heat has no results notice at all. Before the body's writes the session's note is
// cleared (kResultsChangedReset).
inline constexpr char kResultsChangedReset[] =
    "SELECT set_config('hytekbridge.results_changed', '', false)";
inline constexpr char kResultsNoticeOnce[] =
    "INSERT INTO whatishappening (type, data) SELECT 'quillotek results', heat.heat_id::text || "
    "';hytek emulator' FROM " HYTEK_RESULTS_HEAT " WHERE current_setting("
    "'hytekbridge.results_changed', true) = 'yes' OR NOT EXISTS (SELECT 1 FROM whatishappening "
    "WHERE whatishappening.type = 'quillotek results' AND whatishappening.data = "
    "heat.heat_id::text || ';hytek emulator')";

#undef HYTEK_NOT_HELD
#undef HYTEK_CHANGED
#undef HYTEK_SET_LANE
#undef HYTEK_STORE_RESULT
#undef HYTEK_LINE_OF_NOBODY
#undef HYTEK_LINE_BY_BIB
#undef HYTEK_LINE_OF
#undef HYTEK_BIB_IN_HEAT
#undef HYTEK_RESULTS_HEAT
#undef HYTEK_START_LIST_OF
#undef HYTEK_NUMBERED_HEAT
#undef HYTEK_HEAT_LOOKUP

} // namespace meetsql
