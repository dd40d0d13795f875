#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, but only those that
# are missing, so a second run costs nothing and never touches the network.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libcpp-httplib-dev libpq-dev libsystemd-dev
    postgresql-15 postgresql-client-15
    socat ser2net nftables iproute2 util-linux procps dpkg-dev libcap2-bin
    mingw-w64 clang clang-format libclang-rt-14-dev
    fonts-dejavu-core xvfb xauth ccache
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
