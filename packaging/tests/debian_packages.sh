#!/usr/bin/env bash
# Builds the Debian packages from the package tree with CPack, checks what
# each holds and what it depends on, and runs lintian, which must report no
# error. The packages are left in OUT_DIR for the tests after this one.
#   debian_packages.sh TREE_DIR OUT_DIR VERSION
set -euo pipefail
tree=$1
out=$2
version=$3
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

rm -rf "$out" "$tree/_CPack_Packages"
mkdir -p "$out"
(cd "$tree" && "${CPACK:-cpack}" -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)

# Each package: the files it must hold, and a dependency dpkg-shlibdeps or
# the component graph must have given it.
check() { # package, dependency pattern, files...
  local pkg=$1 dep=$2 deb list depends
  shift 2
  deb=$out/${pkg}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "no $deb (built: $(cd "$out" && echo *.deb))"
  list=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
  for f in "$@"; do
    grep -qx -- "$f" <<<"$list" || fail "$pkg lacks $f"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -Eq -- "$dep" <<<"$depends" || fail "$pkg depends on '$depends', wanted $dep"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$pkg has another version"
  printf '%-18s %6s KiB  Depends: %s\n' "$pkg" "$(($(stat -c %s "$deb") / 1024))" "$depends"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch
check libtrovemark1 'libc6' "$lib/libtrovemark.so.1" "$lib/libtrovemark.so.$version" \
  /usr/share/doc/libtrovemark1/copyright /usr/share/doc/libtrovemark1/changelog.gz
check libtrovemark-dev "libtrovemark1 \\(= $version\\)" /usr/include/trovemark.h \
  /usr/include/trovemark_version.h "$lib/libtrovemark.so" "$lib/pkgconfig/trovemark.pc" \
  "$lib/cmake/trovemark/trovemarkConfig.cmake" "$lib/cmake/trovemark/trovemarkConfigVersion.cmake" \
  "$lib/cmake/trovemark/trovemarkTargets.cmake" /usr/share/doc/libtrovemark-dev/copyright
check trovemark-match "libtrovemark1 \\(= $version\\).*libqt5core5a|libqt5core5a.*libtrovemark1 \\(= $version\\)" \
  /usr/bin/trovemark-match /usr/share/man/man1/trovemark-match.1.gz \
  /usr/bin/trovemark-identify /usr/share/man/man1/trovemark-identify.1.gz \
  /usr/share/doc/trovemark-match/copyright
check quenlith 'libqt5network5' /usr/bin/quenlith "$lib/quenlith/libpalvex.so" \
  /usr/share/applications/quenlith.desktop /usr/share/icons/hicolor/128x128/apps/quenlith.png \
  /usr/share/man/man1/quenlith.1.gz /usr/share/doc/quenlith/copyright
# The service speaks WebSocket through its own layer, so nothing brings Qt's in.
for deb in "$out"/*.deb; do
  ! dpkg-deb -f "$deb" Depends | grep -q websockets ||
    fail "$(basename "$deb") depends on $(dpkg-deb -f "$deb" Depends)"
done

# libtrovemark1 tells programs built against it what to depend on.
dpkg-deb -e "$out/libtrovemark1_${version}_${arch}.deb" "$out/control-libtrovemark1"
grep -q "^libtrovemark 1 libtrovemark1 (>= $version)" "$out/control-libtrovemark1/shlibs" ||
  fail "libtrovemark1 has no shlibs entry"

# Its symbols file lists exactly what the library exports.
dpkg-deb -x "$out/libtrovemark1_${version}_${arch}.deb" "$out/libtrovemark1"
exported=$(nm -D --defined-only "$out/libtrovemark1$lib/libtrovemark.so.1" |
  awk '{ n = $3; if (n !~ /@/) n = n "@" n; sub(/@@/, "@", n); print n }' | sort)
listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$out/control-libtrovemark1/symbols" | sort)
[ "$exported" = "$listed" ] || fail "symbols file lists '$listed', the library exports '$exported'"

lintian --fail-on error --tag-display-limit 0 "$out"/*.deb >"$out/lintian.log" 2>&1 || {
  cat "$out/lintian.log" >&2
  fail "lintian reports errors"
}
echo "lintian: no errors; what it says besides:"
sed 's/^/  /' "$out/lintian.log"
