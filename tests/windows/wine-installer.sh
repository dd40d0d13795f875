#!/usr/bin/env bash
# The installer and the bridge's ending under Wine, in a network namespace of the test's own with
# an X server of its own (the hidden window that hears the session's end needs a display):
#   - the session's end (wineboot --end-session) waits until the bridge's ending handlers say it
#     has stopped (bridge/app/systemwatch_win.cpp in a small program of the test's own);
#   - install /S /SERVICE /AUTOSTART: the files, shortcuts for all users, the start at log-in, the
#     firewall rules and the service's commands (netsh.exe and sc.exe are stand-ins of the test's
#     own that log what they were given: Wine's netsh does nothing);
#   - install again over a running bridge and a running Ferrowave service: the bridge is closed
#     and has stopped cleanly, the service is stopped and waited for, settings and journal stay;
#   - uninstall: the files, shortcuts, rules and service go; settings and journal stay;
#   - the SHA-256 sums file beside the zip and the installer.
#
#   wine-installer.sh WINDOWS_PACKAGE_DIR
#
# The installer is the *-setup.exe beside the package folder, as scripts/windows-package.sh lays
# them out. Ends with "N passed, N failed"; exit status 0 only when nothing failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${HYTEK_IN_NETNS:-} ]]; then
    HYTEK_IN_NETNS=1 exec "$here/tests/support/in-netns.sh" "$0" "$@"
fi
pkg=$(cd "$1" && pwd)
compiler=x86_64-w64-mingw32-g++-posix
# shellcheck source=wine-support.sh
source "$here/tests/windows/wine-support.sh"
wine_support_init wine-installer
# Waits until the command succeeds, at most the given tenths of a second.
wait_until() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
has_line() { [[ -f $1 ]] && grep -qF -- "$2" "$1"; }

setup=$(find "$pkg/.." -maxdepth 1 -name '*-setup.exe' | head -n 1)
[[ -n $setup ]] || {
    say "no installer beside $pkg"
    exit 1
}

# The sums file beside the downloads holds the zip's and the installer's SHA-256.
sums=$(find "$pkg/.." -maxdepth 1 -name '*-SHA256SUMS.txt' | head -n 1)
if [[ -n $sums ]] && (cd "$(dirname "$sums")" && sha256sum --quiet -c "$(basename "$sums")") &&
    [[ $(grep -c -e '-setup\.exe$' -e '\.zip$' "$sums") == 2 ]]; then
    pass "the SHA-256 sums of the zip and the installer beside them"
else
    fail "no SHA-256 sums file, or a sum that does not match, beside $pkg"
fi

display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
export DISPLAY=$display
wineboot -i >/dev/null 2>&1 || true

build_flags=(-std=c++17 -O2 -Wall -Wextra -Werror -static -I"$here/bridge" -DUNICODE -D_UNICODE)
"$compiler" "${build_flags[@]}" -municode "$here/tests/windows/command-standin.cpp" \
    -o "$work/command-standin.exe"
"$compiler" "${build_flags[@]}" "$here/tests/windows/ending-standin.cpp" \
    "$here/bridge/app/systemwatch_win.cpp" "$here/bridge/app/systemevents.cpp" \
    -o "$work/ending-standin.exe"
system32="$WINEPREFIX/drive_c/windows/system32"
cp "$work/command-standin.exe" "$system32/netsh.exe"
cp "$work/command-standin.exe" "$system32/sc.exe"
commands="$work/commands.log"
export HYTEK_STANDIN_LOG
HYTEK_STANDIN_LOG=$(winpath "$commands")
# The installer runs with the stand-ins; Wine's own sc.exe still runs for the test's commands.
installer_overrides="mscoree,mshtml=;sc.exe,netsh.exe=n"
install() { WINEDLLOVERRIDES=$installer_overrides wine "$@" >/dev/null 2>&1; }

# --- the session's end waits for the bridge to stop
ending_log="$work/ending.log"
wine "$work/ending-standin.exe" "$(winpath "$ending_log")" 700 >/dev/null 2>&1 &
pids+=("$!")
if wait_until 300 has_line "$ending_log" ready; then
    wineboot --end-session >/dev/null 2>&1 || true
    wait_until 100 has_line "$ending_log" stopped || true
    # EndingEvent::SessionEnd is 6.
    if [[ $(tr -d "\r" <"$ending_log") == $'ready\nasked to end 6\nstopped' ]]; then
        pass "the session's end: the handler asked the bridge to end and waited until it stopped"
    else
        fail "the session's end: $(tr '\n' '|' <"$ending_log")"
    fi
else
    fail "the ending handlers' window never came up"
fi

# --- install
target="$work/installed"
appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData"
startmenu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
startup="$appdata/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp"
if install "$setup" /S /SERVICE /AUTOSTART "/D=$(winpath "$target")" &&
    [[ -f $target/hytekbridge.exe && -f $target/echoferry.exe && -f $target/uninstall.exe ]]; then
    pass "install /S: the programs installed"
else
    fail "install /S: nothing installed"
fi
if [[ -f "$startmenu/Kavelin/hytekbridge.lnk" && -f "$startmenu/Kavelin/Uninstall hytekbridge.lnk" ]]; then
    pass "install: Start-menu shortcuts for all users"
else
    fail "install: no Start-menu shortcuts for all users"
fi
[[ -f "$startup/hytekbridge.lnk" ]] && pass "install /AUTOSTART: hytekbridge starts at log-in" ||
    fail "install /AUTOSTART: no shortcut in the Startup folder"
wintarget=$(winpath "$target")
expected=(
    "NETSH advfirewall firewall delete rule name=\"hytekbridge\""
    "NETSH advfirewall firewall add rule name=\"hytekbridge\" dir=in action=allow program=\"$wintarget\\hytekbridge.exe\" enable=yes profile=any"
    "NETSH advfirewall firewall add rule name=\"echoferry (Ferrowave)\" dir=in action=allow program=\"$wintarget\\echoferry.exe\" enable=yes profile=any"
    "SC create Ferrowave binPath= \"\\\"$wintarget\\echoferry.exe\\\"\" type= own start= auto"
    "SC failure Ferrowave reset= 86400 actions= restart/5000/restart/5000/restart/60000"
    "SC failureflag Ferrowave 1"
    "SC start Ferrowave"
)
missing=0
for line in "${expected[@]}"; do
    if ! tr -d '\r' <"$commands" | grep -qF -- "$line"; then
        say "not run: $line"
        missing=1
    fi
done
((missing == 0)) && pass "install: firewall rules for every profile, the service with restart on failure" ||
    fail "install: commands missing (ran: $(tr -d '\r' <"$commands" | tr '\n' '|'))"

# --- install again over a running bridge and a running relay service
# The service for real, through Wine's own service manager (the installer's sc.exe is a stand-in).
wine sc create Ferrowave binPath= "\"$wintarget\\echoferry.exe\"" type= own >/dev/null 2>&1 || true
wine sc start Ferrowave >/dev/null 2>&1 || true
service_ran=no
wait_until 600 pgrep -f 'echoferry\.exe' >/dev/null && service_ran=yes
settings="$appdata/Roaming/Kavelin/hytekbridge.ini"
journal="$appdata/Local/Kavelin/hytekbridge/results-journal.txt"
mkdir -p "$(dirname "$settings")" "$(dirname "$journal")"
printf '[line]\nretry_pause=0.5\n' >"$settings"
printf '2025-06-14T10:23:45.120+02:00 RFL #00c0ffee-1 kept\n> 1,020,1,Dubois\n\n' >"$journal"
kept=$(cat "$settings" "$journal" | sha256sum)

bridge_log="$work/bridge.log"
if [[ -n ${HYTEK_WINE_BRIDGE_STANDIN:-} ]]; then
    # A package whose hytekbridge.exe is the ending stand-in (the installer checked before the
    # Windows Qt is built).
    wine "$target/hytekbridge.exe" "$(winpath "$bridge_log")" 500 >/dev/null 2>&1 &
    bridge_pid=$!
    ready() { has_line "$bridge_log" ready; }
    closed() { has_line "$bridge_log" "asked to end 8" && has_line "$bridge_log" stopped; }
else
    wine "$target/hytekbridge.exe" --headless --no-discovery --listen 127.0.0.1:4011 \
        >/dev/null 2>"$bridge_log" &
    bridge_pid=$!
    ready() { (exec 3<>/dev/tcp/127.0.0.1/4011) 2>/dev/null; }
    closed() {
        has_line "$bridge_log" "stopping the bridge: asked to close" &&
            has_line "$bridge_log" "the bridge has stopped"
    }
fi
pids+=("$bridge_pid")
if wait_until 600 ready; then
    : >"$commands"
    install "$setup" /S "/D=$wintarget" || true
    bridge_ended=no
    wait_until 100 bash -c "! kill -0 $bridge_pid 2>/dev/null" && bridge_ended=yes
    if [[ $bridge_ended == yes ]] && closed; then
        pass "install over a running bridge: the bridge was closed and stopped cleanly"
    else
        fail "install over a running bridge: ended $bridge_ended, its log: $(tail -n 5 "$bridge_log" | tr '\n' '|')"
    fi
else
    fail "the bridge never came up: $(tail -n 5 "$bridge_log" | tr '\n' '|')"
    install "$setup" /S "/D=$wintarget" || true
fi
if [[ $service_ran == yes ]]; then
    if ! pgrep -f 'echoferry\.exe' >/dev/null; then
        pass "install over a running Ferrowave service: the service stopped"
    else
        fail "install over a running Ferrowave service: echoferry still runs"
    fi
else
    say "skipped: Wine's service manager did not run echoferry as a service"
fi
if tr -d '\r' <"$commands" | grep -qF "SC failureflag Ferrowave 1" &&
    [[ -f "$startup/hytekbridge.lnk" && -f $target/hytekbridge.exe ]]; then
    pass "upgrade in place: the service and the start at log-in kept"
else
    fail "upgrade in place: the service or the start at log-in lost"
fi
[[ $(cat "$settings" "$journal" | sha256sum) == "$kept" ]] &&
    pass "upgrade in place: settings and journal untouched" ||
    fail "upgrade in place: settings or journal changed"

# --- uninstall
: >"$commands"
install "$target/uninstall.exe" /S || true
# The uninstaller copies itself elsewhere and goes on from there.
wait_until 200 bash -c "[[ ! -e '$target/hytekbridge.exe' ]]" || true
if [[ -z $(find "$target" -type f 2>/dev/null) && ! -e "$startmenu/Kavelin" && ! -e "$startup/hytekbridge.lnk" ]]; then
    pass "uninstall: the files and shortcuts removed"
else
    fail "uninstall: left $(find "$target" "$startmenu/Kavelin" "$startup/hytekbridge.lnk" 2>/dev/null | head -n 5 | tr '\n' ' ')"
fi
wait_until 100 bash -c "tr -d '\r' <'$commands' | grep -qF 'SC delete Ferrowave'" || true
if tr -d '\r' <"$commands" | grep -qF 'NETSH advfirewall firewall delete rule name="hytekbridge"' &&
    tr -d '\r' <"$commands" | grep -qF 'NETSH advfirewall firewall delete rule name="echoferry (Ferrowave)"' &&
    tr -d '\r' <"$commands" | grep -qF 'SC delete Ferrowave'; then
    pass "uninstall: firewall rules and the service removed"
else
    fail "uninstall: ran $(tr -d '\r' <"$commands" | tr '\n' '|')"
fi
[[ $(cat "$settings" "$journal" | sha256sum) == "$kept" ]] &&
    pass "uninstall: settings and journal stay" || fail "uninstall: settings or journal gone"

wine_summary
