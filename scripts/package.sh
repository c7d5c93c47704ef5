#!/usr/bin/env bash
# Installs what is missing, builds in Release and makes the Debian package
# build/videoplayer_<version>_<arch>.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" package
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF
cd "$root/build"
cpack -G DEB >/dev/null
ls "$root"/build/videoplayer_*.deb
