#!/usr/bin/env bash
# A reader pulled out and plugged in again, as Windows tells quenlith.exe of
# it: WM_DEVICECHANGE with a USB device-interface record, broadcast to every
# window of the desktop by send_device_change.exe while the service's window
# is hidden. The simulated reader records what the service does with it, and
# a protocol-2 page hears the reader events. Runs inside private_port.sh and
# run_under_xvfb.sh --no-tray.
#   devicechange_wine_check.sh DEPLOY TEMPLATE PROBE OUTDIR SENDER PYTHON3 BUILT_FILE...
set -euo pipefail
deploy=$1
template=$2
probe_exe=$3
out=$4
sender=$5
python=$6
shift 6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$here/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
calls=$out/reader-calls.txt
events=$out/reader-events.txt
fail_details() {
  local f
  for f in "$calls" "$events" "$out"/*/*.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
}
watcher=""
finish() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  wine_session_end
}
trap finish EXIT

deploy_is_current "$deploy" "$@"
rm -rf "$out"
mkdir -p "$out"
"$python" -c 'import websockets' 2>/dev/null ||
  fail "$python cannot import websockets (install python3-websockets)"

export PALVEX_SIM_CALL_LOG=$calls
wine_session_start "$template" "$deploy" "$probe_exe" "$out/desktop"
start_service service
within 60 up_or_gone || true
service_running || fail "the service ended at its start"
listening || fail "the service never listened on 127.0.0.1:21187"
within 20 eval '[ -n "$(main_window)" ]' || fail "the service made no window"
main_hidden || fail "the window was shown at start"

"$python" "$here/wine_page.py" watch "$events" 2>"$out/watch.log" &
watcher=$!
within 20 eval '[ -s "$events" ]' || fail "the protocol-2 page got no hello reply"
[ "$(cat "$events")" = "hello ready" ] || fail "at start the page heard: $(cat "$events")"

# The reader's calls and the page's events since a mark, one line each.
count() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
# The simulated reader writes its lines in text mode: CR LF on Windows.
call_lines() { tr -d '\r' <"$calls" | cut -d' ' -f2-; }
calls_since() { call_lines | tail -n +$((call_mark + 1)) | paste -sd'|'; }
events_since() { tail -n +$((event_mark + 1)) "$events" | paste -sd'|'; }
events_are() { [ "$(events_since)" = "$1" ]; }
mark() {
  call_mark=$(count "$calls")
  event_mark=$(count "$events")
}
send() { # arrival|removal path
  wine "$sender" "$1" "$2" >>"$out/sender.log" 2>&1 || fail "send_device_change $1 $2 failed"
}
interface() { # vid pid: a USB device's interface path, as Windows names it
  printf '%s\n' "\\\\?\\USB#VID_$1&PID_$2#6&1a2b3c4&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
}

opened="OpenDevice(0,0,0) 1|LinkDevice(0) 1|GetDeviceSnStr(0,ptr) 1"
# Pulled out: the reader is closed at once. Plugged in: the page hears it,
# and the service opens the reader again a moment later.
out_and_in() { # path [arrivals]
  local path=$1 arrivals=${2:-1} started
  send removal "$path"
  within 20 events_are "reader removed not-ready" ||
    fail "after the removal of $path the page heard '$(events_since)'"
  [ "$(calls_since)" = "CloseDevice() 1" ] ||
    fail "after the removal of $path the reader saw '$(calls_since)', expected one CloseDevice"
  started=$(date +%s%N)
  for _ in $(seq "$arrivals"); do
    send arrival "$path"
  done
  # A second arrival is no change for the page; it restarts the wait.
  within 30 events_are "reader removed not-ready|reader arrived not-ready|reader ready ready" ||
    fail "after the arrival of $path the page heard '$(events_since)'"
  [ "$(calls_since)" = "CloseDevice() 1|$opened" ] ||
    fail "after the arrival of $path the reader saw '$(calls_since)', expected it opened once"
  echo "$path: closed at its removal, opened $((($(date +%s%N) - started) / 1000000)) ms after" \
    "its arrival"
}

[ "$(call_lines | paste -sd'|')" = "$opened" ] ||
  fail "at start the reader saw '$(call_lines | paste -sd'|')'"
# Every reader the service supports, then one arriving twice in a row; each
# case starts with devices that are no reader, which must change nothing.
cases=(
  "0483 5720 1"
  "2009 7638 1"
  "2109 7638 1"
  "2109 7368 1"
  "0453 9005 1"
  "0483 5720 2"
)
for row in "${cases[@]}"; do
  read -r vid pid arrivals <<<"$row"
  mark
  # A mouse, and a reader's numbers in the wrong places.
  send removal "$(interface 046D C52B)"
  send arrival "$(interface 046D C52B)"
  send removal "\\\\?\\USB#VID_5720&PID_1234#6&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
  out_and_in "$(interface "$vid" "$pid")" "$arrivals"
done
service_running || fail "the service ended during the device changes"
main_hidden || fail "a device change showed the window"

# For the eyes: the log in the window says what happened.
(cd "$session_dir" && exec timeout 60 wine "$app_exe") >"$out/show.log" 2>&1 ||
  fail "a second start to show the window failed: $(cat "$out/show.log")"
within 10 main_shown || fail "a second start did not show the window"
read -r _ _ _ x y w h _ < <(main_window)
# Into the log, to its last lines.
xdotool mousemove $((x + w / 2)) $((y + h * 55 / 100)) click 1
focus_desktop
xdotool key ctrl+End
sleep 0.5
shot window-screen
crop window-screen window "$x" "$y" "$w" "$h"
cp "$session_out/window.png" "$out/devicechange-window.png"
[ -z "${QUENLITH_SHOTS:-}" ] || { mkdir -p "$QUENLITH_SHOTS" && cp "$out/devicechange-window.png" "$QUENLITH_SHOTS/"; }
finish
trap - EXIT
echo "PASS: under wine WM_DEVICECHANGE closes the reader at a removal and reopens it after an" \
  "arrival, for every supported reader and none other; a protocol-2 page hears each change"
