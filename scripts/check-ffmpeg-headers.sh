#!/usr/bin/env bash
# Compiles the elements that use FFmpeg (-fsyntax-only) against another
# FFmpeg's headers than the installed ones, to check both sides of their
# version guards where only one FFmpeg is installed.
# Usage: check-ffmpeg-headers.sh INCLUDE_DIR (holding libavcodec/, libavutil/
# and libswscale/ of one FFmpeg, with its avconfig.h). What FFmpeg marks
# deprecated fails too: the next major version removes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
inc=${1:?usage: check-ffmpeg-headers.sh INCLUDE_DIR}
for lib in libavcodec libavutil libswscale; do
  [ -d "$inc/$lib" ] || { echo "no $lib/ in $inc" >&2; exit 2; }
done
[ -f "$inc/libavutil/avconfig.h" ] || { echo "no libavutil/avconfig.h in $inc (made by FFmpeg's configure)" >&2; exit 2; }
grep -hE '^#define LIB(AVCODEC|AVUTIL|SWSCALE)_VERSION_(MAJOR|MINOR|MICRO)[[:space:]]' \
  "$inc"/lib{avcodec,avutil,swscale}/version*.h | awk '{print $2, $3}' | sort
flags="-DGST_USE_UNSTABLE_API $(pkg-config --cflags gstreamer-1.0 gstreamer-video-1.0 gstreamer-codecparsers-1.0)"
status=0
for src in libav decoder avformats scaler; do
  echo "== elements/$src.cpp"
  # shellcheck disable=SC2086
  c++ -std=c++20 -Wall -Wextra -Werror=deprecated-declarations -fsyntax-only -I"$inc" -I"$root/src" $flags "$root/src/media/elements/$src.cpp" || status=1
done
exit $status
