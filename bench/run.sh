#!/usr/bin/env bash
# Installs what is missing, builds in Release, makes the clips and runs the
# benchmarks against the peers inside the test environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON
cmake --build "$root/build" --target vpbench screenprobe vpfloor -j"${JOBS:-$(nproc)}"
"$root/bench/make-clips.sh" "$root/build/bench-clips"
exec "$root/scripts/testenv.sh" python3 "$root/bench/bench.py" "$root/build" "$root/build/bench-clips"
