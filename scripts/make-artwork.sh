#!/usr/bin/env bash
# Redraws the dialog's pictures into bridge/shell/resources (they are committed).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$here/build"
cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target make_artwork
QT_QPA_PLATFORM=offscreen "$build_dir/tools/artwork/make_artwork" "$here/bridge/shell/resources"
