#!/usr/bin/env bash
# Runs every SQL statement of the bridge, in the bridge's own text, against the demo meet, as the
# bridge's role over TCP, and fails on any SQL error or on an answer that the demo meet does not
# give. Values go into the numbered placeholders the way the bridge puts them in: %1 first, then
# %2, ..., numbers as decimal digits, texts as they are.
#
#   statements_smoke.sh ENV_FILE      (ENV_FILE: connection.env written by pg-cluster.sh start)
#
# The writes (results, lane updates, notices) run inside a transaction that is rolled back, so
# other tests find the demo meet unchanged (only sequences may have advanced); the script can run
# while other tests use the same database.
set -uo pipefail

env_file=${1:?usage: statements_smoke.sh ENV_FILE}
[[ -r "$env_file" ]] || { echo "no meet database: $env_file is missing" >&2; exit 77; }
# shellcheck source=/dev/null
source "$env_file"

psql_bin="${HYTEK_TEST_PG_BINDIR:-/usr/lib/postgresql/15/bin}/psql"
export PGHOST=$HYTEK_TEST_PG_HOST PGPORT=$HYTEK_TEST_PG_PORT PGDATABASE=$HYTEK_TEST_PG_DATABASE
export PGUSER=$HYTEK_TEST_PG_USER PGPASSWORD=$HYTEK_TEST_PG_PASSWORD PGCLIENTENCODING=UTF8
export PGCONNECT_TIMEOUT=5

failures=0
checks=0

# fill TEXT VALUE... : the bridge's placeholder filling.
fill() {
    local text=$1 i=1
    shift
    for value in "$@"; do
        text=${text//%$i/$value}
        i=$((i + 1))
    done
    printf '%s' "$text"
}

sql() { "$psql_bin" -X -q -At -F '|' -v ON_ERROR_STOP=1 -c "$1"; }

# expect NAME EXPECTED SQL: the statement runs and prints exactly EXPECTED (rows joined by
# newlines, columns by |).
expect() {
    local name=$1 expected=$2 statement=$3 actual
    checks=$((checks + 1))
    if ! actual=$(sql "$statement" 2>&1); then
        echo "FAIL $name: SQL error"
        echo "  statement: $statement"
        echo "  $actual"
        failures=$((failures + 1))
    elif [[ "$actual" != "$expected" ]]; then
        echo "FAIL $name"
        echo "  statement: $statement"
        echo "  expected: $(printf '%q' "$expected")"
        echo "  actual:   $(printf '%q' "$actual")"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# expect_rows NAME COUNT SQL: the statement runs and returns COUNT rows.
expect_rows() {
    local name=$1 count=$2 statement=$3 actual
    checks=$((checks + 1))
    if ! actual=$(sql "$statement" 2>&1); then
        echo "FAIL $name: SQL error"
        echo "  statement: $statement"
        echo "  $actual"
        failures=$((failures + 1))
        return
    fi
    local n=0
    [[ -n "$actual" ]] && n=$(printf '%s\n' "$actual" | wc -l)
    if [[ "$n" -ne "$count" ]]; then
        echo "FAIL $name: $n rows, expected $count"
        echo "  statement: $statement"
        failures=$((failures + 1))
    else
        echo "ok   $name ($n rows)"
    fi
}

# expect_error NAME PATTERN SQL: the server rejects the statement with a message matching PATTERN.
expect_error() {
    local name=$1 pattern=$2 statement=$3 actual
    checks=$((checks + 1))
    if actual=$(sql "$statement" 2>&1); then
        echo "FAIL $name: the statement succeeded, an error was expected"
        echo "  statement: $statement"
        failures=$((failures + 1))
    elif ! grep -q -- "$pattern" <<<"$actual"; then
        echo "FAIL $name: unexpected error: $actual"
        failures=$((failures + 1))
    else
        echo "ok   $name (rejected as expected)"
    fi
}

# --- The server itself ------------------------------------------------------------------------

expect "server listens on 127.0.0.1 only" "127.0.0.1" "SHOW listen_addresses"
expect "database encoding" "UTF8" "SHOW server_encoding"
checks=$((checks + 1))
if out=$(PGPASSWORD="not-$PGPASSWORD" "$psql_bin" -X -At -c "SELECT 1" 2>&1); then
    echo "FAIL a wrong password is accepted"
    failures=$((failures + 1))
elif ! grep -q "password authentication failed" <<<"$out"; then
    echo "FAIL a wrong password: unexpected error: $out"
    failures=$((failures + 1))
else
    echo "ok   a wrong password is refused"
fi
expect "name outside Latin-1 stored as UTF-8" "Ondřej|6|7" \
    "SELECT firstname, length(firstname), octet_length(firstname) FROM athletes WHERE lastname = 'Novák'"

# --- Competitions and sessions ----------------------------------------------------------------

q_competitions="SELECT competitions.id, competitions.name FROM competitions ORDER BY competitions.startdate DESC"
q_sessions="SELECT sessions.id, sessions.name FROM sessions WHERE sessions.competition = %1 ORDER BY sessions.date ASC"

expect "competitions, newest first" $'2|Rhine-Meuse Regional Championships 2025\n1|Autumn Club Meet 2024\n3|Spring Time Trials 2024 (cancelled)' \
    "$q_competitions"
expect "sessions in date order" $'3|Saturday morning\n5|Saturday afternoon\n4|Sunday' "$(fill "$q_sessions" 2)"
expect "competition without sessions" "" "$(fill "$q_sessions" 3)"

# --- Event, round and heat lookup ---------------------------------------------------------------

q_event="SELECT events.id, events.name FROM events WHERE events.competition = %1 AND events.seqno = %2"
q_round="SELECT rounds.id, rounds.name FROM rounds WHERE rounds.event = %1 AND rounds.seqno = %2"
q_heat="SELECT heats.id FROM heats WHERE heats.round = %1 AND heats.seqno = %2"
q_heat_any="SELECT heats.id FROM heats, rounds, events WHERE heats.round = rounds.id AND rounds.event = events.id AND events.seqno = %1 AND rounds.seqno = %2 AND heats.seqno = %3"
q_fieldtype="SELECT fieldtype FROM eventtypes WHERE id = %1"

# resolve COMPETITION EVENT ROUND HEAT: the three lookups, each fed by the one before (0 when
# nothing was found); prints the heat id.
resolve() {
    local event_id round_id heat_id
    event_id=$(sql "$(fill "$q_event" "$1" "$2")" | head -n 1 | cut -d '|' -f 1)
    round_id=$(sql "$(fill "$q_round" "${event_id:-0}" "$3")" | head -n 1 | cut -d '|' -f 1)
    heat_id=$(sql "$(fill "$q_heat" "${round_id:-0}" "$4")" | head -n 1)
    echo "${heat_id:-0}"
}

event_id=$(sql "$(fill "$q_event" 2 4)" | cut -d '|' -f 1)
expect "event lookup" "$event_id|110m hurdles Men" "$(fill "$q_event" 2 4)"
round_id=$(sql "$(fill "$q_round" "$event_id" 1)" | cut -d '|' -f 1)
expect "round lookup, round named *" "$round_id|*" "$(fill "$q_round" "$event_id" 1)"
expect_rows "heat lookup" 1 "$(fill "$q_heat" "$round_id" 1)"
expect "unknown event" "" "$(fill "$q_event" 2 31)"
expect "round of a missing event" "" "$(fill "$q_round" 0 1)"
expect "heat of a missing round" "" "$(fill "$q_heat" 0 1)"

hurdles_heat=$(resolve 2 4 1 1)
relay_heat=$(resolve 2 5 1 1)
sprint_heat=$(resolve 2 1 1 1)
final_heat=$(resolve 2 1 2 1)
guest_heat=$(resolve 1 3 1 1)
mile_heat=$(resolve 1 31 1 1)
for v in hurdles_heat relay_heat sprint_heat final_heat guest_heat mile_heat; do
    checks=$((checks + 1))
    if [[ "${!v}" == 0 ]]; then
        echo "FAIL $v not found in the demo meet"
        failures=$((failures + 1))
    fi
done

expect "heat of another competition by numbers" "$mile_heat" "$(fill "$q_heat_any" 31 1 1)"
expect_rows "same numbers in two competitions" 2 "$(fill "$q_heat_any" 1 1 1)"
expect "field type of a height discipline" "H" "$(fill "$q_fieldtype" 13)"
foam_type=$(sql "SELECT id FROM eventtypes WHERE name = 'Kids foam high jump'")
expect "field type with a lower-case h" "hk" "$(fill "$q_fieldtype" "$foam_type")"
expect "field type of a missing type" "" "$(fill "$q_fieldtype" 0)"

# --- Start list -----------------------------------------------------------------------------------

q_start_list="SELECT p.participations_laneorder, c.competitors_bib, c.athletes_firstname, c.athletes_lastname, c.athletes_birthdate, c.teams_name, p.participations_id FROM (_participants p JOIN participants p1 ON p.participants_id = p1.id) JOIN _competitors c ON p.competitors_license = c.licenses_id WHERE p.participations_heat = %1 AND p1.seqno = 1 ORDER BY p.participations_laneorder ASC"

expect "start list, hurdles heat" \
    "$(sql "SELECT string_agg(concat_ws('|', laneorder, coalesce(bib, ''), firstname, lastname, coalesce(to_char(birthdate, 'YYYY-MM-DD') || ' 00:00:00', ''), t.name, pn.id), E'\n' ORDER BY laneorder)
            FROM participations pn JOIN participants pt ON pt.participation = pn.id
            JOIN competitors c ON c.id = pt.competitor JOIN athletes a ON a.id = c.athlete
            JOIN licenses l ON l.id = c.license JOIN teams t ON t.id = l.team
            WHERE pn.heat = $hurdles_heat")" \
    "$(fill "$q_start_list" "$hurdles_heat")"
expect "start list: names as stored" $'Strauß|Jonas|Rheinufer LG\nNovák|Ondřej|LG Eifel-Ahr, Seniors' \
    "SELECT athletes_lastname, athletes_firstname, teams_name FROM ($(fill "$q_start_list" "$hurdles_heat")) s
     WHERE athletes_lastname IN ('Strauß', 'Novák') ORDER BY participations_laneorder"
expect "start list: empty bib and NULL bib give no bib" "2" \
    "SELECT count(*) FROM (SELECT * FROM ($(fill "$q_start_list" "$hurdles_heat")) s UNION ALL SELECT * FROM ($(fill "$q_start_list" "$guest_heat")) g) u WHERE coalesce(competitors_bib, '') = ''"
expect_rows "start list of a relay: first runners only" 5 "$(fill "$q_start_list" "$relay_heat")"
expect_rows "start list of a heat without entries" 0 "$(fill "$q_start_list" "$final_heat")"

# --- Competitor and athlete lookup ---------------------------------------------------------------

q_athlete="SELECT competitors.bib, athletes.gender, athletes.lastname, athletes.firstname, athletes.birthdate, teams.name FROM athletes, competitors, licenses, teams WHERE competitors.competition = %1 AND (CAST(licenses.licensenumber AS numeric) = %2 OR CAST(competitors.bib AS numeric) = %2) AND competitors.athlete = athletes.id AND competitors.license = licenses.id AND licenses.team = teams.id %3"

expect "competitor by bib 042 among women" "042|W|Bakker|Sanne|2000-10-09|Rheinufer LG" \
    "$(fill "$q_athlete" 2 42 "AND athletes.gender = 'W'")"
expect "competitor by licence 000042 among men" "073|M|Peeters|Maarten|1995-06-21|Kempen Atletiek" \
    "$(fill "$q_athlete" 2 42 "AND athletes.gender = 'M'")"
expect_rows "number 42 without gender: bib and licence" 2 "$(fill "$q_athlete" 2 42 "")"
expect_rows "unknown number" 0 "$(fill "$q_athlete" 2 999999 "")"
# The autumn meet has a competitor with an empty bib, which the numeric cast rejects.
expect_error "competitor lookup where a bib is empty" "invalid input syntax for type numeric" \
    "$(fill "$q_athlete" 1 42 "")"

# --- Schedule ------------------------------------------------------------------------------------

q_listing="SELECT events.seqno, rounds.seqno, heats.seqno, events.name, rounds.name, eventtypes.combinedeventsquantity, rounds.combinedeventtype FROM events, rounds, heats, eventtypes WHERE eventtypes.id = events.type AND events.id = rounds.event AND rounds.id = heats.round AND eventtypes.fieldtype != 'V' AND eventtypes.fieldtype != 'H' AND events.competition = %1 %2 ORDER BY rounds.session ASC, rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC"
q_navigation="SELECT events.seqno, rounds.seqno, heats.seqno, events.name, rounds.name, eventtypes.combinedeventsquantity, rounds.combinedeventtype FROM events, rounds, heats, eventtypes WHERE eventtypes.id = events.type AND events.id = rounds.event AND rounds.id = heats.round AND eventtypes.fieldtype != 'V' AND eventtypes.fieldtype != 'H' AND events.competition = %1 %2 ORDER BY heats.timescheduled ASC, rounds.session ASC, rounds.timescheduled ASC, rounds.id ASC, heats.seqno ASC"
session_clause=" AND rounds.session = %1 "

expect_rows "schedule listing, all sessions" 45 "$(fill "$q_listing" 2 "")"
expect_rows "schedule listing, one session" 12 "$(fill "$q_listing" 2 "$(fill "$session_clause" 5)")"
expect_rows "schedule navigation, all sessions" 45 "$(fill "$q_navigation" 2 "")"
expect_rows "schedule of a competition without events" 0 "$(fill "$q_listing" 3 "")"
expect "listing: heat 2 of 400m Men before 400m Women" $'7|1|1\n7|1|2\n8|1|1' \
    "SELECT s.seqno, s.r, s.h FROM (SELECT row_number() OVER () AS n, * FROM ($(fill "$q_listing" 2 "$(fill "$session_clause" 5)")) l(seqno, r, h, e, rn, q, t)) s WHERE s.seqno IN (7, 8) ORDER BY s.n"
expect "navigation: 400m Women between the two 400m Men heats" $'7|1|1\n8|1|1\n7|1|2' \
    "SELECT s.seqno, s.r, s.h FROM (SELECT row_number() OVER () AS n, * FROM ($(fill "$q_navigation" 2 "$(fill "$session_clause" 5)")) l(seqno, r, h, e, rn, q, t)) s WHERE s.seqno IN (7, 8) ORDER BY s.n"

# --- Next-event notice and results intake (rolled back) ----------------------------------------

q_notice="INSERT INTO whatishappening (type, data) VALUES ('quillotek next event', '%1;hytek emulator')"
q_participation="SELECT participations_id FROM _participants WHERE (CASE WHEN competitors_bib = NULL OR competitors_bib = '' THEN 1 = 0 ELSE CAST(competitors_bib AS integer) = %1 END) AND participations_heat = %2"
q_result="SELECT photofinishresult(CAST(%1 AS integer), CAST(%2 AS numeric), CAST(%3 AS numeric), CAST('%4' AS varchar), CAST(%5 AS smallint), CAST('%6' AS varchar), 0);"
q_logheat="SELECT quilloteklogheat(CAST(%1 AS integer), CAST('%2' AS varchar));"
q_lanes="UPDATE participations SET laneorder = %2, initialorder = %2 WHERE id = %1"
q_results_notice="INSERT INTO whatishappening (type, data) VALUES ('quillotek results', '%1;hytek emulator')"

sanne=$(sql "$(fill "$q_participation" 42 "$sprint_heat")")
expect "participation by bib 42 (stored 042)" "$sanne" \
    "SELECT pn.id FROM participations pn JOIN participants pt ON pt.participation = pn.id JOIN competitors c ON c.id = pt.competitor WHERE c.bib = '042' AND pn.heat = $sprint_heat"
expect "participation by bib 042" "$sanne" "$(fill "$q_participation" 042 "$sprint_heat")"
expect "participation: an empty bib never matches" "" "$(fill "$q_participation" 0 "$guest_heat")"
expect "participation: unknown bib" "" "$(fill "$q_participation" 999 "$sprint_heat")"

# The writes go to a start position that no other test looks at (the last runner of the
# decathlon 1500m) and are rolled back. Other tests may write at the same time: the transaction's
# snapshot and the log ids above the largest one it saw keep their rows out of the comparison.
decathlon_heat=$(resolve 2 30 1 1)
runner=$(sql "SELECT max(id) FROM participations WHERE heat = $decathlon_heat")
runner_bib=$(sql "SELECT c.bib FROM participants pt JOIN competitors c ON c.id = pt.competitor WHERE pt.participation = $runner")
writes="BEGIN ISOLATION LEVEL REPEATABLE READ;
SELECT coalesce(max(id), 0) AS before FROM function_call_log \\gset
$(fill "$q_notice" "$mile_heat");
$(fill "$q_participation" "$runner_bib" "$decathlon_heat");
$(fill "$q_result" "$runner" 263.5 +1.2 "hytek emulator" 1 PHM);
$(fill "$q_logheat" "$runner" "hytek emulator")
$(fill "$q_lanes" "$runner" 3);
$(fill "$q_result" 0 65.4 NULL "hytek emulator" 1 PHM);
$(fill "$q_logheat" 0 "hytek emulator")
$(fill "$q_results_notice" "$decathlon_heat");
SELECT concat_ws('|', fn, participation, seconds, wind, source, sequence, timingcode, flags, heat, laneorder, initialorder, notice_type, notice_data)
  FROM function_call_log WHERE id > :before ORDER BY id;
SELECT concat_ws('|', result, wind, timingcode, resultsource, laneorder, initialorder) FROM participations WHERE id = $runner;
ROLLBACK;"
# psql prints one empty line for each call of a function that returns nothing.
expected_writes="$runner




whatishappening|quillotek next event|$mile_heat;hytek emulator
photofinishresult|$runner|263.5|1.2|hytek emulator|1|PHM|0
quilloteklogheat|$runner|hytek emulator|$decathlon_heat
participations|$runner|3|3
photofinishresult|0|65.4|hytek emulator|1|PHM|0
quilloteklogheat|0|hytek emulator
whatishappening|quillotek results|$decathlon_heat;hytek emulator
263.5|1.2|PHM|hytek emulator|3|3"
checks=$((checks + 1))
if ! actual=$("$psql_bin" -X -q -At -v ON_ERROR_STOP=1 <<<"$writes" 2>&1); then
    echo "FAIL notice and result statements: SQL error"
    echo "$actual"
    failures=$((failures + 1))
elif [[ "$actual" != "$expected_writes" ]]; then
    echo "FAIL notice and result statements recorded"
    diff <(echo "$expected_writes") <(echo "$actual") | sed 's/^/  /'
    failures=$((failures + 1))
else
    echo "ok   notice and result statements, recorded in order"
fi
expect "writes were rolled back" "0" \
    "SELECT count(*) FROM participations WHERE id = $runner AND (result IS NOT NULL OR laneorder = 3)"

echo "$checks checks, $failures failed"
[[ $failures -eq 0 ]]
