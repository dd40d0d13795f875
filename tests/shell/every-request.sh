#!/usr/bin/env bash
# End to end, every request code of the protocol: hytek-linecheck plays FinishLynx through the
# demo's meet traffic (scripts/demo/meet-traffic.txt) against the real bridge, with its window
# (offscreen) and headless, each over the serial line (a pseudo-terminal pair), over TCP with the
# bridge listening and over TCP with the bridge connecting, each time on a fresh demo meet. What
# the timing side reads over TCP must be byte for byte what it read over the serial line (the
# schedule facts' clock aside). Runs inside a network namespace of its own
# (tests/support/in-netns.sh) with its own database cluster.
#
#   every-request.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
pg_cluster="$here/tests/support/pg-cluster.sh"
# shellcheck source=../support/meettraffic.sh
source "$here/tests/support/meettraffic.sh"
work=$(mktemp -d)
pids=()
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [[ -e "$work/pg/cluster-root" ]] && "$pg_cluster" stop "$work/pg" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "every-request: $*" >&2; exit 1; }


# Short pauses between the connecting bridge's attempts: it finds the timing side within a
# fraction of a second after each of hytek-linecheck's runs.
printf '[line]\nretry_pause=0.1\nretry_pause_max=0.2\n' >"$work/line.ini"
tcp=127.0.0.1:4001

for ui in window headless; do
  for way in serial listen connect; do
    mode="$ui over $way"
    run="$ui-$way"
    "$pg_cluster" start "$work/pg" 2>/dev/null || fail "no database cluster"
    # shellcheck disable=SC1091
    source "$work/pg/connection.env"

    line_args=()
    check_args=()
    socat_pid=
    case $way in
    serial)
        rm -f "$work/bridge-line" "$work/timing-line"
        socat PTY,link="$work/bridge-line",raw,echo=0 PTY,link="$work/timing-line",raw,echo=0 &
        socat_pid=$!
        pids+=("$socat_pid")
        for _ in $(seq 100); do [[ -e "$work/timing-line" ]] && break; sleep 0.05; done
        line_args=(--port "$(readlink -f "$work/bridge-line")")
        check_args=(--port "$(readlink -f "$work/timing-line")")
        ;;
    listen)
        line_args=(--listen "$tcp")
        check_args=(--connect "$tcp")
        ;;
    connect)
        line_args=(--connect "$tcp")
        check_args=(--listen "$tcp")
        ;;
    esac

    extra=()
    [[ $ui == headless ]] && extra=(--headless)
    QT_QPA_PLATFORM=offscreen HYTEKBRIDGE_CONFIG="$work/line.ini" \
        HYTEK_DB_USER=$HYTEK_TEST_PG_USER HYTEK_DB_PASSWORD=$HYTEK_TEST_PG_PASSWORD \
        "$bin/hytekbridge" "${extra[@]}" --no-discovery "${line_args[@]}" \
        --database "127.0.0.1:$HYTEK_TEST_PG_PORT" --competition 2 \
        --results-journal "$work/journal-$run.txt" 2>"$work/bridge-$run.log" &
    bridge_pid=$!
    pids+=("$bridge_pid")

    for _ in $(seq 50); do
        "$bin/hytek-linecheck" "${check_args[@]}" --quiet --timeout 200 WHM >/dev/null 2>&1 && break
    done
    if ! "$bin/hytek-linecheck" "${check_args[@]}" --raw --timeout 5000 \
        --script "$here/scripts/demo/meet-traffic.txt" >"$work/line-$run.txt"; then
        cat "$work/line-$run.txt" "$work/bridge-$run.log" >&2
        fail "$mode: a request went unanswered or was answered wrongly"
    fi
    if [[ $way != serial ]] &&
        ! diff <(without_clock "$work/line-$ui-serial.txt") <(without_clock "$work/line-$run.txt") \
            >&2; then
        fail "$mode: the timing side read other bytes than over the serial line"
    fi
    summary=$(tail -n 1 "$work/line-$run.txt")
    [[ $summary == "17 requests, 15 answered, 0 failed" ]] || fail "$mode: $summary"
    for code in WHR HMM SFR SCR SRP SLR IDR IRP AMB ROK RER; do
        grep -q "ok        $code" "$work/line-$run.txt" || fail "$mode: no good $code reply"
    done

    # What the results requests stored: the eight women of the 100m (RFL, with lanes) and the
    # five hurdlers (REM), and a notice per heat and next event.
    [[ $(meet_sql "SELECT count(*) FROM function_call_log WHERE fn = 'photofinishresult'") == 13 ]] ||
        fail "$mode: results not stored once each"
    [[ $(meet_sql "SELECT count(*) FROM function_call_log WHERE fn = 'participations'") == 8 ]] ||
        fail "$mode: lanes of the RFL heat not stored"
    [[ $(meet_sql "SELECT count(*) FROM whatishappening") == 4 ]] || fail "$mode: notices missing"
    [[ ! -s "$work/journal-$run.txt" ]] || fail "$mode: results went to the journal"

    kill -TERM "$bridge_pid"
    status=0
    wait "$bridge_pid" || status=$?
    [[ $status -eq 0 ]] || fail "$mode: exit code $status on SIGTERM"
    if [[ -n $socat_pid ]]; then
        kill "$socat_pid" 2>/dev/null
        wait "$socat_pid" 2>/dev/null || true
    fi
    "$pg_cluster" stop "$work/pg" 2>/dev/null
    echo "every-request: $mode: $summary, results stored, exit code 0 on SIGTERM"
  done
done
