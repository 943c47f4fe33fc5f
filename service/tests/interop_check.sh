#!/usr/bin/env bash
# The real service against two WebSocket clients written by others, Node's ws
# and Python's websockets, which check the handshake and every frame by
# themselves. Both run the same scenarios (interop/); either failing fails
# the check. Runs inside run_under_xvfb.sh (the service needs a tray).
#   interop_check.sh QUENLITH NODE PYTHON3 WEB_DIR OUTDIR
# PYTHON3 is the Python that has websockets (Debian's /usr/bin/python3);
# WEB_DIR holds node_modules/ws.
set -euo pipefail
exe=$1
node=$2
python=$3
web=$4
out=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample=$here/../resources/images/default.jpg

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$here/../../cmake/check_helpers.sh"
fail_details() { [ -f "$out/quenlith.log" ] && tail -n 30 "$out/quenlith.log"; }
running() { kill -0 "$app" 2>/dev/null; }
listening6() { ss -ltnH 'sport = :21187' | grep -q '\[::1\]:21187'; }

# A missing library fails here, never as a scenario that cannot start.
"$python" -c 'import websockets' 2>/dev/null ||
  fail "$python cannot import websockets (install python3-websockets)"
"$node" -e 'require(require("path").resolve(process.argv[1], "node_modules/ws"))' "$web" 2>/dev/null ||
  fail "no ws in $web/node_modules (npm ci in web/)"

# Settings of its own, fresh each run, so that no site allowed earlier lets
# the refused origin in. The runtime folder (where the service looks for a
# running copy of itself) is here too, unless its socket's path would be too
# long for one; then the one private_port.sh made serves.
mkdir -p "$out"
rm -rf "$out/config-home" "$out/runtime" "$out"/*.log
export XDG_CONFIG_HOME=$out/config-home
mkdir -p "$XDG_CONFIG_HOME"
if [ ${#out} -le 80 ]; then
  export XDG_RUNTIME_DIR=$out/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
[ -n "${XDG_RUNTIME_DIR:-}" ] || fail "no XDG_RUNTIME_DIR: run this through cmake/private_port.sh"

"$exe" >"$out/quenlith.log" 2>&1 &
app=$!
cleanup() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
trap cleanup EXIT
wait_for 30 listening || fail "the service never listened on 127.0.0.1:21187"
wait_for 10 listening6 || fail "the service never listened on [::1]:21187"

failed=()
"$node" "$here/interop/ws_client.mjs" "$web" "$sample" 2>&1 | tee "$out/ws.log" || failed+=(ws)
running || fail "the service died during the ws scenarios"
"$python" "$here/interop/websockets_client.py" "$sample" 2>&1 | tee "$out/websockets.log" ||
  failed+=(websockets)
running || fail "the service died during the websockets scenarios"

if grep -E -q 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out/quenlith.log"; then
  grep -E -A20 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out/quenlith.log" | head -n 60 >&2
  fail "the sanitizers reported an error"
fi
[ ${#failed[@]} = 0 ] || fail "scenarios failed with: ${failed[*]} (see above and $out/*.log)"
echo "PASS: websocket interop, the same scenarios with ws and with websockets"
