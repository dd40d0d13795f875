#!/usr/bin/env bash
# The Windows programs under Wine, end to end, in a network namespace of their own with the test's
# own database cluster and X server:
#   - hytekbridge.exe --version and --help, echoferry.exe with a wrong argument;
#   - the headless Windows bridge on a TCP line answers the demo's meet traffic byte for byte as
#     the Linux bridge does, and stores the results (rows checked);
#   - its status page (--status-listen) serves the page, the status with line and database up and
#     the metrics to curl, refuses a resend with a wrong token and takes one with the right token;
#   - with the database server stopped (SIGSTOP) a start-list request gets its failure answer
#     within the request time-out, and a normal answer again once the server runs;
#   - COM ports: one that exists opens at 9600 8N1, one that does not is reported and the bridge
#     keeps running;
#   - the window starts, answers the line and is photographed;
#   - the installer installs exactly the zip's files and its uninstaller removes them.
#
#   wine-bridge.sh LINUX_BIN_DIR WINDOWS_PACKAGE_DIR [SCREENSHOT_DIR]
#
# Ends with "N passed, N failed"; exit status 0 only when nothing failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${HYTEK_IN_NETNS:-} ]]; then
    HYTEK_IN_NETNS=1 exec "$here/tests/support/in-netns.sh" "$0" "$@"
fi
bin=$(cd "$1" && pwd)
pkg=$(cd "$2" && pwd)
shots=${3:-}
# shellcheck source=wine-support.sh
source "$here/tests/windows/wine-support.sh"
wine_support_init wine-bridge

# Waits until the bridge at this address answers a WHM, at most the given seconds.
wait_for_line() {
    local address=$1 seconds=$2 end=$((SECONDS + $2))
    while ((SECONDS < end)); do
        "$bin/hytek-linecheck" --connect "$address" --quiet --timeout 500 WHM >/dev/null 2>&1 &&
            return 0
        sleep 0.3
    done
    return 1
}

page_token=wine-page-token-5d1c
printf '[line]\nretry_pause=0.1\nretry_pause_max=0.2\n[status]\ntoken=%s\n' "$page_token" \
    >"$work/line.ini"

say "making a Wine prefix"
start=$SECONDS
wineboot -i >/dev/null 2>&1 || true
say "Wine prefix ready in $((SECONDS - start)) s"

# --- the command line, printed to the console it was started from
version=$(wine "$pkg/hytekbridge.exe" --version 2>/dev/null | tr -d '\r')
[[ $version == "hytekbridge 201508121" ]] && pass "--version" || fail "--version printed '$version'"
help=$(wine "$pkg/hytekbridge.exe" --help 2>/dev/null | tr -d '\r')
if [[ $help == *--listen* ]]; then
    pass "--help"
else
    fail "--help lists no --listen"
fi
status=0
usage=$(wine "$pkg/echoferry.exe" bogus 2>&1 >/dev/null | tr -d '\r') || status=$?
if [[ $status -eq 1 && $usage == *run* ]]; then
    pass "echoferry.exe with a wrong argument: usage and exit code 1"
else
    fail "echoferry.exe with a wrong argument: exit $status, '$usage'"
fi

# --- every request over TCP: what the Linux bridge answers, byte for byte
meet_args=(--no-discovery --competition 2)
for side in linux windows; do
    start_meet
    if [[ $side == linux ]]; then
        start_bridge "$side" env QT_QPA_PLATFORM=offscreen \
            HYTEKBRIDGE_CONFIG="$work/line.ini" "$bin/hytekbridge" --headless \
            --listen 127.0.0.1:4001 "${meet_args[@]}" \
            --database "127.0.0.1:$HYTEK_TEST_PG_PORT" --results-journal "$work/journal-$side.txt"
    else
        start=$SECONDS
        start_bridge "$side" wine "$pkg/hytekbridge.exe" --headless --listen 127.0.0.1:4001 \
            --status-listen 127.0.0.1:8088 \
            "${meet_args[@]}" --database "127.0.0.1:$HYTEK_TEST_PG_PORT" \
            --results-journal "$(winpath "$work/journal-$side.txt")"
    fi
    if ! wait_for_line 127.0.0.1:4001 60; then
        fail "$side bridge: the line never answered"
        cat "$work/$side.log" >&2
        stop_bridge "$bridge_pid"
        stop_meet
        continue
    fi
    [[ $side == windows ]] && say "the Windows bridge answered $((SECONDS - start)) s after its start"
    "$bin/hytek-linecheck" --connect 127.0.0.1:4001 --raw --timeout 5000 \
        --script "$here/scripts/demo/meet-traffic.txt" >"$work/line-$side.txt" || true
    summary=$(tail -n 1 "$work/line-$side.txt")
    if [[ $summary == "17 requests, 15 answered, 0 failed" ]]; then
        pass "$side bridge: every request of the meet traffic answered"
    else
        fail "$side bridge: $summary"
    fi
    if [[ $(meet_sql "SELECT count(*) FROM function_call_log WHERE fn = 'photofinishresult'") == 13 &&
        $(meet_sql "SELECT count(*) FROM function_call_log WHERE fn = 'participations'") == 8 &&
        ! -s "$work/journal-$side.txt" ]]; then
        pass "$side bridge: the results stored once each, nothing journalled"
    else
        fail "$side bridge: results not stored as sent"
    fi

    if [[ $side == windows ]]; then
        if diff <(without_clock "$work/line-linux.txt") <(without_clock "$work/line-windows.txt") \
            >"$work/diff.txt"; then
            pass "the Windows bridge's replies are byte for byte the Linux bridge's"
        else
            fail "the Windows bridge's replies differ from the Linux bridge's"
            head -n 40 "$work/diff.txt" >&2
        fi

        # The status page of the Windows program, asked by curl in this namespace.
        page=http://127.0.0.1:8088
        ask() { curl -s --max-time 5 -o "$work/page.out" -w '%{http_code}' "$@" || true; }
        if [[ $(ask "$page/") == 200 ]] && grep -q 'id="resend-form"' "$work/page.out"; then
            pass "status page: the page with its resend form"
        else
            fail "status page: no page"
            cat "$work/windows.log" >&2
        fi
        # A TCP line is open while the timing side is connected: one stays connected meanwhile.
        exec {timing}<>/dev/tcp/127.0.0.1/4001
        for _ in $(seq 40); do
            [[ $(ask "$page/status.json") == 200 ]] &&
                [[ $(jq -r '[.line.open, .database.state] | join(" ")' "$work/page.out") == "true linked" ]] &&
                break
            sleep 0.25
        done
        if [[ $(jq -r '[.line.open, .database.state] | join(" ")' "$work/page.out") == "true linked" ]]; then
            pass "status page: /status.json with the line open and the database linked"
        else
            fail "status page: /status.json $(head -c 400 "$work/page.out")"
        fi
        if [[ $(ask "$page/metrics") == 200 ]] && grep -q '^hytekbridge_line_up 1$' "$work/page.out" &&
            grep -q '^hytekbridge_database_up 1$' "$work/page.out" &&
            grep -q '^hytekbridge_requests_answered_total{code="' "$work/page.out"; then
            pass "status page: /metrics"
        else
            fail "status page: /metrics"
            grep '^hytekbridge_' "$work/page.out" >&2
        fi
        exec {timing}>&-
        resend=(-X POST -H 'Content-Type: application/json' --data '{}' "$page/journal/resend")
        if [[ $(ask -H "Authorization: Bearer wrong-$page_token" "${resend[@]}") == 401 ]]; then
            pass "status page: a resend with a wrong token refused"
        else
            fail "status page: a resend with a wrong token not refused"
        fi
        resent=no
        if [[ $(ask -H "Authorization: Bearer $page_token" "${resend[@]}") == 202 ]]; then
            for _ in $(seq 20); do
                ask "$page/journal.json" >/dev/null
                [[ -n $(jq -r '.lastResend // empty' "$work/page.out") ]] && resent=yes && break
                sleep 0.5
            done
        fi
        [[ $resent == yes ]] && pass "status page: a resend with the token, its outcome in /journal.json" ||
            fail "status page: a resend with the token: $(cat "$work/page.out")"

        # A hung server: the failure answer within the request time-out (3 s), then a normal
        # answer once it runs again.
        postmaster=$(head -n 1 "$HYTEK_TEST_PG_DATA/postmaster.pid")
        server=("$postmaster" $(pgrep -P "$postmaster" || true))
        kill -STOP "${server[@]}"
        "$bin/hytek-linecheck" --connect 127.0.0.1:4001 --raw --timeout 5000 \
            SLM 1,1,1,0,1 >"$work/hung.txt" 2>&1 || true
        kill -CONT "${server[@]}"
        if grep -q "SLR" "$work/hung.txt" && grep -q "NOK" "$work/hung.txt"; then
            pass "server stopped: the start list's failure answer within the time-out"
        else
            fail "server stopped: no failure answer"
            cat "$work/hung.txt" >&2
        fi
        back=no
        for _ in $(seq 40); do
            if "$bin/hytek-linecheck" --connect 127.0.0.1:4001 --raw --timeout 4000 \
                SLM 1,1,1,0,1 >"$work/back.txt" 2>&1 &&
                grep -q "ok        SLR" "$work/back.txt" && ! grep -q "NOK" "$work/back.txt"; then
                back=yes
                break
            fi
            sleep 0.5
        done
        [[ $back == yes ]] && pass "server running again: the start list answered" ||
            fail "server running again: the start list still not answered"
    fi
    stop_bridge "$bridge_pid"
    stop_meet
done

# --- COM ports. Wine names the machine's first serial device COM1; a port that is not there is
# reported and the bridge goes on running.
start_meet
if [[ -e /dev/ttyS0 ]]; then
    start_bridge com1 wine "$pkg/hytekbridge.exe" --headless --no-discovery --port COM1 \
        --database "127.0.0.1:$HYTEK_TEST_PG_PORT"
    for _ in $(seq 60); do grep -q "COM1" "$work/com1.log" && break; sleep 0.5; done
    if grep -q "opened COM1 at 9600 baud, 8N1" "$work/com1.log"; then
        pass "COM1 opened at 9600 8N1"
    else
        fail "COM1 not opened"
        cat "$work/com1.log" >&2
    fi
    stop_bridge "$bridge_pid"
else
    say "skipped: COM1 (this machine has no /dev/ttyS0 for Wine to map)"
fi
start_bridge com9 wine "$pkg/hytekbridge.exe" --headless --no-discovery --port COM9 \
    --database "127.0.0.1:$HYTEK_TEST_PG_PORT"
for _ in $(seq 60); do grep -q "COM9" "$work/com9.log" && break; sleep 0.5; done
sleep 1
if grep -q "cannot open COM9" "$work/com9.log" && kill -0 "$bridge_pid" 2>/dev/null; then
    pass "a COM port that does not exist: reported, the bridge keeps running"
else
    fail "a COM port that does not exist"
    cat "$work/com9.log" >&2
fi
stop_bridge "$bridge_pid"

# --- the window under an X server of the test's own
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
sleep 1
start_bridge window env DISPLAY="$display" wine "$pkg/hytekbridge.exe" --listen 127.0.0.1:4002 \
    "${meet_args[@]}" --database "127.0.0.1:$HYTEK_TEST_PG_PORT"
if wait_for_line 127.0.0.1:4002 90; then
    pass "the window program answers the line"
    sleep 3
    if [[ -n $shots ]]; then
        mkdir -p "$shots"
        if DISPLAY=$display import -window root "$shots/windows-window.png" 2>/dev/null &&
            [[ $(identify -format '%k' "$shots/windows-window.png") -gt 50 ]]; then
            pass "a screenshot of the window ($shots/windows-window.png)"
        else
            fail "no screenshot of the window"
        fi
    fi
else
    fail "the window program never answered the line"
    cat "$work/window.log" >&2
fi
stop_bridge "$bridge_pid"
stop_meet
wineserver -k 2>/dev/null || true

# --- the installer: the zip's files, no more and no fewer; the uninstaller removes them
setup=$(find "$pkg/.." -maxdepth 1 -name '*-setup.exe' | head -n 1)
zip=$(find "$pkg/.." -maxdepth 1 -name '*.zip' | head -n 1)
target="$work/installed"
if wine "$setup" /S "/D=$(winpath "$target")" >/dev/null 2>&1 && [[ -f "$target/hytekbridge.exe" ]]; then
    (cd "$target" && find . -type f ! -name uninstall.exe | sed 's#^\./##' | sort) >"$work/installed.txt"
    unzip -Z1 "$zip" | grep -v '/$' | sed 's#^[^/]*/##' | sort >"$work/zipped.txt"
    if diff "$work/zipped.txt" "$work/installed.txt" >&2; then
        pass "the installer installs the zip's files"
    else
        fail "the installer's files differ from the zip's"
    fi
    wine "$target/uninstall.exe" /S >/dev/null 2>&1 || true
    for _ in $(seq 40); do [[ -e "$target/hytekbridge.exe" ]] || break; sleep 0.5; done
    if [[ ! -e "$target/hytekbridge.exe" && -z $(find "$target" -type f 2>/dev/null) ]]; then
        pass "the uninstaller removes what was installed"
    else
        fail "the uninstaller left files behind"
    fi
else
    fail "the installer did not install"
fi

wine_summary
