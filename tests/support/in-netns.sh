#!/usr/bin/env bash
# Runs a command in a new, empty network namespace with only its loopback up, so that a test can
# start a database server and the bridge side by side without either reaching the machine's own
# networks. Exits with 77 (CTest's skip code) where namespaces cannot be made.
set -euo pipefail
if ! unshare -n true 2>/dev/null; then
    echo "in-netns: cannot create a network namespace here (needs root)" >&2
    exit 77
fi
exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
