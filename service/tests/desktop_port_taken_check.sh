#!/usr/bin/env bash
# Started while another program listens on 127.0.0.1:21187, the service says
# so on standard error, naming the program and its process, keeps running, and
# takes the port once that program has gone. Runs inside run_under_xvfb.sh.
#   desktop_port_taken_check.sh QUENLITH OUTDIR
set -euo pipefail
exe=$1
out=$2
rm -rf "$out"
mkdir -p "$out/config"

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
fail_details() { echo "--- quenlith's output"; cat "$out/quenlith.log"; }
says() { grep -qF -- "$1" "$out/quenlith.log"; }

listening && fail "port 21187 is taken before the test"
python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 21187))
s.listen(1)
time.sleep(300)' &
squatter=$!
app=
trap 'kill "$squatter" ${app:+"$app"} 2>/dev/null || true' EXIT
wait_for 10 listening || fail "the squatter never listened"
program=$(basename "$(readlink -f "/proc/$squatter/exe")")

XDG_CONFIG_HOME=$out/config "$exe" >"$out/quenlith.log" 2>&1 &
app=$!
expected="quenlith: Port 21187 on 127.0.0.1 is taken by $program (process $squatter), so web pages cannot reach the fingerprint reader. Close that program"
wait_for 20 says "$expected" || fail "no line naming $program (process $squatter) on standard error"
[ "$(grep -c . "$out/quenlith.log")" = 1 ] || fail "more than the one line on standard error"
kill -0 "$app" 2>/dev/null || fail "the service ended"

kill "$squatter"
wait "$squatter" 2>/dev/null || true
wait_for 10 says "quenlith: Port 21187 is free now: web pages can reach the fingerprint reader." ||
  fail "the service did not say it took the port"
wait_for 5 listening || fail "the service does not listen"
handshake || fail "no WebSocket handshake once the port was free"
echo "ok: the port taken by $program was named, and taken over once free"
