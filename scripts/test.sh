#!/usr/bin/env bash
# Installs what is missing, builds, starts the test environment where it is
# not running (X display, window manager, sound server) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON
# The window tests share one display and one sound server: one at a time.
exec "$root/scripts/testenv.sh" ctest --test-dir "$root/build" --output-on-failure --timeout 900
