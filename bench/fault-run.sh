#!/usr/bin/env bash
# Runs the fault benchmark (bench/faultbench.cpp) on the real hytekbridge program: the meet
# database on a server in one network namespace, the bridge in another, joined by a veth pair
# with addresses from the benchmarking range 198.18.0.0/15; nothing leaves the namespaces made
# here. Prints the table of answer times under each fault.
#
#   bench/fault-run.sh [--build DIR | --bridge P --faultbench P]
#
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

bridge="" faultbench=""
while [[ $# -gt 0 ]]; do
    case "$1" in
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
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    # The cluster's stop also wakes a server that an interrupted run left stopped.
    [[ -e "$state/pg/cluster-root" ]] && {
        netns_exec db "$pg_cluster" stop "$state/pg" >/dev/null 2>&1 || true
    }
    netns_cleanup
    rm -rf -- "$state"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

netns_add db
netns_add line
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
    --db-netns "$(netns_name db)" --db-if hfd
