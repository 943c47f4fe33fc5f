#!/usr/bin/env bash
# The service on a desktop without a tray: a message box, exit code 1, and no
# listener. Runs inside run_under_xvfb.sh --no-tray.
#   desktop_no_tray_check.sh QUENLITH OUTDIR
set -euo pipefail
exe=$1
out=$2
mkdir -p "$out"

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
# On any address: without a tray the service must not listen at all.
listening_anywhere() { ss -ltnH 'sport = :21187' | grep -q ':21187'; }

listening_anywhere && fail "port 21187 is taken before the test"
"$exe" >"$out/quenlith.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

message_box() {
  listening_anywhere && fail "the service listened although there is no tray"
  box=$(xdotool search --onlyvisible --name '^QLX$' 2>/dev/null | head -n1 || true)
  [ -n "$box" ]
}
box=""
wait_for 10 message_box || fail "no message box appeared"
sleep 0.3
import -window root "$out/no_tray.png"
listening_anywhere && fail "the service listened while the message box was up"
[ -z "$(xdotool search --name '^Marrowind$' 2>/dev/null || true)" ] ||
  fail "the service window was created although there is no tray"

# The box may close on the key press, before xdotool sends the release.
xdotool key --window "$box" Return 2>/dev/null || true
set +e
wait "$app"
rc=$?
set -e
trap - EXIT
[ "$rc" = 1 ] || fail "exit code $rc, expected 1"
listening_anywhere && fail "port 21187 is in use after the run"
echo "PASS: message box, exit code 1, nothing listened"
