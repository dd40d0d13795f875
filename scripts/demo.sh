#!/usr/bin/env bash
# The README's first command: installs what is missing, builds everything, and runs the bridge's
# main job on the demo meet without sending one packet outside this machine.
#
#   meet server  (namespace, 10.77.1.2): PostgreSQL with the demo meet, the discovery responder
#   timing host  (namespace, two interfaces): the bridge on a pseudo-terminal, and echoferry,
#                which the bridge starts so its discovery broadcast reaches every network
#   scoreboard   (namespace, 10.77.2.2): another network on the timing host; its default route
#
# hytek-linecheck then plays FinishLynx through a morning of a meet (scripts/demo/meet-traffic.txt);
# the bridge also keeps the timing software's input files current (lynx.sch, .evt, .ppl) and
# stores a results file (.lif) dropped into its output folder, as FinishLynx does when it works
# with files. The result rows the bridge wrote are shown at the end. Everything is removed
# afterwards, also when interrupted. Needs root (apt-get, network namespaces).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/support/netns.sh
source "$here/tests/support/netns.sh"
netns_init hydemo-

"$here/scripts/install-deps.sh"
echo "Building ..."
build_dir=$("$here/scripts/build.sh" | tail -n 1)
bin="$build_dir/bin"

id=$$
work=$(mktemp -d)
pids=()
cleanup() {
    set +e
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [[ -e "$work/pg/cluster-root" ]] &&
        netns_exec server "$here/tests/support/pg-cluster.sh" stop "$work/pg" 2>/dev/null
    netns_cleanup
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "interrupted"; exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }

step "Networks: a meet server and a scoreboard network, both wired to the timing host"
for role in server timing board; do netns_add "$role"; done
netns_link timing "hydst$id" 10.77.1.1/24 server "hydso$id" 10.77.1.2/24 broadcast
netns_link timing "hydbt$id" 10.77.2.1/24 board "hydbo$id" 10.77.2.2/24 broadcast
# The timing host's default route leads to the scoreboard network: only the relay's copy of the
# bridge's broadcast to 255.255.255.255 reaches the meet server that way.
netns_exec timing ip route add default via 10.77.2.2
echo "timing host: 10.77.1.1 (meet server network), 10.77.2.1 (scoreboard network)"

step "Meet server: PostgreSQL with the demo meet, and the discovery responder"
HYTEK_PG_LISTEN=10.77.1.2 netns_exec server "$here/tests/support/pg-cluster.sh" start "$work/pg"
# shellcheck disable=SC1091
source "$work/pg/connection.env"
printf '%s\n' "$HYTEK_TEST_PG_PASSWORD" >"$work/password"
chmod 600 "$work/password"
netns_exec server "$bin/kavelin-discovery-responder" --name "Maasvallei meet server" \
    --user "$HYTEK_TEST_PG_USER" --password-file "$work/password" \
    --database-port "$HYTEK_TEST_PG_PORT" 2>"$work/responder.log" &
pids+=($!)
netns_wait_for_line "$work/responder.log" listening 10 "the discovery responder"
sed 's/^/  /' "$work/responder.log"

step "Timing host: the bridge on a serial line (a pseudo-terminal pair)"
netns_exec timing socat PTY,link="$work/bridge-line",raw,echo=0 \
    PTY,link="$work/timing-line",raw,echo=0 &
pids+=($!)
netns_wait_until 10 "socat's pseudo-terminals" test -e "$work/bridge-line" -a -e "$work/timing-line"
# The bridge takes its login from the discovery answer; it finds the server by itself.
mkdir -p "$work/lynx-input" "$work/lynx-output"
netns_exec timing env HYTEKBRIDGE_CONFIG="$work/none.ini" XDG_DATA_HOME="$work/data" \
    "$bin/hytekbridge" --headless --port "$(readlink -f "$work/bridge-line")" --competition 2 \
    --results-journal "$work/results-journal.txt" \
    --lynx-input "$work/lynx-input" --lynx-output "$work/lynx-output" 2>"$work/bridge.log" &
pids+=($!)
netns_wait_for_line "$work/bridge.log" "answering for competition" 30 \
    "the bridge to find the meet server and answer for competition 2"
grep -E 'opened|discovery|answered|switching|answering' "$work/bridge.log" | sed 's/^/  /'

step "FinishLynx (played by hytek-linecheck) talks to the bridge"
netns_exec timing "$bin/hytek-linecheck" --port "$(readlink -f "$work/timing-line")" \
    --timeout 5000 --script "$here/scripts/demo/meet-traffic.txt" || status=$?

step "FinishLynx's files: the meet data the bridge wrote, a results file it stores"
netns_wait_until 30 "the meet data files" test -s "$work/lynx-input/lynx.evt"
ls -l "$work/lynx-input" | sed 's/^/  /'
echo "  lynx.evt, the 400m Men (Windows-1252, shown as UTF-8):"
iconv -f WINDOWS-1252 -t UTF-8 "$work/lynx-input/lynx.evt" | tr -d '\r' |
    sed -n '/^7,1,/,/^8,1,1/p' | sed '$d;s/^/    /'
# FinishLynx writes one file per heat, named after the event; the bridge stores it once it has
# stopped growing. 400m Men heat 2, in the order of finish, lanes as drawn.
printf '%s\r\n' '7,1,2,400m Men,,,AUTO,14:05:00' \
    $'1,080,4,Wagner,Lukas,"Athl\xe9 Club Li\xe8ge-Ouest",49.87' \
    '2,079,3,Fontaine,Lars,Rheinufer LG,50.12' \
    $'3,082,6,Pohl,Jannik,"Athl\xe9 Club Li\xe8ge-Ouest",50.66' \
    $'4,081,5,Wolf,Sebastian,"Athl\xe9 Club Li\xe8ge-Ouest",51.03' \
    >"$work/lynx-output/400m Men.lif"
# The line that names this file: an RFL of the traffic above logs its own results lines.
netns_wait_for_line "$work/bridge.log" "results file 400m Men.lif \(stored\|not stored\)" 30 \
    "the bridge to store 400m Men.lif"
grep -E 'results file' "$work/bridge.log" | sed 's/^/  /'
echo "  400m Men heat 2 (event 7, round 1, heat 2) as stored from 400m Men.lif:"
PGPASSWORD=$HYTEK_TEST_PG_PASSWORD netns_exec server psql -X -h 10.77.1.2 \
    -p "$HYTEK_TEST_PG_PORT" -U "$HYTEK_TEST_PG_USER" "$HYTEK_TEST_PG_DATABASE" <<'SQL' |
SELECT pn.laneorder AS lane, c.bib, a.lastname || ' ' || a.firstname AS athlete,
       pn.result AS seconds, pn.timingcode AS code, pn.resultsource AS source
  FROM participations pn
  JOIN heats h ON h.id = pn.heat
  JOIN rounds r ON r.id = h.round
  JOIN events e ON e.id = r.event AND e.competition = 2
  JOIN participants pt ON pt.participation = pn.id AND pt.seqno = 1
  JOIN competitors c ON c.id = pt.competitor
  JOIN athletes a ON a.id = c.athlete
 WHERE e.seqno = 7 AND r.seqno = 1 AND h.seqno = 2
 ORDER BY pn.result IS NULL, pn.result;
SQL
    sed 's/^/    /'

step "What the bridge stored in the meet database"
PGPASSWORD=$HYTEK_TEST_PG_PASSWORD netns_exec server psql -X -h 10.77.1.2 \
    -p "$HYTEK_TEST_PG_PORT" -U "$HYTEK_TEST_PG_USER" "$HYTEK_TEST_PG_DATABASE" <<'SQL'
SELECT e.seqno || ',' || r.seqno || ',' || h.seqno AS heat, pn.laneorder AS lane,
       c.bib, a.lastname || ' ' || a.firstname AS athlete, pn.result AS seconds, pn.wind,
       pn.timingcode AS code
  FROM participations pn
  JOIN heats h ON h.id = pn.heat
  JOIN rounds r ON r.id = h.round
  JOIN events e ON e.id = r.event
  JOIN participants pt ON pt.participation = pn.id AND pt.seqno = 1
  JOIN competitors c ON c.id = pt.competitor
  JOIN athletes a ON a.id = c.athlete
 WHERE pn.result IS NOT NULL
 ORDER BY heat, pn.result = 0, pn.result;
SELECT type, data FROM whatishappening ORDER BY id;
SQL
if [[ -s "$work/results-journal.txt" ]]; then
    step "Results the bridge could not store in full (its journal)"
    cat "$work/results-journal.txt"
fi
exit "${status:-0}"
