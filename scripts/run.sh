#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the player.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF
exec "$root/build/videoplayer"
