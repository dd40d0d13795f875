#!/usr/bin/env bash
# Runs the status page benchmark in a network namespace of its own (the bridge and its clients
# on the namespace's loopback only), so that nothing reaches the machine's networks.
#
#   bench/page-run.sh PAGEBENCH HYTEKBRIDGE [--idle N] [--silent N] [--refusals N]
#
# Exit status 77 where namespaces cannot be made (needs root).
set -euo pipefail
[[ $# -ge 2 && -x "$1" && -x "$2" ]] ||
    { echo "usage: $(basename "$0") PAGEBENCH HYTEKBRIDGE [options]" >&2; exit 2; }
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$1
shift
exec "$source_dir/tests/support/in-netns.sh" "$bench" "$@"
