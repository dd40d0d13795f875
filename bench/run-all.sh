#!/usr/bin/env bash
# Runs the line benchmark (bench/linebench.cpp) on the real hytekbridge program and prints its
# tables:
#   1. per request code, processing time against the reply's time on a 9600 baud line, on the
#      demo meet and on a generated 1,000-heat meet, with the database on loopback;
#   2. the same over a database link with 10 ms added delay, with the statements and the round
#      trips each request costs;
#   3. start-up time to the first answered request (headless and window), and the peak memory
#      of the headless bridge over a meet's worth of traffic;
#   4. the answers on the generated meet in two sizes, 1,000 and 5,000 heats, side by side
#      (bench/answerbench.cpp);
#   5. resident memory over 10,000 requests on a pseudo-terminal and on a TCP line, and the
#      throughput on the TCP line beside the database's own floor (bench/soakbench.cpp).
# Each figure is printed beside its target, where it has one, and the last round's value, from
# bench/last-round.txt. Tables 1, 3, 4 and 5 come first, on the loopback database; table 2 last.
#
#   bench/run-all.sh [--short] [--record FILE]
#                    [--build DIR | --bridge P --linebench P --delayproxy P
#                     --answerbench P --soakbench P]
#                    [--delay-method auto|netem|proxy|none]
#
# --build DIR takes the programs from a build tree (DIR/bin/hytekbridge, DIR/bench/linebench,
# DIR/bench/delayproxy, DIR/bench/answerbench, DIR/bench/soakbench). --short runs a few
# iterations only (what CTest runs). --record appends this run's figures to FILE, in the form of
# bench/last-round.txt, which is how that file is made at the start of a round.
#
# Everything runs inside network namespaces made here, and nothing leaves them: part 1 and 3
# use one namespace with only its loopback; part 2 a namespace for the database server and one
# for the bridge, joined by a veth pair with addresses from the benchmarking range 198.18.0.0/15.
# The delay is `tc netem` on the server's end of the pair; where the kernel has no netem,
# --delay-method auto (the default) says so and uses bench's delayproxy on the server's side
# instead, which holds each chunk of the server's replies for 10 ms; `none` skips part 2 then.
#
# Needs root (network namespaces) and PostgreSQL 15; exit status 77 when either is missing.
# Servers, the proxy and the namespaces are removed at the end, also on interrupt.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pg_cluster=$source_dir/tests/support/pg-cluster.sh
# shellcheck source=tests/support/netns.sh
source "$source_dir/tests/support/netns.sh"
readonly skip_status=77
readonly delay_ms=10
readonly db_address=198.18.0.1 line_address=198.18.0.2 prefix=30

say() { echo "run-all: $*" >&2; }

usage() {
    sed -n '/^#   bench/,/^# DIR/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

short=0
build=""
bridge="" linebench="" delayproxy="" answerbench="" soakbench=""
record=""
delay_method=auto
while [[ $# -gt 0 ]]; do
    case "$1" in
    --short) short=1 ;;
    --build) build=${2:?}; shift ;;
    --bridge) bridge=${2:?}; shift ;;
    --linebench) linebench=${2:?}; shift ;;
    --delayproxy) delayproxy=${2:?}; shift ;;
    --answerbench) answerbench=${2:?}; shift ;;
    --soakbench) soakbench=${2:?}; shift ;;
    --record) record=$(realpath -m "${2:?}"); shift ;;
    --delay-method) delay_method=${2:?}; shift ;;
    *) usage ;;
    esac
    shift
done
if [[ -n "$build" ]]; then
    bridge=${bridge:-$build/bin/hytekbridge}
    linebench=${linebench:-$build/bench/linebench}
    delayproxy=${delayproxy:-$build/bench/delayproxy}
    answerbench=${answerbench:-$build/bench/answerbench}
    soakbench=${soakbench:-$build/bench/soakbench}
fi
for program in "$bridge" "$linebench" "$delayproxy" "$answerbench" "$soakbench"; do
    [[ -n "$program" && -x "$program" ]] || { say "missing program '$program'"; usage; }
done
case "$delay_method" in auto | netem | proxy | none) ;; *) usage ;; esac

if [[ $short -eq 1 ]]; then
    iterations=3 delayed_iterations=2 startup_runs=1 memory_heats=20
    answer_iterations=2 soak_requests=1200 throughput_requests=2000
else
    iterations=30 delayed_iterations=10 startup_runs=5 memory_heats=60
    answer_iterations=30 soak_requests=10000 throughput_requests=100000
fi
# Every benchmark prints its figures beside the last round's and, with --record, appends them.
figure_options=(--last-round "$source_dir/bench/last-round.txt" ${record:+--record "$record"})

# Namespace and interface names carry this script's process id, so that runs side by side do
# not meet; interface names stay within 15 characters.
netns_init hb
if [[ $(id -u) -ne 0 ]] || ! netns_available; then
    say "network namespaces need root and iproute2; skipped"
    exit "$skip_status"
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/hytek-linebench.XXXXXXXX")
veth_db=${NETNS_TAG}d veth_line=${NETNS_TAG}l
proxy_pid=""
child_pid=""

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    local pid
    for pid in $child_pid $proxy_pid; do
        kill "$pid" 2>/dev/null || true
    done
    if [[ -n "$proxy_pid" ]]; then
        kill "$proxy_pid" 2>/dev/null || true
        wait "$proxy_pid" 2>/dev/null || true
    fi
    for dir in "$state/local" "$state/remote"; do
        [[ -d "$dir" ]] && "$pg_cluster" stop "$dir" >/dev/null 2>&1 || true
    done
    netns_cleanup
    rm -rf -- "$state"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in the background and waits for it, so that an interrupt reaches the traps at
# once instead of after the command has ended; cleanup then ends the command.
run_child() {
    local code=0
    "$@" &
    child_pid=$!
    wait "$child_pid" || code=$?
    child_pid=""
    return "$code"
}

# Reads one value from a connection.env without sourcing it into this shell.
env_value() { (set +u; source "$1"; eval "printf '%s' \"\$$2\""); }

status=0
started=$(date +%s)

echo "== Database on loopback: processing time per request, start-up, peak memory =="
echo "   (one network namespace, PostgreSQL on its 127.0.0.1; $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))"
netns_add local
pg_status=0
run_child netns_exec local "$pg_cluster" start "$state/local" || pg_status=$?
if [[ $pg_status -eq $skip_status ]]; then
    say "PostgreSQL is not installed; skipped"
    exit "$skip_status"
elif [[ $pg_status -ne 0 ]]; then
    exit "$pg_status"
fi
run_child netns_exec local env TMPDIR="$state" "$linebench" --bridge "$bridge" \
    --env "$state/local/connection.env" --iterations "$iterations" --startup-runs "$startup_runs" --memory-heats "$memory_heats" \
    --figures loopback "${figure_options[@]}" ||
    status=1

echo
echo "== The generated meet in two sizes: answers side by side =="
run_child netns_exec local env TMPDIR="$state" "$answerbench" "$state/local/connection.env" \
    --iterations "$answer_iterations" --large "${figure_options[@]}" || status=1

echo
echo "== Memory over a long run, and throughput =="
run_child netns_exec local env TMPDIR="$state" "$soakbench" --bridge "$bridge" \
    --env "$state/local/connection.env" --requests "$soak_requests" \
    --throughput "$throughput_requests" "${figure_options[@]}" || status=1
"$pg_cluster" stop "$state/local" >/dev/null 2>&1 || true

echo
echo "== Database over a link with $delay_ms ms added delay: round trips per request =="
if [[ "$delay_method" == none ]]; then
    echo "   skipped (--delay-method none)"
else
    netns_add db
    netns_add line
    netns_link db "$veth_db" "$db_address/$prefix" line "$veth_line" "$line_address/$prefix"

    HYTEK_PG_LISTEN=$db_address run_child netns_exec db "$pg_cluster" start "$state/remote"
    env_file=$state/remote/connection.env
    port=$(env_value "$env_file" HYTEK_TEST_PG_PORT)
    socket_dir=$(env_value "$env_file" HYTEK_TEST_PG_SOCKET_DIR)
    bindir=$(env_value "$env_file" HYTEK_TEST_PG_BINDIR)
    # Every statement the server receives goes to its log; linebench counts them per request.
    (cd / && netns_exec db runuser -u postgres -- "$bindir/psql" -X -q -h "$socket_dir" \
        -p "$port" -U postgres -d postgres -c "ALTER SYSTEM SET log_statement = 'all'" \
        -c "SELECT pg_reload_conf()" >/dev/null)

    target=""
    if [[ "$delay_method" != proxy ]]; then
        if netns_exec db tc qdisc add dev "$veth_db" root netem delay "${delay_ms}ms" \
            2>"$state/tc.err"; then
            target=$db_address:$port
            echo "   tc netem delay ${delay_ms}ms on $veth_db, the server's end of the veth pair"
        else
            echo "   tc netem is not available here ($(head -n 1 "$state/tc.err"))."
            [[ "$delay_method" == netem ]] && echo "   skipped (--delay-method netem)"
        fi
    fi
    if [[ -z "$target" && "$delay_method" != netem ]]; then
        proxy_port=$((port + 1))
        : >"$state/trips.log"
        netns_exec db "$delayproxy" "$db_address:$proxy_port" "127.0.0.1:$port" \
            "$delay_ms" "$state/trips.log" >"$state/proxy.log" 2>&1 &
        proxy_pid=$!
        if netns_wait_for_line "$state/proxy.log" listening 10 "bench's delayproxy"; then
            target=$db_address:$proxy_port
            echo "   instead: bench's delayproxy in the server's namespace on $target, holding" \
                "each chunk of the server's replies for $delay_ms ms"
        else
            status=1
        fi
    fi
    if [[ -n "$target" ]]; then
        echo "   bridge in namespace $(netns_name line) ($line_address), server in $(netns_name db) ($db_address)."
        echo "   stmts: statements the server logged per request (log_statement = 'all');"
        echo "   trips: round trips the bridge waited for, as the proxy saw them ('trips 1' on"
        echo "   first use, 'trips' per repeated request); 'med/link': median time over one"
        echo "   statement's round trip on this link."
        trip_option=()
        [[ -n "$proxy_pid" ]] && trip_option=(--trip-log "$state/trips.log")
        run_child netns_exec line env TMPDIR="$state" "$linebench" --bridge "$bridge" \
            --env "$env_file" --database "$target" --server-log "$socket_dir/server.log" \
            "${trip_option[@]}" \
            --parts requests --figures delayed "${figure_options[@]}" \
            --iterations "$delayed_iterations" || status=1
    fi
fi

echo
echo "run-all: done in $(($(date +%s) - started)) s"
exit "$status"
