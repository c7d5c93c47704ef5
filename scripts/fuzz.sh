#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan + UBSan) in build-fuzz, makes
# their seeds from the test media and runs each for SECONDS (default 60) on
# its corpus, which grows across runs. A finding stops it, its input under
# build-fuzz/findings. Usage: fuzz.sh [SECONDS] [TEST_MEDIA_DIR] [FUZZER...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
media=${2:-$root/build/test-media}
shift $(( $# < 2 ? $# : 2 ))
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_markup fuzz_matroska fuzz_accessunits fuzz_decoder)
dir=$root/build-fuzz
"$root/scripts/deps.sh" fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIDEOPLAYER_FUZZ=ON >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" >/dev/null
[ -d "$media" ] || "$root/scripts/make-media.sh" "$media"
[ -d "$dir/seeds" ] || python3 "$root/fuzz/make-seeds.py" "$media" "$dir/seeds"
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
for f in "${fuzzers[@]}"; do
  mkdir -p "$dir/corpus/$f" "$dir/findings/$f"
  echo "$f: ${seconds} s"
  "$dir/fuzz/$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1100000 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$f/" "$dir/corpus/$f" "$dir/seeds/$f" 2>"$dir/$f.log" \
    || { tail -n 60 "$dir/$f.log"; echo "$f: a finding, in $dir/findings/$f" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$dir/$f.log" | tr '\n' ' '; echo
done
