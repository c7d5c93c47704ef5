#!/usr/bin/env bash
# Makes the Debian package from a build tree and checks it as a desktop
# meets it: a well-formed archive, its dependencies, its desktop entry and
# metainfo valid, every file where they say, and lintian without errors.
# Usage: check-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$build"
rm -f videoplayer_*.deb
cpack -G DEB >/dev/null
version=$(sed -n 's/^project(videoplayer VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
deb=videoplayer_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls ./*.deb 2>/dev/null)"
dpkg-deb --info "$deb" >/dev/null
[ "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: videoplayer Version: $version " ] \
  || fail "control: $(dpkg-deb -f "$deb" Package Version)"

# What it links (found by dpkg-shlibdeps) and what it loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
linked=(libqt6widgets6 libqt6gui6 libqt6core6 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libgstreamer-plugins-bad1.0-0
        libpulse0 libxcb1)
loaded=$(sed -n '/^run=(/,/)/p' "$source/scripts/deps.sh" | sed 's/^run=(//; s/)//')
for p in "${linked[@]}" $loaded; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
desktop=$root/usr/share/applications/videoplayer.desktop
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "$desktop" || fail "desktop entry"
grep -q '^Comment\[ru\]=' "$desktop" && grep -q '^GenericName\[ru\]=' "$desktop" || fail "desktop entry in Russian"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "metainfo"; }

# Each file lands where the entries name it.
exec=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/$exec" ] || fail "Exec=$exec is not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48; do
  [ -f "$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no $size px icon $icon"
done
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ "$root/usr/share/applications/$launchable" = "$desktop" ] || fail "metainfo launches $launchable"
binary=$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")
[ -x "$root/usr/bin/$binary" ] || fail "metainfo provides $binary, not in /usr/bin"
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "metainfo file named for another id than $id"
[ -f "$root/usr/share/man/man1/$exec.1.gz" ] || fail "no manual page"
# The program takes no file argument, so it claims no file types.
! grep -q '^MimeType=' "$desktop" || fail "the desktop entry claims MIME types"
! ldd "$root/usr/bin/$exec" | grep 'not found' || fail "a linked library is missing"

lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "$deb: every check passed"
