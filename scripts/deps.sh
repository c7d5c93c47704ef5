#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing. Usage: deps.sh run|test|package|bench|fuzz
set -euo pipefail

build=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
       libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libpulse-dev libx11-dev
       libavcodec-dev libavutil-dev libswscale-dev libass-dev)
run=(qt6-qpa-plugins libqt6widgets6 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
     gstreamer1.0-plugins-bad libgstreamer-plugins-bad1.0-0 gstreamer1.0-plugins-ugly gstreamer1.0-libav libavcodec59 gstreamer1.0-x
     gstreamer1.0-gl gstreamer1.0-pulseaudio fonts-dejavu-core qt6-translations-l10n libswscale6 libass9)
package=(dpkg-dev file)
test=(xvfb openbox pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber gstreamer1.0-tools ffmpeg bc
      x11-utils xdotool locales
      "${package[@]}" desktop-file-utils appstream lintian)
bench=(mpv ffmpeg time python3 libxcb-xtest0-dev libavformat-dev)
fuzz=(clang libclang-rt-14-dev python3 ffmpeg)

want=("${build[@]}" "${run[@]}")
case "${1:-run}" in
  run) ;;
  test) want+=("${test[@]}" "${fuzz[@]}") ;;
  package) want+=("${package[@]}") ;;
  bench) want+=("${test[@]}" "${bench[@]}") ;;
  fuzz) want+=("${fuzz[@]}") ;;
  *) echo "usage: $0 run|test|package|bench|fuzz" >&2; exit 2 ;;
esac

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests also meet a Russian desktop.
if [ "${1:-run}" != run ] && [ "${1:-run}" != package ] && ! locale -a | grep -qx 'ru_RU.utf8'; then
  "${sudo[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
