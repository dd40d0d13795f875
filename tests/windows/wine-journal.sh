#!/usr/bin/env bash
# Two Windows processes append to one results journal at the same moment, under Wine, through the
# journal's own append (bridge/journal/recordappend_win.cpp): every record must be in the file
# whole, once, and no record may split or overwrite another.
#
#   wine-journal.sh [RECORDS_PER_WRITER]
#
# Ends with "N passed, N failed"; exit status 0 only when nothing failed. Exits 77 when Wine or
# mingw-w64 is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-300}
compiler=x86_64-w64-mingw32-g++-posix
for tool in wine wineserver "$compiler"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done
# shellcheck source=wine-support.sh
source "$here/tests/windows/wine-support.sh"
wine_support_init wine-journal

"$compiler" -std=c++17 -O2 -Wall -Wextra -Werror -static -I"$here/bridge" -DUNICODE -D_UNICODE \
    -DWIN32_LEAN_AND_MEAN "$here/tests/windows/journal-append.cpp" \
    "$here/bridge/journal/recordappend_win.cpp" -o "$work/journal-append.exe"
wineboot -i >/dev/null 2>&1 || true

# Checks the journal: the records of each writer, each whole and once, in the writer's order.
check_journal() {
    awk -v want="$count" '
        function bad(why) { print "line " NR ": " why; broken = 1; exit 1 }
        state == 0 && /^$/ { next }
        state == 0 {
            if ($1 != "begin" || NF != 4) bad("a record does not begin here: " substr($0, 1, 60))
            tag = $2; n = $3; lines = $4; i = 0; state = 1
            if (n != next_n[tag] + 0) bad(tag " record " n " out of order")
            next
        }
        state == 1 && i < lines {
            if ($1 != ">" || $2 != tag || $3 != n || $4 != i) bad("record " tag " " n " broken")
            i++; next
        }
        state == 1 {
            if ($0 != "end " tag " " n) bad("record " tag " " n " does not end whole")
            state = 2; next
        }
        state == 2 {
            if ($0 != "") bad("no empty line after record " tag " " n)
            next_n[tag] = n + 1; records++; state = 0; next
        }
        END {
            if (broken) exit 1
            if (state != 0) { print "the last record is cut"; exit 1 }
            for (t in next_n) if (next_n[t] != want) { print t " wrote " next_n[t] " records"; exit 1 }
            if (records != 2 * want) { print records " records"; exit 1 }
        }' "$1"
}

journal="$work/data/results-journal.txt"
mkdir -p "$work/data"
for tag in A B; do
    wine "$work/journal-append.exe" "$(winpath "$journal")" "$tag" "$count" \
        "$(winpath "$work/ready-$tag")" "$(winpath "$work/start")" >"$work/$tag.out" 2>&1 &
    pids+=("$!")
done
for _ in $(seq 600); do
    [[ -e $work/ready-A && -e $work/ready-B ]] && break
    sleep 0.1
done
if [[ -e $work/ready-A && -e $work/ready-B ]]; then
    touch "$work/start"
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    pids=()
    if ((status == 0)); then
        pass "two writers appended $count records each"
    else
        fail "a writer failed: $(cat "$work/A.out" "$work/B.out")"
    fi
    # Both writers were writing at once: their records are mixed in the file.
    switches=$(grep -o '^begin [AB]' "$journal" | uniq | wc -l)
    if ((switches > 2)); then
        pass "the writers' records interleave ($switches runs): they wrote at the same moment"
    else
        fail "the writers did not overlap ($switches runs of records)"
    fi
    if why=$(check_journal "$journal"); then
        pass "every record whole and once, $((2 * count)) records, $(stat -c %s "$journal") bytes"
    else
        fail "the journal is broken: $why"
    fi
else
    fail "the writers never started"
fi

wine_summary
