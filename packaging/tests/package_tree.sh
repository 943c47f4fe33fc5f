#!/usr/bin/env bash
# Configures and builds what the packages hold in a tree of its own, as a
# Debian build does: prefix /usr, Debian's hardening flags, no tests.
#   package_tree.sh SOURCE_DIR TREE_DIR
set -euo pipefail
src=$1
tree=$2
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

# All of Debian's hardening, immediate binding included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
# A fresh configure each time: the flags above only count at the first one.
# The packages hold only the targets built below, so installing (and CPack)
# need not build the rest.
rm -rf "$tree"
"${CMAKE:-cmake}" -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUENLITH_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$tree.configure.log" 2>&1 ||
  { cat "$tree.configure.log" >&2; exit 1; }
"${CMAKE:-cmake}" --build "$tree" -j"$jobs" --target quenlith palvex trovemark trovemark-match trovemark-identify \
  quenlith_package_files >"$tree.build.log" 2>&1 ||
  { tail -n 50 "$tree.build.log" >&2; exit 1; }
echo "built the packaged targets in $tree"
