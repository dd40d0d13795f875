#!/usr/bin/env bash
# Throwaway PostgreSQL 15 cluster holding the demo meet, for the tests and for trying the bridge.
#
#   pg-cluster.sh start DIR   start a fresh cluster (replacing one that DIR still records),
#                             load db/schema.sql and db/demo-meet.sql, write DIR/connection.env
#   pg-cluster.sh stop DIR    stop the cluster that DIR records and remove its files
#   pg-cluster.sh standby PRIMARY_DIR DIR
#                             start a streaming standby of the cluster that PRIMARY_DIR records
#                             (pg_basebackup -R over the primary's socket), on a port of its own,
#                             and write DIR/connection.env for it; 'stop DIR' removes it
#
# The cluster lives in a temporary folder of its own (mktemp under /tmp, or under TMPDIR when not
# run as root). Run as root, initdb and the server run as the postgres system user, which owns
# the folder (they refuse to run as root). It listens on 127.0.0.1 only, on a free port chosen at
# start, with its unix socket inside the temporary folder. Connections over TCP need the role's password (scram-sha-256); the socket accepts only
# the cluster's owner and root, and is used for the administrative steps.
#
# DIR/connection.env, written only once everything is loaded, holds shell KEY=VALUE lines:
#   HYTEK_TEST_PG_HOST, HYTEK_TEST_PG_PORT, HYTEK_TEST_PG_DATABASE, HYTEK_TEST_PG_USER,
#   HYTEK_TEST_PG_PASSWORD, HYTEK_TEST_PG_DATA (the data directory), HYTEK_TEST_PG_SOCKET_DIR
#   and HYTEK_TEST_PG_BINDIR.
# DIR/cluster-root records the temporary folder from the moment it exists, so that stop can clean
# up after a start that failed half-way.
#
# Environment (all optional):
#   HYTEK_PG_BINDIR    PostgreSQL programs (default /usr/lib/postgresql/15/bin)
#   HYTEK_PG_LISTEN    one more address to listen on besides 127.0.0.1 (see above)
#   HYTEK_PG_DATABASE, HYTEK_PG_USER, HYTEK_PG_PASSWORD
#                      database, role and password to create; the defaults kavelin, test and plum
#                      are the bridge's own defaults, so the bridge connects without settings.
#
# Exit status: 0 on success, 77 when PostgreSQL is not installed (the tests count that as
# skipped), another non-zero status on any other failure.
set -euo pipefail

readonly bindir=${HYTEK_PG_BINDIR:-/usr/lib/postgresql/15/bin}
readonly database=${HYTEK_PG_DATABASE:-kavelin}
readonly user=${HYTEK_PG_USER:-test}
readonly password=${HYTEK_PG_PASSWORD:-plum}
# HYTEK_PG_LISTEN: one more address to listen on, for a server that a bridge in another network
# namespace reaches over a veth link (clients on that address's subnet may then log in too).
readonly extra_listen=${HYTEK_PG_LISTEN:-}
listen_addresses=127.0.0.1${extra_listen:+,$extra_listen}
readonly listen_addresses
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly source_dir
readonly skip_status=77

say() { echo "pg-cluster: $*" >&2; }
die() { say "$*"; exit 1; }

usage() {
    echo "usage: $(basename "$0") start|stop DIR, or standby PRIMARY_DIR DIR" >&2
    exit 2
}

# Runs a command as the owner of the cluster, from inside the cluster's folder (postgres cannot
# always read the caller's working directory).
as_owner() {
    local dir=$1
    shift
    if [[ $(id -u) -eq 0 ]]; then
        (cd "$dir" && runuser -u postgres -- "$@")
    else
        (cd "$dir" && "$@")
    fi
}

# A TCP port on 127.0.0.1 that nothing listens on now. postgres may still lose the race for it;
# start_server then tries another one.
pick_port() {
    local port tries
    for ((tries = 0; tries < 50; tries++)); do
        port=$((20000 + RANDOM % 40000))
        if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

sql_literal() { printf "'%s'" "${1//\'/\'\'}"; }
sql_ident() { printf '"%s"' "${1//\"/\"\"}"; }

stop_cluster() {
    local dir=$1 root=""
    [[ -f "$dir/cluster-root" ]] && root=$(<"$dir/cluster-root")
    rm -f "$dir/connection.env"
    if [[ -n "$root" ]]; then
        # Only ever remove a folder that this script created.
        case "$root" in
        */hytek-pg.*) ;;
        *) die "refusing to remove '$root' recorded in $dir/cluster-root" ;;
        esac
        if [[ -f "$root/data/postmaster.pid" ]]; then
            # The postmaster this cluster recorded; the id may be stale, so only a process that
            # runs this cluster's data directory is signalled.
            local pid
            pid=$(head -n 1 "$root/data/postmaster.pid" 2>/dev/null || true)
            local ours=0
            if [[ "$pid" =~ ^[0-9]+$ ]] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "$root/data"; then
                ours=1
                # A test that froze the server (SIGSTOP) and was interrupted: it must wake to stop.
                pkill -CONT -P "$pid" 2>/dev/null || true
                kill -CONT "$pid" 2>/dev/null || true
            fi
            if ! as_owner "$root" "$bindir/pg_ctl" -D "$root/data" -m fast -w -t 60 stop >/dev/null; then
                # pg_ctl could not stop it: end the postmaster by its id.
                if [[ $ours -eq 1 ]]; then
                    say "pg_ctl stop failed; sending SIGQUIT to postmaster $pid"
                    kill -QUIT "$pid" 2>/dev/null || true
                    for _ in $(seq 50); do
                        kill -0 "$pid" 2>/dev/null || break
                        sleep 0.1
                    done
                fi
            fi
        fi
        rm -rf -- "$root"
    fi
    rm -f "$dir/cluster-root"
}

# The primary's settings, written whole.
primary_settings() {
    local root=$1 port=$2
    cat >"$root/data/postgresql.auto.conf" <<EOF
# Written by pg-cluster.sh: a throwaway cluster for tests.
listen_addresses = '$listen_addresses'
port = $port
unix_socket_directories = '$root'
unix_socket_permissions = 0700
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 32MB
max_connections = 40
password_encryption = 'scram-sha-256'
logging_collector = off
log_min_messages = warning
lc_messages = 'C'
timezone = 'UTC'
EOF
}

# A standby's own settings, appended: the last setting of a name wins over the primary's that
# pg_basebackup copied above it.
standby_settings() {
    local root=$1 port=$2
    cat >>"$root/data/postgresql.auto.conf" <<EOF
# Written by pg-cluster.sh: the standby's own.
port = $port
unix_socket_directories = '$root'
synchronous_standby_names = ''
hot_standby = on
EOF
}

# Starts the server in ROOT on a free port, with the settings that SETTINGS (a function given the
# root and the port) writes; prints the port. A port taken meanwhile is tried again with another.
start_server() {
    local root=$1 settings=$2 data=$1/data attempt port
    for ((attempt = 1; attempt <= 5; attempt++)); do
        port=$(pick_port) || die "no free TCP port found on 127.0.0.1"
        "$settings" "$root" "$port"
        chown --reference="$data" "$data/postgresql.auto.conf"
        rm -f "$root/server.log"
        if as_owner "$root" "$bindir/pg_ctl" -D "$data" -l "$root/server.log" -w -t 60 start >/dev/null; then
            echo "$port"
            return 0
        fi
        if grep -q 'could not bind\|Address already in use' "$root/server.log" 2>/dev/null; then
            say "port $port was taken meanwhile; trying another"
            continue
        fi
        tail -n 20 "$root/server.log" >&2 || true
        return 1
    done
    return 1
}

# The temporary folder of a new cluster recorded in DIR (replacing one DIR still records), in the
# caller's `root`. From here on any failure ends the script; the exit trap then removes what was
# made.
new_cluster_root() {
    local dir=$1
    mkdir -p "$dir"
    stop_cluster "$dir"
    # As root the folder goes to /tmp, which the postgres user can always reach; TMPDIR may not be.
    local base=${TMPDIR:-/tmp}
    [[ $(id -u) -eq 0 ]] && base=/tmp
    root=$(mktemp -d "$base/hytek-pg.XXXXXXXX")
    echo "$root" >"$dir/cluster-root"
    started_dir=$dir
    trap on_exit EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if [[ $(id -u) -eq 0 ]]; then
        chown postgres: "$root"
    fi
    chmod 0700 "$root"
}

# DIR/connection.env, written in one step once the server is ready: HEADER, then the server's
# address, login and folders (the caller's `root`).
write_connection_env() {
    local dir=$1 header=$2 port=$3 db=$4 role=$5 secret=$6
    local env_tmp="$dir/connection.env.tmp"
    {
        echo "# $header"
        printf 'HYTEK_TEST_PG_HOST=%q\n' 127.0.0.1
        printf 'HYTEK_TEST_PG_PORT=%q\n' "$port"
        printf 'HYTEK_TEST_PG_DATABASE=%q\n' "$db"
        printf 'HYTEK_TEST_PG_USER=%q\n' "$role"
        printf 'HYTEK_TEST_PG_PASSWORD=%q\n' "$secret"
        printf 'HYTEK_TEST_PG_DATA=%q\n' "$root/data"
        printf 'HYTEK_TEST_PG_SOCKET_DIR=%q\n' "$root"
        printf 'HYTEK_TEST_PG_BINDIR=%q\n' "$bindir"
    } >"$env_tmp"
    mv "$env_tmp" "$dir/connection.env"
}

started_dir=""
on_exit() {
    local status=$?
    if [[ -n "$started_dir" ]]; then
        say "start failed; cleaning up"
        stop_cluster "$started_dir" || true
    fi
    exit "$status"
}

start_cluster() {
    local dir=$1
    [[ -x "$bindir/initdb" && -x "$bindir/pg_ctl" && -x "$bindir/psql" ]] || {
        say "PostgreSQL 15 programs not found in $bindir (install postgresql-15, see scripts/install-deps.sh)"
        exit "$skip_status"
    }
    if [[ $(id -u) -eq 0 ]] && ! id postgres >/dev/null 2>&1; then
        say "running as root, but there is no 'postgres' system user to own the cluster"
        exit "$skip_status"
    fi
    for f in schema.sql demo-meet.sql; do
        [[ -r "$source_dir/db/$f" ]] || die "missing $source_dir/db/$f"
    done

    local root
    new_cluster_root "$dir"

    as_owner "$root" "$bindir/initdb" -D "$root/data" -U postgres -E UTF8 --no-locale \
        --auth-local=trust --auth-host=scram-sha-256 --no-instructions >"$root/initdb.log" 2>&1 \
        || { cat "$root/initdb.log" >&2; false; }

    # The socket is reachable only by the owner (and root); TCP needs the password.
    cat >"$root/data/pg_hba.conf" <<'EOF'
# TYPE  DATABASE  USER  ADDRESS       METHOD
local   all       all                 trust
local   replication all               trust
host    all       all   127.0.0.1/32  scram-sha-256
EOF
    [[ -z "$extra_listen" ]] ||
        echo "host    all       all   samenet       scram-sha-256" >>"$root/data/pg_hba.conf"
    chown --reference="$root/data" "$root/data/pg_hba.conf"

    local port
    port=$(start_server "$root" primary_settings) || { say "the server did not start"; false; }

    local admin=("$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$root" -p "$port" -U postgres -d postgres)
    as_owner "$root" "${admin[@]}" >/dev/null <<EOF
CREATE ROLE $(sql_ident "$user") LOGIN PASSWORD $(sql_literal "$password");
CREATE DATABASE $(sql_ident "$database") OWNER $(sql_ident "$user") ENCODING 'UTF8' TEMPLATE template0;
EOF

    # Loaded as the bridge's role over TCP, which proves that the password works.
    PGPASSWORD=$password PGCLIENTENCODING=UTF8 "$bindir/psql" -X -q -v ON_ERROR_STOP=1 \
        -h 127.0.0.1 -p "$port" -U "$user" -d "$database" \
        -f "$source_dir/db/schema.sql" -f "$source_dir/db/demo-meet.sql" >/dev/null

    write_connection_env "$dir" \
        "Throwaway meet database started by tests/support/pg-cluster.sh; removed by 'stop'." \
        "$port" "$database" "$user" "$password"
    started_dir=""
    say "meet database '$database' on 127.0.0.1:$port (data in $root/data)"
}

# A standby of a running cluster: its data copied with pg_basebackup -R (which writes the
# primary_conninfo and standby.signal), then started on a port of its own with its socket in its
# own folder. Settings that the copy brought from the primary and that only a primary may have
# (synchronous_standby_names, which would make a promoted standby wait for a standby of its own)
# are cleared.
start_standby() {
    local primary_dir=$1 dir=$2
    [[ -r "$primary_dir/connection.env" ]] || die "no cluster recorded in $primary_dir"
    # shellcheck disable=SC1091
    source "$primary_dir/connection.env"
    local root
    new_cluster_root "$dir"
    as_owner "$root" "$bindir/pg_basebackup" -h "$HYTEK_TEST_PG_SOCKET_DIR" \
        -p "$HYTEK_TEST_PG_PORT" -U postgres -D "$root/data" -R -X stream -c fast \
        >"$root/basebackup.log" 2>&1 || { cat "$root/basebackup.log" >&2; false; }
    local port
    port=$(start_server "$root" standby_settings) || die "the standby did not start"
    write_connection_env "$dir" \
        "Standby of the meet database in $primary_dir, started by tests/support/pg-cluster.sh." \
        "$port" "$HYTEK_TEST_PG_DATABASE" "$HYTEK_TEST_PG_USER" "$HYTEK_TEST_PG_PASSWORD"
    started_dir=""
    say "standby of '$HYTEK_TEST_PG_DATABASE' on 127.0.0.1:$port (data in $root/data)"
}

case "${1:-}" in
start)
    [[ $# -eq 2 ]] || usage
    start_cluster "$2"
    ;;
stop)
    [[ $# -eq 2 ]] || usage
    stop_cluster "$2"
    ;;
standby)
    [[ $# -eq 3 ]] || usage
    start_standby "$2" "$3"
    ;;
*) usage ;;
esac
