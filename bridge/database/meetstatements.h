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

// The heat that the timing software names by its numbers, within competition $1: event $2,
// round $3 of that event, heat $4 of that round. One row (event id and name, round id and name,
// heat id; NULL from the first level not found on) or none when the event is not found. The
// first row of each level counts, as the heats are told apart by their numbers alone.
#define HYTEK_HEAT_LOOKUP                                                                          \
    "SELECT e.id AS event_id, e.name AS event_name, r.id AS round_id, r.name AS round_name, "      \
    "h.id AS heat_id FROM (SELECT events.id, events.name FROM events WHERE events.competition = "  \
    "$1 AND events.seqno = $2::bigint LIMIT 1) e LEFT JOIN LATERAL (SELECT rounds.id, "            \
    "rounds.name FROM rounds WHERE rounds.event = e.id AND rounds.seqno = $3::bigint LIMIT 1) r "  \
    "ON true LEFT JOIN LATERAL (SELECT heats.id FROM heats WHERE heats.round = r.id AND "          \
    "heats.seqno = $4::bigint LIMIT 1) h ON true"

inline constexpr char kHeat[] = HYTEK_HEAT_LOOKUP;

// The heat with numbers $1, $2, $3 in whichever competition the server lists first: heat id.
inline constexpr char kHeatAnyCompetition[] =
    "SELECT heats.id FROM heats, rounds, events WHERE heats.round = rounds.id AND rounds.event = "
    "events.id AND events.seqno = $1::bigint AND rounds.seqno = $2::bigint AND heats.seqno = "
    "$3::bigint";

// A start list in one statement: the heat as kHeat finds it, and its competitors in lane order
// (a relay team listed once, by its participant with seqno 1). Columns 0-4 as kHeat; then lane,
// bib, first name, last name, birth date, team, participation id, NULL when the heat has nobody
// (one row) or was not found. The competitors are a subquery of their own (OFFSET 0 keeps the
// planner from folding it into the heat's joins): a dozen tables in one join cost the server
// tens of milliseconds of planning, two small joins a few.
inline constexpr char kStartList[] =
    "SELECT h.event_id, h.event_name, h.round_id, h.round_name, h.heat_id, "
    "s.participations_laneorder, s.competitors_bib, s.athletes_firstname, s.athletes_lastname, "
    "s.athletes_birthdate, s.teams_name, s.participations_id FROM (" HYTEK_HEAT_LOOKUP
    ") h LEFT JOIN LATERAL (SELECT p.participations_laneorder, c.competitors_bib, "
    "c.athletes_firstname, c.athletes_lastname, c.athletes_birthdate, c.teams_name, "
    "p.participations_id FROM (_participants p JOIN participants p1 ON p.participants_id = p1.id) "
    "JOIN _competitors c ON p.competitors_license = c.licenses_id WHERE p.participations_heat = "
    "h.heat_id AND p1.seqno = 1 OFFSET 0) s ON true ORDER BY s.participations_laneorder ASC";

#undef HYTEK_HEAT_LOOKUP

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
// is a field event ('V', 'H'): event, round and heat number, event name, round name, the event
// type's combined events quantity, the round's discipline (an event type, 0 when none) and that
// discipline's field type, so that the field disciplines of a combined event can be left out too
// (an event type is one row per id: it is the table's key).
#define HYTEK_SCHEDULE                                                                             \
    "SELECT events.seqno, rounds.seqno, heats.seqno, events.name, rounds.name, "                   \
    "eventtypes.combinedeventsquantity, rounds.combinedeventtype, discipline.fieldtype FROM "      \
    "events JOIN eventtypes ON eventtypes.id = events.type JOIN rounds ON events.id = "            \
    "rounds.event JOIN heats ON rounds.id = heats.round LEFT JOIN eventtypes discipline ON "       \
    "discipline.id = rounds.combinedeventtype WHERE eventtypes.fieldtype != 'V' AND "              \
    "eventtypes.fieldtype != 'H' AND "                                                             \
    "events.competition = $1 AND ($2::integer = 0 OR rounds.session = $2::integer) "

// The full schedule lists session by session in the rounds' order.
inline constexpr char kScheduleListing[] = HYTEK_SCHEDULE
    "ORDER BY rounds.session ASC, rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC";

// Navigation goes by each heat's own scheduled time, which can put a heat of a later round first.
inline constexpr char kScheduleNavigation[] = HYTEK_SCHEDULE
    "ORDER BY heats.timescheduled ASC, rounds.session ASC, rounds.timescheduled ASC, rounds.id "
    "ASC, heats.seqno ASC";

#undef HYTEK_SCHEDULE

// The competitors of competition $1 that carry a bib, for the timing software's people file: bib,
// last name, first name, team; in a fixed order, so that the file stays the same while they do.
inline constexpr char kPeople[] =
    "SELECT competitors.bib, athletes.lastname, athletes.firstname, teams.name FROM athletes, "
    "competitors, licenses, teams WHERE competitors.competition = $1 AND competitors.athlete = "
    "athletes.id AND competitors.license = licenses.id AND licenses.team = teams.id AND "
    "coalesce(competitors.bib, '') <> '' ORDER BY competitors.id";

// The next-event notice: data is the heat id and ";hytek emulator".
inline constexpr char kNextEventNotice[] =
    "INSERT INTO whatishappening (type, data) VALUES ('quillotek next event', $1)";

// The participation of bib $1 (a number) in heat $2. Bibs in the meet database are text; only
// those that are decimal digits (blanks around them allowed) are compared, as numbers, so that
// "042" matches 42 and an odd bib elsewhere in the database cannot make the lookup fail.
inline constexpr char kParticipation[] =
    "SELECT participations_id FROM _participants WHERE (CASE WHEN competitors_bib IS NULL OR "
    "competitors_bib !~ '^[[:space:]]*[0-9]+[[:space:]]*$' THEN 1 = 0 ELSE CAST(competitors_bib "
    "AS numeric) = $1::numeric END) AND participations_heat = $2";

// A result: participation $1, seconds $2, wind $3 (NULL when none was measured), timing code $4.
inline constexpr char kStoreResult[] =
    "SELECT photofinishresult(CAST($1 AS integer), CAST($2 AS numeric), CAST($3 AS numeric), "
    "CAST('hytek emulator' AS varchar), CAST(1 AS smallint), CAST($4 AS varchar), 0);";

inline constexpr char kLogHeat[] =
    "SELECT quilloteklogheat(CAST($1 AS integer), CAST('hytek emulator' AS varchar));";

// Lane $1 for participation $2, as drawn and as run.
inline constexpr char kSetLane[] =
    "UPDATE participations SET laneorder = $1, initialorder = $1 WHERE id = $2";

// The results notice: data is the heat id and ";hytek emulator".
inline constexpr char kResultsNotice[] =
    "INSERT INTO whatishappening (type, data) VALUES ('quillotek results', $1)";

} // namespace meetsql
