# shellcheck shell=bash
# Network namespaces for the scripts that build a small network of their own
# (scripts/demo.sh, tests/discovery/server-networks.sh, bench/run-all.sh), so that nothing they
# start reaches the machine's own networks. Sourced by bash; needs root and iproute2.
#
#   netns_init PREFIX       this run's tag, NETNS_TAG: PREFIX and the shell's process id, so that
#                           runs side by side do not meet
#   netns_available         whether namespaces can be made here
#   netns_add ROLE          the namespace "$NETNS_TAG-ROLE", its loopback up
#   netns_name ROLE         prints that name
#   netns_exec ROLE CMD...  runs CMD in it
#   netns_link ROLE_A IF_A ADDR_A/PREFIX ROLE_B IF_B ADDR_B/PREFIX [broadcast]
#                           a veth pair between two of them, both ends up and addressed, with
#                           the subnet's broadcast address when "broadcast" is given; the ends are
#                           made inside their namespaces, so IF_A and IF_B need not be unique on
#                           the machine (at most 15 characters)
#   netns_wait_until SECONDS WHAT CMD...
#                           runs CMD every 50 ms until it succeeds; after SECONDS it says what it
#                           waited for and fails
#   netns_wait_for_line FILE PATTERN SECONDS WHAT
#                           waits for a line matching PATTERN (grep) in FILE; on time-out it says
#                           what it waited for, shows the file's last lines and fails
#   netns_cleanup           ends what runs in the namespaces made here and deletes them; safe to
#                           call more than once, and from an EXIT trap under set -e

NETNS_TAG=${NETNS_TAG:-hy$$}
_netns_made=()

netns_init() {
    NETNS_TAG=$1$$
}

netns_available() {
    local probe=$NETNS_TAG-probe
    ip netns add "$probe" 2>/dev/null || return 1
    ip netns del "$probe" 2>/dev/null || true
}

netns_name() {
    printf '%s\n' "$NETNS_TAG-$1"
}

netns_add() {
    local ns=$NETNS_TAG-$1
    ip netns add "$ns"
    _netns_made+=("$ns")
    ip -n "$ns" link set lo up
}

netns_exec() {
    local ns=$NETNS_TAG-$1
    shift
    ip netns exec "$ns" "$@"
}

netns_link() {
    local ns_a=$NETNS_TAG-$1 if_a=$2 addr_a=$3 ns_b=$NETNS_TAG-$4 if_b=$5 addr_b=$6
    local broadcast=()
    [[ ${7:-} == broadcast ]] && broadcast=(broadcast +)
    ip -n "$ns_a" link add "$if_a" type veth peer name "$if_b" netns "$ns_b"
    ip -n "$ns_a" addr add "$addr_a" "${broadcast[@]}" dev "$if_a"
    ip -n "$ns_b" addr add "$addr_b" "${broadcast[@]}" dev "$if_b"
    ip -n "$ns_a" link set "$if_a" up
    ip -n "$ns_b" link set "$if_b" up
}

netns_wait_until() {
    local seconds=$1 what=$2
    shift 2
    local tries=$((seconds * 20))
    until "$@" 2>/dev/null; do
        if ((tries-- <= 0)); then
            echo "netns: gave up after $seconds s waiting for $what" >&2
            return 1
        fi
        sleep 0.05
    done
}

netns_wait_for_line() {
    local file=$1 pattern=$2 seconds=$3 what=$4
    netns_wait_until "$seconds" "$what" grep -q -e "$pattern" "$file" && return 0
    echo "netns: no line matching '$pattern' in $file; its last lines:" >&2
    tail -n 20 "$file" 2>/dev/null | sed 's/^/  | /' >&2
    return 1
}

_netns_running() {
    local ns
    for ns in "${_netns_made[@]}"; do
        [[ -n $(ip netns pids "$ns" 2>/dev/null) ]] && return 0
    done
    return 1
}

netns_cleanup() {
    local ns tries=100
    # Whatever runs in a namespace of this run was started by it (a relay a bridge started too).
    for ns in "${_netns_made[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    done
    while ((tries-- > 0)) && _netns_running; do
        sleep 0.05
    done
    for ns in "${_netns_made[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns del "$ns" 2>/dev/null || true
    done
    _netns_made=()
}
