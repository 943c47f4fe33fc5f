#!/usr/bin/env bash
# Installs the package tree and builds a small C program against it as
# someone else would: through pkg-config or through find_package (a separate
# CMake project), from a DESTDIR stage of the /usr install; or, for moved,
# through pkg-config from an install of the library and its development
# files to another prefix than the configured one (cmake --install --prefix),
# which trovemark.pc must follow without help. Runs it on a template.
#   consumer_check.sh pkg-config|cmake|moved TREE_DIR WORK_DIR SOURCE_DIR TEMPLATE
set -euo pipefail
mode=$1
tree=$2
work=$3
here=$4
template=$5
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

rm -rf "$work"
mkdir -p "$work"
if [ "$mode" = moved ]; then
  root=$work/moved
  # Only these two components: the service's settings file goes to /etc whatever the prefix.
  for component in runtime dev; do
    "${CMAKE:-cmake}" --install "$tree" --prefix "$root" --component "$component" >>"$work/install.log"
  done
else
  stage=$work/stage
  root=$stage/usr
  DESTDIR=$stage "${CMAKE:-cmake}" --install "$tree" >"$work/install.log"
fi
libdir=$(find "$root/lib" -name 'libtrovemark.so.1' -printf '%h\n')
[ -n "$libdir" ] || fail "no libtrovemark.so.1 installed in $root"
[ -L "$libdir/libtrovemark.so" ] || fail "no link name libtrovemark.so"
[ -f "$root/include/trovemark.h" ] && [ -f "$root/include/trovemark_version.h" ] ||
  fail "the headers are not installed"

build_with_pkg_config() {
  export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
  version=$(pkg-config --modversion trovemark) || fail "pkg-config finds no trovemark"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Werror -o "$work/consumer" "$here/consumer/consumer.c" \
    $(pkg-config --cflags --libs trovemark)
}

case $mode in
  pkg-config)
    export PKG_CONFIG_SYSROOT_DIR=$stage
    build_with_pkg_config
    ;;
  moved)
    unset PKG_CONFIG_SYSROOT_DIR
    for variable in includedir libdir; do
      value=$(pkg-config --variable="$variable" "$libdir/pkgconfig/trovemark.pc")
      [ -d "$value" ] || fail "trovemark.pc's $variable '$value' is no folder"
      want=$root/include
      [ "$variable" = includedir ] || want=$libdir
      [ "$(realpath "$value")" = "$(realpath "$want")" ] ||
        fail "trovemark.pc's $variable is '$value', not in $root"
    done
    build_with_pkg_config
    version="$version in $root"
    ;;
  cmake)
    "${CMAKE:-cmake}" -S "$here/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$stage/usr" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS="-Wall -Werror" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure"; }
    found=$(sed -n 's/^trovemark_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    [[ $found == "$stage"/* ]] || fail "trovemark was found in '$found', not in the stage"
    "${CMAKE:-cmake}" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build"; }
    cp "$work/build/consumer" "$work/consumer"
    version="in $found"
    ;;
  *) fail "unknown mode $mode" ;;
esac

# The program links the library by its soname, from this install only.
# (Outputs are taken whole: grep -q ending a pipe early fails it under pipefail.)
dynamic=$(readelf -d "$work/consumer")
grep -q 'NEEDED.*\[libtrovemark\.so\.1\]' <<<"$dynamic" ||
  fail "the program does not need libtrovemark.so.1"
out=$(LD_LIBRARY_PATH=$libdir "$work/consumer" "$template") || fail "the program failed: $out"
echo "$out"
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$work/consumer")
grep -q "$libdir/libtrovemark.so.1" <<<"$loaded" || fail "the program did not load the installed library"
echo "ok: $mode found trovemark $version"
