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

if ! ip netns add "hyprobe-$$" 2>/dev/null; then
    echo "server-networks: cannot create network namespaces here (needs root)" >&2
    exit 77
fi
ip netns del "hyprobe-$$"

id=$$
ns_t="hyd-$id-t" ns_a="hyd-$id-a" ns_b="hyd-$id-b"
work=$(mktemp -d)
pids=()
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [[ -e "$work/pg/cluster-root" ]] && ip netns exec "$ns_b" "$pg_cluster" stop "$work/pg" 2>/dev/null
    # Whatever else still runs on the meet network (a relay a bridge started, say) ends with it.
    for ns in "$ns_t" "$ns_a" "$ns_b"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    done
    wait 2>/dev/null
    for ns in "$ns_t" "$ns_a" "$ns_b"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

for ns in "$ns_t" "$ns_a" "$ns_b"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
# Interface names must be unique on the machine until they move into their namespaces.
link() { # link NS_OTHER NET SUFFIX
    local other=$1 net=$2 suffix=$3
    ip link add "hy${suffix}t$id" type veth peer name "hy${suffix}s$id"
    ip link set "hy${suffix}t$id" netns "$ns_t"
    ip link set "hy${suffix}s$id" netns "$other"
    ip -n "$ns_t" addr add "10.203.$net.1/24" broadcast "10.203.$net.255" dev "hy${suffix}t$id"
    ip -n "$other" addr add "10.203.$net.2/24" broadcast "10.203.$net.255" dev "hy${suffix}s$id"
    ip -n "$ns_t" link set "hy${suffix}t$id" up
    ip -n "$other" link set "hy${suffix}s$id" up
}
link "$ns_a" 1 a
link "$ns_b" 2 b
ip -n "$ns_t" route add default via 10.203.1.2

HYTEK_PG_LISTEN=10.203.2.2 ip netns exec "$ns_b" "$pg_cluster" start "$work/pg" >/dev/null 2>&1 ||
    { echo "server-networks: the database on server B did not start" >&2; exit 1; }
sed -i 's/^HYTEK_TEST_PG_HOST=.*/HYTEK_TEST_PG_HOST=10.203.2.2/' "$work/pg/connection.env"
# shellcheck disable=SC1091
source "$work/pg/connection.env"

printf '%s\n' "$HYTEK_TEST_PG_PASSWORD" >"$work/password"
chmod 600 "$work/password"
ip netns exec "$ns_a" "$bin_dir/kavelin-discovery-responder" --name "Stadium North" \
    --user nobody --password-file "$work/password" --delay-ms "${HYTEK_TEST_SLOW_MS:-800}" \
    2>"$work/responder-a.log" &
pids+=($!)
ip netns exec "$ns_b" "$bin_dir/kavelin-discovery-responder" --name "Stadium South" \
    --user "$HYTEK_TEST_PG_USER" --password-file "$work/password" \
    --database-port "$HYTEK_TEST_PG_PORT" 2>"$work/responder-b.log" &
pids+=($!)
for log in "$work/responder-a.log" "$work/responder-b.log"; do
    for _ in $(seq 100); do grep -q listening "$log" 2>/dev/null && break; sleep 0.05; done
done

status=0
ip netns exec "$ns_t" env HYTEK_TEST_SERVER_A=10.203.1.2 HYTEK_TEST_SERVER_B=10.203.2.2 \
    HYTEK_TEST_PG_ENV="$work/pg/connection.env" "$@" || status=$?
exit "$status"
