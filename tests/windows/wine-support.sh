# shellcheck shell=bash
# Sourced by the Wine tests: a work folder and a Wine prefix of the test's own, pass/fail counting,
# Windows paths, the test's meet database and bridges started in the background. The sourcing
# script has run itself inside a network namespace of its own (tests/support/in-netns.sh) and set
# `here` to the checkout.
#
#   wine_support_init NAME  the work folder ($work), the prefix, the EXIT trap
#   pass TEXT / fail TEXT   count a case; wine_summary prints "N passed, N failed" and fails if any
#   winpath FILE            FILE as a Windows program sees it (drive Z:)
#   start_meet / stop_meet  a fresh copy of the demo meet in a throwaway cluster
#   start_bridge NAME CMD.. CMD in the background, output in $work/NAME.out and NAME.log; sets
#                           bridge_pid
#   stop_bridge PID         SIGTERM and wait
#   pty_pair NAME           two connected pseudo-terminals, $work/NAME-a and $work/NAME-b; sets
#                           pair_pid (closing both ends is killing it)

pg_cluster="$here/tests/support/pg-cluster.sh"
# shellcheck source=../support/meettraffic.sh
source "$here/tests/support/meettraffic.sh"
pids=()
passed=0
failed=0

wine_support_init() {
    work=$(mktemp -d "/tmp/hytek-$1.XXXXXXXX")
    test_name=$1
    export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
    trap wine_cleanup EXIT
}

wine_cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wineserver -k >/dev/null 2>&1
    wait 2>/dev/null
    [[ -e "$work/pg/cluster-root" ]] && "$pg_cluster" stop "$work/pg" 2>/dev/null
    if [[ -n ${HYTEK_KEEP_WORK:-} ]]; then
        echo "$test_name: kept $work" >&2
    else
        rm -rf "$work"
    fi
}

say() { echo "$test_name: $*"; }
pass() {
    say "ok: $1"
    passed=$((passed + 1))
}
fail() {
    say "FAILED: $1"
    failed=$((failed + 1))
}
wine_summary() {
    echo "$passed passed, $failed failed"
    ((failed == 0))
}
winpath() { echo "Z:${1//\//\\}"; }

start_meet() {
    "$pg_cluster" start "$work/pg" 2>/dev/null || {
        say "no database cluster"
        exit 1
    }
    # shellcheck disable=SC1091
    source "$work/pg/connection.env"
}
stop_meet() { "$pg_cluster" stop "$work/pg" 2>/dev/null; }

start_bridge() {
    local name=$1
    shift
    HYTEKBRIDGE_CONFIG=$(winpath "$work/line.ini") \
        HYTEK_DB_USER=$HYTEK_TEST_PG_USER HYTEK_DB_PASSWORD=$HYTEK_TEST_PG_PASSWORD \
        "$@" >"$work/$name.out" 2>"$work/$name.log" &
    bridge_pid=$!
    pids+=("$bridge_pid")
}
stop_bridge() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

pty_pair() {
    local name=$1
    rm -f "$work/$name-a" "$work/$name-b"
    socat pty,raw,echo=0,link="$work/$name-a" pty,raw,echo=0,link="$work/$name-b" 2>/dev/null &
    pair_pid=$!
    pids+=("$pair_pid")
    for _ in $(seq 100); do
        [[ -e "$work/$name-a" && -e "$work/$name-b" ]] && return 0
        sleep 0.05
    done
    say "socat made no pseudo-terminal pair"
    exit 1
}

# Waits until FILE has a line matching PATTERN, at most SECONDS.
wait_for_log() {
    local file=$1 pattern=$2 end=$((SECONDS + $3))
    while ((SECONDS < end)); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}
