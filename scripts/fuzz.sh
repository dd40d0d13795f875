#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/, replays the inputs of earlier
# findings (fuzz/regressions/<target>/), then fuzzes each target for a bounded time on a copy of
# its seed corpus, so that the committed corpus never grows. Fails on any crash, sanitizer report,
# leak, timeout or out-of-memory, and keeps the inputs that caused them in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]     seconds per target; default $FUZZ_SECONDS, else 60
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

seconds=${1:-${FUZZ_SECONDS:-60}}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "fuzz.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

"$here/scripts/install-deps.sh"

build_dir="$here/build-fuzz"
cmake -S "$here" -B "$build_dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHYTEK_FUZZ=ON -DHYTEK_BUILD_TESTS=OFF -DHYTEK_WERROR=ON >/dev/null
cmake --build "$build_dir" --target fuzzers --parallel "$(nproc)"

# Target and the longest input worth trying: a serial stream past the 64 KiB packet cap, a UDP
# payload, a results body as large as a packet, a result file far larger than a heat's, a journal
# of a few hundred entries, a raw IPv4 packet past the 65535-byte limit.
targets=(
    "framing 70000"
    "discovery 65507"
    "results 65536"
    "lif 262144"
    "journal 65536"
    "relay 65600"
)

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# The whole process may use 2 GiB; no single allocation may pass 64 MiB, which no input of these
# sizes needs unless something grows with the input. A run of 10 s on one input is a hang.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=10 -detect_leaks=1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build_dir/findings"
rm -rf "$findings"
mkdir -p "$findings"

failed=()
for entry in "${targets[@]}"; do
    read -r name max_len <<<"$entry"
    fuzzer="$build_dir/fuzz/fuzz_$name"
    log="$work/$name.log"

    regressions=("$here/fuzz/regressions/$name"/*)
    if [[ -e "${regressions[0]}" ]]; then
        echo "fuzz.sh: $name: replaying ${#regressions[@]} earlier findings"
        if ! "$fuzzer" "${limits[@]}" "${regressions[@]}" >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            failed+=("$name (a regression input fails again)")
            continue
        fi
    fi

    echo "fuzz.sh: $name: fuzzing for ${seconds}s"
    cp -r "$here/fuzz/corpus/$name" "$work/corpus-$name"
    if "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work/corpus-$name" \
        >"$log" 2>&1; then
        grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
            "$log" | sed "s/^/fuzz.sh: $name: /"
    else
        tail -n 60 "$log" >&2
        failed+=("$name")
    fi
done

if ((${#failed[@]} > 0)); then
    echo "fuzz.sh: failed: ${failed[*]}; inputs kept in $findings" >&2
    exit 1
fi
echo "fuzz.sh: all targets ran clean"
