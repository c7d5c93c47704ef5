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
"$root/scripts/testenv.sh" sh -c '
  ctest --test-dir "$1/build" --output-on-failure &&
  ctest --test-dir "$1/build-sanitize" --output-on-failure' sh "$root"
exec "$root/scripts/fuzz.sh" 60 "$root/build/test-media"
