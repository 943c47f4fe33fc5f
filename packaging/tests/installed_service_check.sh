#!/usr/bin/env bash
# Unpacks the service package with dpkg -x and starts the installed program
# from it on a desktop with a tray (run_under_xvfb.sh): it must load the
# simulated reader from its own private folder and answer a WebSocket
# handshake on 127.0.0.1:21187.
#   installed_service_check.sh DEB WORK_DIR
set -euo pipefail
deb=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { # seconds, command...
  local tries=$(($1 * 20)); shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
listening() { ss -ltnH 'sport = :21187' | grep -q '127.0.0.1:21187'; }
handshake() {
  local line
  exec 5<>/dev/tcp/127.0.0.1/21187 || return 1
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' >&5
  IFS= read -r -t 5 line <&5 || line=""
  exec 5>&- 5<&-
  [[ $line == "HTTP/1.1 101"* ]]
}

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
