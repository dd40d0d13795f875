#!/usr/bin/env bash
# Runs the answer benchmark against a throwaway PostgreSQL cluster of its own (listening on
# 127.0.0.1 only), then stops the cluster again.
#
#   bench/run.sh ANSWERBENCH [--iterations N]
#
# ANSWERBENCH is the built program, e.g. build/bench/answerbench. The cluster holds the schema
# and the demo meet in a database of its own name, and the benchmark adds its generated meet
# there. Exit status 77 when PostgreSQL is not installed.
set -euo pipefail

[[ $# -ge 1 && -x "$1" ]] || { echo "usage: $(basename "$0") ANSWERBENCH [--iterations N]" >&2; exit 2; }
bench=$1
shift

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/hytek-bench.XXXXXXXX")
cleanup() {
    "$source_dir/tests/support/pg-cluster.sh" stop "$state" || true
    rm -rf -- "$state"
}
trap cleanup EXIT

status=0
HYTEK_PG_DATABASE=hytek_bench "$source_dir/tests/support/pg-cluster.sh" start "$state" || status=$?
if [[ $status -ne 0 ]]; then
    exit "$status"
fi
"$bench" "$state/connection.env" "$@"
