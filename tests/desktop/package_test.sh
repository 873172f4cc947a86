#!/usr/bin/env bash
# cpack builds the Debian package; lintian finds no error in it; unpacked into a temporary
# root it holds the installed layout and its ztna runs.
# Usage: package_test.sh <build dir> <version>
set -euo pipefail
build=$1 version=$2
for tool in dpkg-deb dpkg-shlibdeps lintian cpack; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >cpack.log 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/orvane-ztna_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no package: $(ls "$work")"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane-ztna ] || fail "Package"
[ "$(field Section)" = net ] || fail "Section"
field Depends | grep -q 'libc6' || fail "Depends has no libc6: $(field Depends)"
field Depends | grep -q 'libglfw3' || fail "Depends has no libglfw3: $(field Depends)"
# No maintainer scripts.
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in preinst postinst prerm postrm config; do
  [ ! -e "$control/$script" ] || fail "maintainer script $script"
done

# Errors fail; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian"

root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/ztna usr/share/applications/com.orvane.ztna.desktop \
    usr/share/metainfo/com.orvane.ztna.metainfo.xml usr/share/icons/hicolor/512x512/apps/com.orvane.ztna.png \
    usr/share/doc/orvane-ztna/copyright usr/share/doc/orvane-ztna/changelog.gz; do
  [ -e "$root/$path" ] || fail "$path missing from the package"
done
[ "$("$root/usr/bin/ztna" version)" = "$version" ] || fail "unpacked ztna version"
echo "ok"
