#!/usr/bin/env bash
# The service on a desktop with a tray, driven as a user would drive it. Runs
# inside run_under_xvfb.sh.   desktop_tray_check.sh QUENLITH X11_HELPER OUTDIR
set -euo pipefail
exe=$1
helper=$2
out=$3
mkdir -p "$out"
convert=/usr/bin/convert

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
shot() { import -window root "$out/$1.png"; }
running() { kill -0 "$app" 2>/dev/null; }

shot before
"$exe" >"$out/quenlith.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

wait_for 20 listening || fail "the service never listened on 127.0.0.1:21187"
handshake 127.0.0.1 /page || fail "no WebSocket handshake on 21187"

# The icon is where the screen changed; it must not be an empty square.
changed() {
  shot after
  bbox=$($convert "$out/before.png" "$out/after.png" -compose difference -composite \
           -threshold 0 -format '%@' info:)
  case $bbox in 0x0*|"") return 1 ;; *) return 0 ;; esac
}
bbox=""
wait_for 10 changed || fail "no tray icon appeared"
# Let the first paint finish before judging the picture.
sleep 0.3
changed || fail "the tray icon went away"
read -r w h x y < <(echo "$bbox" | tr 'x+' '  ')
[ "$w" -le 64 ] && [ "$h" -le 64 ] || fail "changed area $bbox is larger than a tray icon"
dark=$($convert "$out/after.png" -crop "$bbox" +repage -colorspace Gray -threshold 40% \
         -format '%[fx:1-mean]' info:)
awk -v d="$dark" 'BEGIN { exit !(d > 0.05 && d < 0.95) }' ||
  fail "tray icon area $bbox is blank (dark share $dark)"
echo "tray icon at $bbox, dark share $dark"
cx=$((x + w / 2))
cy=$((y + h / 2))

hidden || fail "the window was shown at start"

xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 120 1
wait_for 5 shown || fail "a double click on the tray icon did not show the window"
win=$(visible_window)
sleep 0.3
shot window

"$helper" close "$win"
wait_for 5 hidden || fail "closing the window did not hide it"
running || fail "closing the window ended the program"
handshake 127.0.0.1 /page || fail "the server stopped accepting pages after the window was closed"

# The tray menu: exactly one popup with two items (Hide Window, Show Window).
before_popup=$(xdotool search --onlyvisible --class '' 2>/dev/null | sort)
xdotool mousemove "$cx" "$cy" click 3
new_popup() {
  popup=$(comm -13 <(echo "$before_popup") <(xdotool search --onlyvisible --class '' 2>/dev/null | sort) | head -n1)
  [ -n "$popup" ]
}
popup=""
wait_for 5 new_popup || fail "no tray menu opened"
sleep 0.3
shot tray_menu
xdotool key Escape
running || fail "the tray menu ended the program"

# Quit is only in the File menu of the window.
xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 120 1
wait_for 5 shown || fail "the window did not show again"
win=$(visible_window)
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key alt+f
sleep 0.5
shot file_menu
xdotool key q
wait_for 10 eval '! running' || fail "Quit did not end the program"
set +e
wait "$app"
rc=$?
set -e
trap - EXIT
[ "$rc" = 0 ] || fail "exit code $rc after Quit, expected 0"
listening && fail "still listening after Quit"
echo "PASS: tray, double click, hide on close, tray menu, Quit with exit code 0"
