#!/usr/bin/env bash
# Runs the fault benchmark (bench/faultbench.cpp) on the real hytekbridge program: the meet
# database on a server in one network namespace, the bridge in another, joined by a veth pair
# with addresses from the benchmarking range 198.18.0.0/15; nothing leaves the namespaces made
# here. Prints the start-up times under each fault beside their target and the last round's
# figures (bench/last-round.txt), then the table of answer times under each fault.
#
#   bench/fault-run.sh [--short] [--record FILE] [--build DIR | --bridge P --faultbench P]
#
# --short starts the bridge once per fault instead of three times (what CTest runs). --record
# appends this run's figures to FILE, as bench/last-round.txt keeps them.
#
# For the fault of a host name that does not resolve, the bridge's namespace gets a hosts file
# and a resolv.conf of its own (/etc/netns/NAMESPACE/, which ip netns exec mounts over /etc's):
# the name resolves only while that hosts file names it, and a name server is looked for only
# on the namespace's own loopback, so no query leaves it.
# Needs root (namespaces, nftables) and PostgreSQL 15; exit status 77 when either is missing.
# The server and the namespaces are removed at the end, also on interrupt.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pg_cluster=$source_dir/tests/support/pg-cluster.sh
# shellcheck source=../tests/support/netns.sh
source "$source_dir/tests/support/netns.sh"
readonly skip_status=77
readonly db_address=198.18.0.5 line_address=198.18.0.6 prefix=30

say() { echo "fault-run: $*" >&2; }
usage() {
    sed -n '/^#   bench/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

bridge="" faultbench="" short=0 record=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --short) short=1 ;;
    --record) record=$(realpath -m "${2:?}"); shift ;;
    --build) bridge=${2:?}/bin/hytekbridge faultbench=$2/bench/faultbench; shift ;;
    --bridge) bridge=${2:?}; shift ;;
    --faultbench) faultbench=${2:?}; shift ;;
    *) usage ;;
    esac
    shift
done
for program in "$bridge" "$faultbench"; do
    [[ -n "$program" && -x "$program" ]] || { say "missing program '$program'"; usage; }
done

netns_init hf
if [[ $(id -u) -ne 0 ]] || ! netns_available || ! command -v nft >/dev/null; then
    say "network namespaces and nftables need root, iproute2 and nftables; skipped"
    exit "$skip_status"
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/hytek-faults.XXXXXXXX")
netns_etc=/etc/netns/$(netns_name line)
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    # The cluster's stop also wakes a server that an interrupted run left stopped.
    [[ -e "$state/pg/cluster-root" ]] && {
        netns_exec db "$pg_cluster" stop "$state/pg" >/dev/null 2>&1 || true
    }
    netns_cleanup
    rm -rf -- "$netns_etc"
    rmdir /etc/netns 2>/dev/null || true
    rm -rf -- "$state"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

netns_add db
netns_add line
# Before anything runs in the namespace: ip netns exec mounts these when it enters it.
mkdir -p "$netns_etc"
printf '127.0.0.1 localhost\n' >"$netns_etc/hosts"
printf 'nameserver 127.0.0.1\n' >"$netns_etc/resolv.conf"
netns_link db hfd "$db_address/$prefix" line hfl "$line_address/$prefix"

pg_status=0
HYTEK_PG_LISTEN=$db_address netns_exec db "$pg_cluster" start "$state/pg" || pg_status=$?
if [[ $pg_status -eq $skip_status ]]; then
    say "PostgreSQL is not installed; skipped"
    exit "$skip_status"
elif [[ $pg_status -ne 0 ]]; then
    exit "$pg_status"
fi
port=$( (set +u; source "$state/pg/connection.env"; printf '%s' "$HYTEK_TEST_PG_PORT") )

echo "== The bridge under database faults =="
echo "   bridge in namespace $(netns_name line) ($line_address), server in $(netns_name db)" \
    "($db_address:$port); $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
netns_exec line env TMPDIR="$state" "$faultbench" --bridge "$bridge" \
    --env "$state/pg/connection.env" --database "$db_address:$port" \
    --db-netns "$(netns_name db)" --db-if hfd \
    --db-host-name meetdb.hytek-bench.test --hosts-file "$netns_etc/hosts" \
    --startup-runs "$([[ $short -eq 1 ]] && echo 1 || echo 3)" \
    --last-round "$source_dir/bench/last-round.txt" ${record:+--record "$record"}
