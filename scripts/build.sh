#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

build_dir="$here/build"
extra=()
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir="$here/build-sanitize"
    extra+=(-DHYTEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    shift
fi

# A compiler cache makes a second checkout's or a second build's compile cheap; paths below the
# checkout are hashed relative to it.
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
    extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DHYTEK_WERROR=ON "${extra[@]}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
echo "$build_dir"
