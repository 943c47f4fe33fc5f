# The wine prefix of one run: a copy of a template prefix that the first
# caller makes, under a lock (about 15 s; a copy takes 0.3 s). Sourced, never run:
#   . cmake/wine_prefix.sh; wine_prefix_copy TEMPLATE DEST
# shellcheck shell=bash

wine_prefix_copy() { # template, destination
  local template=$1 destination=$2
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    if [ ! -f "$template/system.reg" ]; then
      rm -rf "$template"
      WINEARCH=win32 WINEPREFIX=$template wineboot --init >/dev/null 2>&1
      WINEPREFIX=$template wineserver -w
    fi
  ) 9>"$template.lock"
  cp -a "$template" "$destination"
}
