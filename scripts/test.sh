#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. With --sanitize the same tests run on a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"
"$here/scripts/install-test-browser.sh"
"$here/scripts/check-format.sh"

mode=()
labels=()
if [[ "${1:-}" == "--sanitize" ]]; then
    mode=(--sanitize)
    # Benchmarks measure the optimised build; under the sanitizers they only take time.
    labels=(-LE bench)
fi
build_dir=$("$here/scripts/build.sh" "${mode[@]}" | tail -n 1)

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/support/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j "$(nproc)" "${labels[@]}"
