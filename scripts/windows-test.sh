#!/usr/bin/env bash
# Builds the Windows package (scripts/windows-package.sh) and runs the Windows programs under
# Wine against the real database (tests/windows/wine-bridge.sh, and tests/windows/wine-comport.sh
# for the COM port), beside the Linux build that provides the timing side (hytek-linecheck) and
# the reference replies. Screenshots go to
# build-windows/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"
missing=()
for p in wine wine64 xvfb xauth imagemagick unzip socat jq curl; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == "install ok installed" ]] ||
        missing+=("$p")
done
if ((${#missing[@]})); then
    echo "windows-test: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

package=$("$here/scripts/windows-package.sh" | tail -n 1)
linux_build=$("$here/scripts/build.sh" | tail -n 1)
status=0
"$here/tests/windows/wine-bridge.sh" "$linux_build/bin" "$package" \
    "$here/build-windows/screenshots" || status=1
"$here/tests/windows/wine-comport.sh" "$linux_build/bin" "$package" || status=1
exit "$status"
