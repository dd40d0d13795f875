#!/usr/bin/env bash
# Installs what is missing, builds, and runs the bridge on a demo meet: a PostgreSQL cluster with
# the demo meet and the bridge on a pseudo-terminal, both inside a network namespace of their own
# (nothing leaves this machine). The script then plays the timing software's side of the line and
# prints each reply as an operator would read it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [[ -z "${HYTEK_DEMO_IN_NETNS:-}" ]]; then
    "$here/scripts/install-deps.sh"
    "$here/scripts/build.sh" >/dev/null
    export HYTEK_DEMO_IN_NETNS=1
    exec "$here/tests/support/in-netns.sh" "$0" "$@"
fi

build_dir="$here/build"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$here/tests/support/pg-cluster.sh" stop "$work/pg" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Starting the meet server's database with the demo meet ..."
"$here/tests/support/pg-cluster.sh" start "$work/pg" 2>/dev/null
# shellcheck disable=SC1091
source "$work/pg/connection.env"

# Two linked pseudo-terminals: the bridge's end and the timing computer's end of the cable.
socat PTY,link="$work/bridge-end",raw,echo=0 PTY,link="$work/timing-end",raw,echo=0 &
pids+=($!)
for _ in $(seq 50); do [[ -e "$work/timing-end" ]] && break; sleep 0.1; done

[[ -n "${DISPLAY:-}" ]] || export QT_QPA_PLATFORM=offscreen
HYTEKBRIDGE_CONFIG="$work/none.ini" HYTEK_DB_USER=$HYTEK_TEST_PG_USER \
    HYTEK_DB_PASSWORD=$HYTEK_TEST_PG_PASSWORD HYTEK_DB_NAME=$HYTEK_TEST_PG_DATABASE \
    "$build_dir/bin/hytekbridge" --port "$(readlink -f "$work/bridge-end")" \
    --database "127.0.0.1:$HYTEK_TEST_PG_PORT" --competition 2 2>"$work/bridge.log" &
pids+=($!)

exec 3<>"$work/timing-end"
show() {
    sed -e 's/\x01/<SOH>/g; s/\x02/<STX>/g; s/\x03/<ETX>/g; s/\x04/<EOT>/g' -e 's/\r/<CR>\n         /g' |
        iconv -f latin1 -t utf-8
}
send() { printf '\001%s\002%s\004' "$1" "$2" >&3; }
ask() {
    local code=$1 body=${2:-} reply
    send "$code" "$body"
    printf '%-4s %-10s -> ' "$code" "$body"
    # One reply, up to its EOT.
    reply=$(timeout 3 perl -e '$/ = "\x04"; my $r = <STDIN>; print $r if defined $r' <&3 || true)
    if [[ -n "$reply" ]]; then
        printf '%s\n' "$reply" | show
    else
        echo "(no reply)"
    fi
}

# Wait until the bridge answers on the line.
for _ in $(seq 50); do
    send WHM ""
    timeout 0.3 perl -e '$/ = "\x04"; exit(defined(<STDIN>) ? 0 : 1)' <&3 && break
done

echo
echo "The timing software asks, the bridge answers:"
ask WHM
ask HFL
ask SFM
ask SLM "4,1,1,0,1"
ask SLM "1,1,1,0,1"
ask SLM "99,1,1,0,1"
send NXE "7,1,2"
echo "NXE  7,1,2      -> (no reply; recorded in the meet database)"
ask WHM

echo
echo "Notices the bridge wrote to the meet database:"
sleep 0.3
PGPASSWORD=$HYTEK_TEST_PG_PASSWORD psql -h 127.0.0.1 -p "$HYTEK_TEST_PG_PORT" \
    -U "$HYTEK_TEST_PG_USER" "$HYTEK_TEST_PG_DATABASE" -c 'SELECT type, data FROM whatishappening'

if [[ -n "${DISPLAY:-}" ]]; then
    echo "The bridge's window is open; press Enter to stop it."
    read -r
fi
