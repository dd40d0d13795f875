#!/usr/bin/env bash
# Installs Debian's Chromium for the status page's browser test (tests/statuspage), only when it is
# missing: the test drives it headless to take pictures of the page. Without it that part of the
# test is skipped.
set -euo pipefail

status=$(dpkg-query -W -f='${Status}' chromium 2>/dev/null || true)
[[ "$status" == "install ok installed" ]] && exit 0

echo "install-test-browser: installing chromium" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends chromium >/dev/null
