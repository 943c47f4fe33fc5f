#!/usr/bin/env bash
# Builds the Debian packages from the package tree with CPack, which must not
# warn, checks what each holds and what it depends on, and runs lintian,
# which must report no error and no missing hardening. The packages are left
# in OUT_DIR for the tests after this one.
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
! grep -Eq 'CMake Warning|CPack Warning' "$out/cpack.log" || { cat "$out/cpack.log" >&2; fail "cpack warns"; }
arch=$(dpkg --print-architecture)
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$tree/CMakeCache.txt")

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
  /usr/bin/palvex_sim_template /usr/share/man/man1/palvex_sim_template.1.gz \
  /usr/share/doc/trovemark-match/copyright
check quenlith 'libqt5network5' /usr/bin/quenlith "$lib/quenlith/libpalvex.so.1" \
  /usr/share/applications/quenlith.desktop /usr/share/icons/hicolor/128x128/apps/quenlith.png \
  /usr/share/man/man1/quenlith.1.gz /usr/share/doc/quenlith/copyright \
  /usr/share/doc/quenlith/protocol.md.gz /etc/quenlith/quenlith.ini
# The service speaks WebSocket through its own layer, so nothing brings Qt's in.
for deb in "$out"/*.deb; do
  ! dpkg-deb -f "$deb" Depends | grep -q websockets ||
    fail "$(basename "$deb") depends on $(dpkg-deb -f "$deb" Depends)"
done

for p in libtrovemark1 libtrovemark-dev trovemark-match quenlith; do
  dpkg-deb -e "$out/${p}_${version}_${arch}.deb" "$out/control-$p"
  dpkg-deb -x "$out/${p}_${version}_${arch}.deb" "$out/$p"
done
# libtrovemark1 tells programs built against it what to depend on; no other
# package does, the service's private reader library least of all.
grep -qx "libtrovemark 1 libtrovemark1 (>= $version)" "$out/control-libtrovemark1/shlibs" ||
  fail "libtrovemark1 has no shlibs entry"
for p in libtrovemark-dev trovemark-match quenlith; do
  [ ! -e "$out/control-$p/shlibs" ] || fail "$p has a shlibs file: $(cat "$out/control-$p/shlibs")"
done
# No maintainer scripts anywhere (ldconfig runs through libtrovemark1's
# trigger); a postrm would keep a removed package in state rc.
for p in libtrovemark1 libtrovemark-dev trovemark-match quenlith; do
  for script in preinst postinst prerm postrm; do
    [ ! -e "$out/control-$p/$script" ] || fail "$p has a $script"
  done
done
grep -qx 'activate-noawait ldconfig' "$out/control-libtrovemark1/triggers" ||
  fail "libtrovemark1 does not trigger ldconfig"

# The reader library's soname is the file the service needs and ships.
reader=$out/quenlith$lib/quenlith/libpalvex.so.1
soname=$(readelf -d "$reader" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libpalvex.so.1 ] || fail "libpalvex.so.1 has the soname '$soname'"
needed=$(readelf -d "$out/quenlith/usr/bin/quenlith")
grep -q 'NEEDED.*\[libpalvex\.so\.1\]' <<<"$needed" || fail "quenlith does not need libpalvex.so.1"

# The settings file: a conffile, as in the sources, ASCII, and setting no key.
settings=/etc/quenlith/quenlith.ini
[ "$(cat "$out/control-quenlith/conffiles")" = "$settings" ] ||
  fail "quenlith's conffiles are '$(cat "$out/control-quenlith/conffiles")', not $settings"
cmp -s "$out/quenlith$settings" "$src/packaging/quenlith.ini" || fail "$settings differs from the sources"
! LC_ALL=C grep -n '[^ -~]' "$out/quenlith$settings" || fail "$settings is not printable ASCII"
set_keys=$(grep -Ev '^(;.*|\[(Lang|Style|Copyright|Security)\]|)$' "$out/quenlith$settings" || true)
[ -z "$set_keys" ] || fail "$settings sets '$set_keys'"
for key in Val Link AllowedOrigins; do
  grep -q "^;$key=" "$out/quenlith$settings" || fail "$settings does not show $key"
done
zcat "$out/quenlith/usr/share/doc/quenlith/protocol.md.gz" | cmp -s - "$src/docs/protocol.md" ||
  fail "protocol.md.gz is not docs/protocol.md"

# The menu entry's icon (the autostart entry names the same) is the one shipped.
icon=$(sed -n 's/^Icon=//p' "$out/quenlith/usr/share/applications/quenlith.desktop")
[ -f "$out/quenlith/usr/share/icons/hicolor/128x128/apps/$icon.png" ] ||
  fail "quenlith.desktop names the icon '$icon', which the package does not hold"

# The README's example from the unpacked tool package.
tool=$out/trovemark-match/usr/bin
"$tool/palvex_sim_template" --finger 2 enrol "$out/a.tpl" &&
  "$tool/palvex_sim_template" --finger 2 --job 2 capture "$out/b.tpl" || fail "palvex_sim_template"
match=$(LD_LIBRARY_PATH=$out/libtrovemark1$lib "$tool/trovemark-match" "$out/a.tpl" "$out/b.tpl") ||
  fail "trovemark-match: $match"
grep -q '^score 100' <<<"$match" || fail "trovemark-match says '$match', not score 100"

# Debian's hardening in every program and library (lintian checks all but
# the stack protector).
elves=$(find "$out"/{libtrovemark1,trovemark-match,quenlith} -type f -exec file {} + |
  sed -n 's/^\([^:]*\): *ELF .*/\1/p')
[ "$(wc -l <<<"$elves")" -ge 6 ] || fail "found only these binaries: $elves"
while read -r elf; do
  dynamic=$(readelf -dW "$elf")
  headers=$(readelf -lW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "${elf#"$out"/} is not bound now (-z now)"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "${elf#"$out"/} has no RELRO"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "${elf#"$out"/} has no stack protector"
  grep -q '__[a-z_]*_chk@' <<<"$symbols" || fail "${elf#"$out"/} calls no fortified function"
done <<<"$elves"
echo "hardening: bindnow, relro, stack protector and fortify in $(wc -l <<<"$elves") binaries"

# Its symbols file lists exactly what the library exports.
exported=$(nm -D --defined-only "$out/libtrovemark1$lib/libtrovemark.so.1" |
  awk '{ n = $3; if (n !~ /@/) n = n "@" n; sub(/@@/, "@", n); print n }' | sort)
listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$out/control-libtrovemark1/symbols" | sort)
[ "$exported" = "$listed" ] || fail "symbols file lists '$listed', the library exports '$exported'"

lintian -I --fail-on error --tag-display-limit 0 "$out"/*.deb >"$out/lintian.log" 2>&1 || {
  cat "$out/lintian.log" >&2
  fail "lintian reports errors"
}
! grep -E '^[EWI]: [^ ]+: hardening-' "$out/lintian.log" || fail "lintian finds hardening missing"
echo "lintian: no errors, no hardening missing; what it says besides:"
sed 's/^/  /' "$out/lintian.log"
