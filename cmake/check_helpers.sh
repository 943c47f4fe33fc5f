# Helpers of the check scripts that drive the service from outside, in
# service/tests and packaging/tests. Sourced, never run:
#   . "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
# shellcheck shell=bash

# FAIL and the reason on stderr, then what the script's fail_details (if it
# defines one) shows, such as the tail of its logs; exit code 1.
fail() {
  echo "FAIL: $*" >&2
  if declare -F fail_details >/dev/null; then
    fail_details >&2 || true
  fi
  exit 1
}

# Runs the command every 50 ms until it succeeds; fails after that many seconds.
wait_for() { # seconds, command...
  local tries=$(($1 * 20)); shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

listening() { ss -ltnH 'sport = :21187' | grep -q '127.0.0.1:21187'; }

# A WebSocket handshake by hand: the service answers 101 while it accepts pages.
handshake() { # [host [path]]
  local host=${1:-127.0.0.1} path=${2:-/} line
  exec 5<>"/dev/tcp/$host/21187" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: %s:21187\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' "$path" "$host" >&5
  IFS= read -r -t 5 line <&5 || line=""
  exec 5>&- 5<&-
  [[ $line == "HTTP/1.1 101"* ]]
}

# The service's window while it is shown, or nothing.
visible_window() { xdotool search --onlyvisible --name '^Marrowind$' 2>/dev/null | head -n1 || true; }
shown() { [ -n "$(visible_window)" ]; }
hidden() { [ -z "$(visible_window)" ]; }
