#!/usr/bin/env bash
# Pages of this machine against quenlith.exe under wine, over real sockets:
# first the interop scenarios that Node's ws and Python's websockets run
# against the Linux program, then the status endpoint and both protocols
# byte for byte on the simulated reader. Runs inside private_port.sh and
# run_under_xvfb.sh --no-tray.
#   protocol_wine_check.sh DEPLOY TEMPLATE PROBE OUTDIR VERSION NODE PYTHON3 WEB_DIR BUILT_FILE...
# PYTHON3 is the Python that has websockets; WEB_DIR holds node_modules/ws.
set -euo pipefail
deploy=$1
template=$2
probe_exe=$3
out=$4
version=$5
node=$6
python=$7
web=$8
shift 8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample=$here/../../resources/images/default.jpg
serial=WINE0001

# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$here/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
fail_details() {
  local f
  for f in "$out"/*/*.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
}
trap wine_session_end EXIT

deploy_is_current "$deploy" "$@"
rm -rf "$out"
mkdir -p "$out"
"$python" -c 'import websockets' 2>/dev/null ||
  fail "$python cannot import websockets (install python3-websockets)"

# The Linux program's interop check, with the program under wine in its place.
export QUENLITH_WINE_TEMPLATE=$template QUENLITH_WINE_DEPLOY=$deploy QUENLITH_WINE_PROBE=$probe_exe
export QUENLITH_WINE_OUT=$out/interop-wine
"$here/../interop_check.sh" "$here/wine_service.sh" "$node" "$python" "$web" "$out/interop" ||
  fail "the interop scenarios failed against quenlith.exe under wine"

# A reader of our own choosing: its serial number must come through to the pages.
printf '{"serial": "%s"}\n' "$serial" >"$out/scenario.json"
export PALVEX_SIM_SCENARIO=$out/scenario.json
wine_session_start "$template" "$deploy" "$probe_exe" "$out/pages"
listening && fail "port 21187 is taken before the service started"
start_service service
within 60 up_or_gone || true
service_running || fail "the service ended at its start"
listening || fail "the service never listened on 127.0.0.1:21187"
"$python" "$here/wine_page.py" checks "$version" "$serial" "$sample" 2>&1 | tee "$out/pages.log" ||
  fail "page scenarios failed against quenlith.exe under wine (see above)"
service_running || fail "the service ended during the page scenarios"
wine_session_end
trap - EXIT
echo "PASS: quenlith.exe under wine: the interop scenarios with ws and websockets, /status," \
  "protocol 1 and protocol 2 on the simulated reader"
