#!/usr/bin/env bash
# Builds the .deb (release build in build-package/), installs it with dpkg, checks that the
# installed programs run, and removes it again. Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"

build_dir="$here/build-package"
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHYTEK_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" >/dev/null
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build_dir"/hytekbridge_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Depends/p'

# Installed, the programs must start: versions, the relay's usage line, its capability.
dpkg -i "$deb" >/dev/null
trap 'dpkg -r hytekbridge >/dev/null' EXIT
/usr/bin/hytekbridge --version
/usr/bin/kavelin-discovery-responder --help >/dev/null
[[ ! -x /usr/bin/hytek-linecheck ]] || /usr/bin/hytek-linecheck --version
set +e
usage=$(/usr/bin/echoferry 2>&1)
status=$?
set -e
echo "echoferry: $usage (exit $status)"
[[ $status -eq 1 && "$usage" == usage:* ]] || { echo "echoferry's usage line is wrong" >&2; exit 1; }
getcap /usr/bin/echoferry | grep -q cap_net_raw || { echo "echoferry lacks CAP_NET_RAW" >&2; exit 1; }
for unit in Ferrowave.service hytekbridge-headless.service; do
    [[ -f /usr/lib/systemd/system/$unit || -f /lib/systemd/system/$unit ]] ||
        { echo "missing unit $unit" >&2; exit 1; }
done
echo "package installs and runs"
