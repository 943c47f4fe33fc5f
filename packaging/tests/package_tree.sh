#!/usr/bin/env bash
# Configures and builds what the packages hold in a tree of its own, as the
# README builds packages: prefix /usr, no tests, and no flags from outside,
# so that the packages show the hardening the project's own flags give.
#   package_tree.sh SOURCE_DIR TREE_DIR
set -euo pipefail
src=$1
tree=$2
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS

# A fresh configure each time, so that nothing of an earlier one stays.
# The packages hold only the targets built below, so installing (and CPack)
# need not build the rest.
rm -rf "$tree"
"${CMAKE:-cmake}" -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUENLITH_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$tree.configure.log" 2>&1 ||
  { cat "$tree.configure.log" >&2; exit 1; }
"${CMAKE:-cmake}" --build "$tree" -j"$jobs" --target quenlith palvex trovemark trovemark-match trovemark-identify \
  palvex_sim_template quenlith_package_files >"$tree.build.log" 2>&1 ||
  { tail -n 50 "$tree.build.log" >&2; exit 1; }
echo "built the packaged targets in $tree"
