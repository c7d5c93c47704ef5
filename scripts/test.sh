#!/usr/bin/env bash
# Installs what is missing, builds, starts the test environment where it is
# not running (X display, window manager, sound server) and runs every test:
# once on the Release build, once on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzzer for a minute on its corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON
"$root/scripts/build.sh" "$root/build-sanitize" -DBUILD_TESTING=ON -DVIDEOPLAYER_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The window tests share one display and one sound server: one at a time.
# Each test's time limit is its own (tests/CMakeLists.txt).
# A failure's lines are printed again at the end, where a shortened log keeps them.
"$root/scripts/testenv.sh" sh -c '
  for tree in build build-sanitize; do
    ctest --test-dir "$1/$tree" --output-on-failure && continue
    echo "== what failed in $tree:"
    grep -h -A4 -e "^FAIL!" -e "Received signal" -e "Timeout" \
      "$1/$tree/Testing/Temporary/LastTest.log" | cut -c1-300 | tail -60
    exit 1
  done' sh "$root"
exec "$root/scripts/fuzz.sh" 60 "$root/build/test-media"
