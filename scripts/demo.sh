#!/usr/bin/env bash
# Installs what is missing, builds, and starts the bridge on a pseudo-terminal inside a network
# namespace of its own (nothing it sends can leave this machine). It then plays the timing
# software's side for the requests that need no database and prints the replies.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"
build_dir=$("$here/scripts/build.sh" | tail -n 1)

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Two linked pseudo-terminals: the bridge's end and the timing computer's end of the cable.
socat PTY,link="$work/bridge-end",raw,echo=0 PTY,link="$work/timing-end",raw,echo=0 &
pids+=($!)
for _ in $(seq 50); do [[ -e "$work/timing-end" ]] && break; sleep 0.1; done

[[ -n "${DISPLAY:-}" ]] || export QT_QPA_PLATFORM=offscreen
unshare -n "$build_dir/bridge/shell/hytekbridge" --port "$(readlink -f "$work/bridge-end")" \
    2>"$work/bridge.log" &
pids+=($!)

exec 3<>"$work/timing-end"
show() { sed -e 's/\x01/<SOH>/g; s/\x02/<STX>/g; s/\x03/<ETX>/g; s/\x04/<EOT>/g; s/\r/<CR>/g'; }
ask() {
    local code=$1 body=${2:-} reply
    printf '\001%s\002%s\004' "$code" "$body" >&3
    printf '%-4s %-10s -> ' "$code" "$body"
    # One reply, up to its EOT, with the control bytes shown by name.
    reply=$(timeout 3 perl -e '$/ = "\x04"; my $r = <STDIN>; print $r if defined $r' <&3 || true)
    if [[ -n "$reply" ]]; then
        printf '%s\n' "$reply" | show
    else
        echo "(no reply)"
    fi
}

sleep 1
ask WHM
ask HFL
ask SFM
ask SLM "3,1,2,0,1"
echo
echo "What the bridge logged:"
sed 's/^/  /' "$work/bridge.log"
if [[ -n "${DISPLAY:-}" ]]; then
    echo "The bridge's window is open; press Enter to stop it."
    read -r
fi
