#!/usr/bin/env bash
# The service package as a user meets it, on a desktop with a tray
# (run_under_xvfb.sh):
# - unpacked with dpkg -x and started from there, the program loads the
#   simulated reader from its own private folder, answers a WebSocket
#   handshake on 127.0.0.1:21187 and reads quenlith.ini beside itself;
# - installed with dpkg in a throwaway root (throwaway_root.sh), /usr/bin/quenlith
#   reads /etc/quenlith/quenlith.ini and not a quenlith.ini beside it, and the
#   sites in /etc/xdg/ORVEN/Tessaport.conf are allowed for every user.
#   installed_service_check.sh DEB WORK_DIR
set -euo pipefail
deb=$1
work=$2
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$here/../../cmake/check_helpers.sh"

# Whether the service's /status says it accepts pages from the origin.
allows_origin() { # origin
  local answer
  exec 6<>/dev/tcp/127.0.0.1/21187 || return 1
  printf 'GET /status HTTP/1.1\r\nHost: 127.0.0.1:21187\r\nOrigin: %s\r\nConnection: close\r\n\r\n' "$1" >&6
  answer=$(timeout 5 cat <&6 || true)
  exec 6>&- 6<&-
  grep -q '"originAllowed":true' <<<"$answer"
}

start_service() { # executable, log
  # Nothing of the build tree may stand in for the package's files.
  env -u LD_LIBRARY_PATH XDG_CONFIG_HOME="$work/config" "$1" >"$2" 2>&1 &
  app=$!
  trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
  wait_for 20 listening || { cat "$2" >&2; fail "$1 never listened"; }
}

stop_service() {
  kill "$app"
  wait "$app" 2>/dev/null || true
  trap - EXIT
  wait_for 10 bash -c '! ss -ltnH "sport = :21187" | grep -q .' || fail "the port stayed taken"
}

ini() { # file, origin
  mkdir -p "$(dirname "$1")"
  printf '[Security]\nAllowedOrigins=%s\n' "$2" >"$1"
}

if [ "${3:-}" = --installed ]; then
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i $deb"; }
  ini /etc/quenlith/quenlith.ini https://administrator.example
  ini /usr/bin/quenlith.ini https://beside.example
  # Qt's store for every user, under the per-user one.
  mkdir -p /etc/xdg/ORVEN
  printf '[Security]\nAllowedSites=https://every-user.example\n' >/etc/xdg/ORVEN/Tessaport.conf
  start_service /usr/bin/quenlith "$work/installed.log"
  allows_origin https://administrator.example ||
    fail "installed, the service does not read /etc/quenlith/quenlith.ini"
  allows_origin https://every-user.example ||
    fail "the sites in /etc/xdg/ORVEN/Tessaport.conf are not allowed"
  ! allows_origin https://beside.example ||
    fail "installed, the service reads the quenlith.ini beside /usr/bin/quenlith"
  stop_service
  echo "ok: /usr/bin/quenlith reads /etc/quenlith/quenlith.ini and /etc/xdg/ORVEN/Tessaport.conf"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work/config"
root=$work/root
dpkg -x "$deb" "$root"
exe=$root/usr/bin/quenlith
[ -x "$exe" ] || fail "no usr/bin/quenlith in $deb"
runpath=$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/'* ]] || fail "RUNPATH '$runpath' is not relative to the program"

ini "$root/usr/bin/quenlith.ini" https://beside.example
start_service "$exe" "$work/unpacked.log"
handshake || fail "no WebSocket handshake from the installed service"
reader=$(grep -o '/[^ ]*/libpalvex\.so[.0-9]*$' "/proc/$app/maps" | sort -u)
[ "$reader" = "$(readlink -f "$(find "$root/usr/lib" -path '*/quenlith/libpalvex.so*' -type f | head -n1)")" ] ||
  fail "the service loaded the device library '$reader', not the package's"
allows_origin https://beside.example || fail "unpacked, the service does not read the quenlith.ini beside it"
stop_service
echo "ok: the unpacked service listens on 127.0.0.1:21187 with $reader and reads quenlith.ini beside it"

"$here/throwaway_root.sh" "${BASH_SOURCE[0]}" "$deb" "$work" --installed
