#!/usr/bin/env bash
# Unpacks the service package with dpkg -x and starts the installed program
# from it on a desktop with a tray (run_under_xvfb.sh): it must load the
# simulated reader from its own private folder and answer a WebSocket
# handshake on 127.0.0.1:21187.
#   installed_service_check.sh DEB WORK_DIR
set -euo pipefail
deb=$1
work=$2
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

rm -rf "$work"
mkdir -p "$work/config"
root=$work/root
dpkg -x "$deb" "$root"
exe=$root/usr/bin/quenlith
[ -x "$exe" ] || fail "no usr/bin/quenlith in $deb"
runpath=$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/'* ]] || fail "RUNPATH '$runpath' is not relative to the program"

# Nothing of the build tree may stand in for the package's files.
env -u LD_LIBRARY_PATH XDG_CONFIG_HOME="$work/config" "$exe" >"$work/quenlith.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
wait_for 20 listening || { cat "$work/quenlith.log" >&2; fail "the installed service never listened"; }
handshake || fail "no WebSocket handshake from the installed service"
reader=$(grep -o '/[^ ]*/libpalvex\.so$' "/proc/$app/maps" | sort -u)
[ "$reader" = "$(readlink -f "$root")/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/quenlith/libpalvex.so" ] ||
  fail "the service loaded the device library '$reader', not the package's"
echo "ok: the installed service listens on 127.0.0.1:21187 with $reader"
