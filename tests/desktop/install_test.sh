#!/usr/bin/env bash
# cmake --install lays out the executable, the desktop entry, the icons in every size and the
# metainfo, and the desktop's validators accept the files.
# Usage: install_test.sh <build dir> <version>
set -euo pipefail
build=$1 version=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$root/usr/bin/ztna" ] || fail "bin/ztna missing"
desktop=$root/usr/share/applications/com.orvane.ztna.desktop
metainfo=$root/usr/share/metainfo/com.orvane.ztna.metainfo.xml
[ -f "$desktop" ] || fail "desktop entry missing"
[ -f "$metainfo" ] || fail "metainfo missing"

# Every size of the icon theme, square, at its size (PNG: width and height in the IHDR chunk).
for n in 16 24 32 48 64 128 256 512; do
  png=$root/usr/share/icons/hicolor/${n}x${n}/apps/com.orvane.ztna.png
  [ -f "$png" ] || fail "icon ${n}x${n} missing"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "icon ${n}x${n} is no PNG"
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%d %d", $3*256+$4, $7*256+$8 }')
  [ "$size" = "$n $n" ] || fail "icon ${n}x${n} is $size"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"
# The entry names the installed program and icon, and the window class the client sets.
grep -qx 'Exec=ztna' "$desktop" || fail "Exec"
grep -qx 'Icon=com.orvane.ztna' "$desktop" || fail "Icon"
grep -qx 'StartupWMClass=com.orvane.ztna' "$desktop" || fail "StartupWMClass"
[ "$("$root/usr/bin/ztna" version)" = "$version" ] || fail "installed ztna version"
echo "ok"
