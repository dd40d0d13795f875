#!/usr/bin/env bash
# Builds a small meet network out of network namespaces of its own (nothing reaches the machine's
# own networks) and runs a command on its timing host:
#
#   timing host T --veth-- server A, 10.203.1.0/24: a discovery responder "Stadium North" that
#                                                   answers after a delay; no database
#                 --veth-- server B, 10.203.2.0/24: PostgreSQL with the demo meet on 10.203.2.2
#                                                   and a responder "Stadium South"
#
# T's default route leads to A, so its broadcasts to 255.255.255.255 leave through A unless the
# relay repeats them. The command gets HYTEK_TEST_SERVER_A, HYTEK_TEST_SERVER_B and
# HYTEK_TEST_PG_ENV (the connection file of B's database, whose host is B's address).
#
#   server-networks.sh BIN_DIR COMMAND [ARGUMENT...]
#
# BIN_DIR holds kavelin-discovery-responder. Exits with 77 where namespaces cannot be made.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 BIN_DIR COMMAND [ARGUMENT...]" >&2; exit 2; }
bin_dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
pg_cluster="$here/../support/pg-cluster.sh"
# shellcheck source=tests/support/netns.sh
source "$here/../support/netns.sh"
netns_init hyd-

if ! netns_available; then
    echo "server-networks: cannot create network namespaces here (needs root)" >&2
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [[ -e "$work/pg/cluster-root" ]] && netns_exec b "$pg_cluster" stop "$work/pg" 2>/dev/null
    # Whatever else still runs on the meet network (a relay a bridge started, say) ends with it.
    netns_cleanup
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

id=$$
for role in t a b; do netns_add "$role"; done
netns_link t "hyat$id" 10.203.1.1/24 a "hyas$id" 10.203.1.2/24 broadcast
netns_link t "hybt$id" 10.203.2.1/24 b "hybs$id" 10.203.2.2/24 broadcast
netns_exec t ip route add default via 10.203.1.2

HYTEK_PG_LISTEN=10.203.2.2 netns_exec b "$pg_cluster" start "$work/pg" >/dev/null 2>&1 ||
    { echo "server-networks: the database on server B did not start" >&2; exit 1; }
sed -i 's/^HYTEK_TEST_PG_HOST=.*/HYTEK_TEST_PG_HOST=10.203.2.2/' "$work/pg/connection.env"
# shellcheck disable=SC1091
source "$work/pg/connection.env"

printf '%s\n' "$HYTEK_TEST_PG_PASSWORD" >"$work/password"
chmod 600 "$work/password"
netns_exec a "$bin_dir/kavelin-discovery-responder" --name "Stadium North" \
    --user nobody --password-file "$work/password" --delay-ms "${HYTEK_TEST_SLOW_MS:-800}" \
    2>"$work/responder-a.log" &
pids+=($!)
netns_exec b "$bin_dir/kavelin-discovery-responder" --name "Stadium South" \
    --user "$HYTEK_TEST_PG_USER" --password-file "$work/password" \
    --database-port "$HYTEK_TEST_PG_PORT" 2>"$work/responder-b.log" &
pids+=($!)
netns_wait_for_line "$work/responder-a.log" listening 10 "the responder on server A"
netns_wait_for_line "$work/responder-b.log" listening 10 "the responder on server B"

status=0
netns_exec t env HYTEK_TEST_SERVER_A=10.203.1.2 HYTEK_TEST_SERVER_B=10.203.2.2 \
    HYTEK_TEST_PG_ENV="$work/pg/connection.env" "$@" || status=$?
exit "$status"
