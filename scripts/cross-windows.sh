#!/usr/bin/env bash
# Builds echoferry.exe for Windows with mingw-w64 into the given directory (default
# build-windows/). Exits 77 when the mingw-w64 compiler is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$here/build-windows"}
compiler=x86_64-w64-mingw32-g++

if ! command -v "$compiler" >/dev/null; then
    echo "SKIP: $compiler is not installed" >&2
    exit 77
fi

# The relay alone, as its own small project: no Qt and nothing of the bridge is needed.
cmake -S "$here/relay/windows" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DHYTEK_WERROR=ON >/dev/null
cmake --build "$build_dir" --parallel 2

exe=$(find "$build_dir" -name echoferry.exe -type f | head -n 1)
if [[ -z "$exe" ]]; then
    echo "echoferry.exe was not built" >&2
    exit 1
fi
# A Windows executable starts with the "MZ" signature.
if [[ "$(head -c 2 "$exe")" != "MZ" ]]; then
    echo "$exe is not a Windows executable" >&2
    exit 1
fi
echo "$exe"
