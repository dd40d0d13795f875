#!/usr/bin/env bash
# The Windows port layer under Wine, with COM5 mapped to a pseudo-terminal, in a network namespace
# of the test's own with its own database cluster:
#   - the headless Windows bridge on COM5 answers the demo's meet traffic, and an RFL of 40 lines,
#     byte for byte as the Linux bridge does on its pseudo-terminal (the schedule's reply runs to
#     several hundred bytes), and stores the same rows, each once;
#   - two requests written in one write are answered once each;
#   - the far end closed: the line is down in the log and in the status, and the port is not
#     reported open while it is gone; a new pseudo-terminal in its place: opened again, answering;
#   - the Windows hytek-linecheck on COM5 plays the timing side against the Linux bridge on the
#     other end of the pair, so the port layer meets a peer that is not itself.
#
#   wine-comport.sh LINUX_BIN_DIR WINDOWS_PACKAGE_DIR
#
# Ends with "N passed, N failed"; exit status 0 only when nothing failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${HYTEK_IN_NETNS:-} ]]; then
    HYTEK_IN_NETNS=1 exec "$here/tests/support/in-netns.sh" "$0" "$@"
fi
bin=$(cd "$1" && pwd)
pkg=$(cd "$2" && pwd)
# shellcheck source=wine-support.sh
source "$here/tests/windows/wine-support.sh"
wine_support_init wine-comport

printf '[line]\nretry_pause=0.1\nretry_pause_max=0.2\n' >"$work/line.ini"
say "making a Wine prefix"
wineboot -i >/dev/null 2>&1 || true
# COM5 leads to a symbolic link of the test's own, so that a new pseudo-terminal can take the old
# one's place while the bridge runs (Wine reads its port map only when it starts).
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$work/com5" /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
map_com5() { ln -sfn "$(readlink -f "$work/$1")" "$work/com5"; }

# The meet traffic and a results table of 40 lines, each line a time of its own, so that a line
# stored twice shows as a row too many.
cp "$here/scripts/demo/meet-traffic.txt" "$work/traffic.txt"
{
    echo "RFL <<END"
    echo "11,1,1,5000m Men,,AUTO,11:00:00"
    for i in $(seq 40); do
        printf '%d,%03d,%d,Runner%d,Test,AC Maasvallei,14:%02d.%02d\n' "$i" $((100 + i)) \
            $(((i - 1) % 12 + 1)) "$i" $((10 + i)) "$i"
    done
    echo "END"
} >>"$work/traffic.txt"
expected_summary="18 requests, 16 answered, 0 failed"
meet_args=(--headless --no-discovery --competition 2)
rows() {
    meet_sql "SELECT fn, participation, seconds, wind, source, sequence, timingcode, flags, heat,
                     laneorder, initialorder, notice_type, notice_data
                FROM function_call_log ORDER BY id" >"$work/rows-$1.txt"
}
play() { # PORT_FILE NAME: the traffic from the Linux line checker
    "$bin/hytek-linecheck" --port "$work/$1" --raw --timeout 5000 --script "$work/traffic.txt" \
        >"$work/line-$2.txt" 2>&1 || true
}
linux_bridge() { # NAME PORT_FILE
    start_bridge "$1" env QT_QPA_PLATFORM=offscreen HYTEKBRIDGE_CONFIG="$work/line.ini" \
        "$bin/hytekbridge" "${meet_args[@]}" --port "$work/$2" \
        --database "127.0.0.1:$HYTEK_TEST_PG_PORT" --results-journal "$work/journal-$1.txt"
    wait_for_log "$work/$1.log" "opened $work/$2" 30 || {
        fail "the Linux bridge did not open its port"
        cat "$work/$1.log" >&2
    }
}

# --- the reference: the Linux bridge on a pseudo-terminal
start_meet
pty_pair linux
linux_bridge linux linux-a
play linux-b linux
[[ $(tail -n 1 "$work/line-linux.txt") == "$expected_summary" ]] ||
    fail "the Linux bridge: $(tail -n 1 "$work/line-linux.txt")"
rows linux
stop_bridge "$bridge_pid"
kill "$pair_pid" 2>/dev/null || true
stop_meet

# --- the Windows bridge on COM5
start_meet
pty_pair first
map_com5 first-a
status=http://127.0.0.1:8089/status.json
line_open() { curl -s --max-time 5 "$status" | jq -r '.line.open'; }
start=$SECONDS
start_bridge windows wine "$pkg/hytekbridge.exe" "${meet_args[@]}" --port COM5 \
    --status-listen 127.0.0.1:8089 --database "127.0.0.1:$HYTEK_TEST_PG_PORT" \
    --results-journal "$(winpath "$work/journal-windows.txt")"
if wait_for_log "$work/windows.log" "opened COM5 at 9600 baud, 8N1" 90; then
    say "COM5 opened $((SECONDS - start)) s after the bridge's start"
    play first-b windows
    summary=$(tail -n 1 "$work/line-windows.txt")
    if [[ $summary == "$expected_summary" ]]; then
        pass "COM5: every request of the meet traffic answered"
    else
        fail "COM5: $summary"
    fi
    if diff <(without_clock "$work/line-linux.txt") <(without_clock "$work/line-windows.txt") \
        >"$work/diff.txt"; then
        pass "COM5: the replies are byte for byte the Linux bridge's, the long ones whole"
    else
        fail "COM5: the replies differ from the Linux bridge's"
        head -n 40 "$work/diff.txt" >&2
    fi
    rows windows
    if [[ $(grep -c '^photofinishresult|' "$work/rows-windows.txt") -eq 53 ]] &&
        diff "$work/rows-linux.txt" "$work/rows-windows.txt" >&2 &&
        [[ ! -s "$work/journal-windows.txt" ]]; then
        pass "COM5: the RFLs of 8 and 40 lines stored once each, rows as the Linux bridge's"
    else
        fail "COM5: the stored rows are not the Linux bridge's ($(grep -c '^photofinishresult|' \
            "$work/rows-windows.txt") results)"
    fi

    # Two requests in one write, as a timing computer's buffered port can send them.
    python3 - "$work/first-b" >"$work/two.txt" <<'PY'
import os, select, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
os.write(fd, b"\x01WHM\x02\x04\x01SLM\x021,1,1,0,1\x04")
got, end = b"", time.time() + 4
while time.time() < end:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        got += os.read(fd, 65536)
codes = [packet[:3].decode("latin-1") for packet in got.split(b"\x01")[1:]]
print(" ".join(codes))
PY
    if [[ $(cat "$work/two.txt") == "WHR SLR" ]]; then
        pass "COM5: two requests in one write answered once each"
    else
        fail "COM5: two requests in one write answered as '$(cat "$work/two.txt")'"
    fi

    # The far end goes away: down, and not reported open while it is gone.
    [[ $(line_open) == true ]] || fail "COM5: the status does not show the line open"
    kill "$pair_pid"
    wait "$pair_pid" 2>/dev/null || true
    if wait_for_log "$work/windows.log" "lost the line on COM5" 10 &&
        [[ $(line_open) == false ]]; then
        pass "COM5 closed at the far end: the line down in the log and the status"
    else
        fail "COM5 closed at the far end: not reported"
        tail -n 20 "$work/windows.log" >&2
    fi
    sleep 5 # two reopening attempts
    if [[ $(grep -c "opened COM5" "$work/windows.log") -eq 1 ]] &&
        ! grep -q "the line is back" "$work/windows.log"; then
        pass "COM5 gone: never reported open while it is gone"
    else
        fail "COM5 gone: reported open"
        tail -n 20 "$work/windows.log" >&2
    fi
    pty_pair second
    map_com5 second-a
    if wait_for_log "$work/windows.log" "the line is back: opened COM5" 15 &&
        "$bin/hytek-linecheck" --port "$work/second-b" --quiet --timeout 5000 WHM \
            >"$work/back.txt" 2>&1 && [[ $(line_open) == true ]]; then
        pass "a new pseudo-terminal on COM5: opened again and answering"
    else
        fail "a new pseudo-terminal on COM5: $(tail -n 1 "$work/back.txt" 2>/dev/null)"
        tail -n 20 "$work/windows.log" >&2
    fi
else
    fail "COM5 was never opened"
    cat "$work/windows.log" >&2
fi
stop_bridge "$bridge_pid"
stop_meet

# --- the Windows line checker on COM5 against the Linux bridge on the pair's other end
start_meet
pty_pair cross
linux_bridge crossbridge cross-a
map_com5 cross-b
wine "$pkg/hytek-linecheck.exe" --port COM5 --raw --timeout 5000 \
    --script "$(winpath "$work/traffic.txt")" 2>&1 | tr -d '\r' >"$work/line-wincheck.txt" || true
summary=$(tail -n 1 "$work/line-wincheck.txt")
if [[ $summary == "$expected_summary" ]] &&
    diff <(without_clock "$work/line-linux.txt") <(without_clock "$work/line-wincheck.txt") \
        >"$work/diff.txt"; then
    pass "the Windows line checker on COM5 against the Linux bridge: every reply as expected"
else
    fail "the Windows line checker on COM5 against the Linux bridge: $summary"
    head -n 40 "$work/diff.txt" >&2
fi
stop_bridge "$bridge_pid"
stop_meet

wine_summary
