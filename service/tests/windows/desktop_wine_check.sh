#!/usr/bin/env bash
# quenlith.exe on a Windows desktop under wine, driven as a person would: the
# tray icon, the window from the icon and from the tray menu, the Run key that
# starts it at logon and the Auto Run item that takes it away and back, a
# second start, Quit; then the same desktop in Chinese. Runs inside
# private_port.sh and run_under_xvfb.sh --no-tray (wine brings its own tray).
#   desktop_wine_check.sh DEPLOY TEMPLATE PROBE OUTDIR BUILT_FILE...
# DEPLOY is the installed folder, TEMPLATE the template prefix, PROBE
# win_probe.exe; BUILT_FILEs must be what DEPLOY holds. With QUENLITH_SHOTS
# set, the screenshots to look at are copied into that folder too.
set -euo pipefail
deploy=$1
template=$2
probe_exe=$3
out=$4
shift 4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
picture=$here/../../resources/images/fingerprint.png

# shellcheck source-path=SCRIPTDIR source=../../../cmake/check_helpers.sh
. "$here/../../../cmake/check_helpers.sh"
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
fail_details() {
  local f
  for f in "$session_out"/*.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  echo "--- windows"
  probe windows | grep -v ' 0 0 0 0 0 ' || true
}
trap wine_session_end EXIT

need_tools convert identify compare od cmp timeout
deploy_is_current "$deploy" "$@"
rm -rf "$out"
mkdir -p "$out"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
marker_key='HKCU\Software\ORVEN\Tessaport'

# The tray's part of the taskbar (its right end) as "w h x y"; nothing while
# the taskbar is hidden.
tray_area() {
  local x y w h
  read -r x y w h < <(taskbar_rect) || return 1
  echo 200 "$h" $((x + w - 200)) "$y"
}
# The tray area as NAME, and as NAME-empty: its first column drawn all along,
# which is how the tray looks with no icon in it.
tray_shot() { # name
  local area w h
  area=$(tray_area) || return 1
  read -r w h _ _ <<<"$area"
  shot "$1-screen"
  # shellcheck disable=SC2046
  crop "$1-screen" "$1" $(awk '{ print $3, $4, $1, $2 }' <<<"$area")
  convert "$session_out/$1.png" -crop "1x$h+0+0" +repage -scale "${w}x$h!" "$session_out/$1-empty.png"
}
# Where the tray holds something, in screen pixels: "w h x y".
tray_content() { # name
  local box ax ay
  [ "$(compare -metric AE "$session_out/$1-empty.png" "$session_out/$1.png" null: 2>&1 || true)" != 0 ] ||
    return 1
  box=$(convert "$session_out/$1-empty.png" "$session_out/$1.png" -compose difference -composite \
    -threshold 0 -format '%@' info:)
  read -r _ _ ax ay < <(tray_area)
  tr 'x+' '  ' <<<"$box" | awk -v ax="$ax" -v ay="$ay" '{ print $1, $2, $3 + ax, $4 + ay }'
}
tray_has_icon() {
  tray_shot tray-now && icon=$(tray_content tray-now) && [ -n "$icon" ]
}
# Gone, or shown with nothing in the tray.
tray_is_empty() { ! tray_shot tray-now || ! tray_content tray-now >/dev/null; }
# The tray exactly as it was with one icon: no second icon, none gone.
tray_as_with_icon() {
  tray_shot tray-now &&
    [ "$(compare -metric AE "$session_out/tray-icon.png" "$session_out/tray-now.png" null: 2>&1)" = 0 ]
}

# Finds the icon once the service has started, and judges its picture: no
# larger than a tray icon, not an empty square.
find_tray_icon() {
  local w h x y dark back like
  within 20 tray_has_icon || fail "no tray icon appeared"
  # Let the first paint finish before judging the picture.
  sleep 0.5
  tray_has_icon || fail "the tray icon went away"
  cp "$session_out/tray-now.png" "$session_out/tray-icon.png"
  read -r w h x y <<<"$icon"
  if [ "$w" -gt 32 ] || [ "$h" -gt 32 ]; then
    fail "the tray changed in ${w}x$h at $x,$y, more than one icon"
  fi
  dark=$(convert "$session_out/tray-now-screen.png" -crop "${w}x$h+$x+$y" +repage -colorspace Gray \
    -threshold 60% -format '%[fx:1-mean]' info:)
  awk -v d="$dark" 'BEGIN { exit !(d > 0.05 && d < 0.95) }' ||
    fail "the tray icon at ${w}x$h+$x+$y is blank (dark share $dark)"
  # The picture is the program's fingerprint, drawn on the taskbar's colour.
  back=$(convert "$session_out/tray-now.png" -format '%[pixel:p{0,10}]' info:)
  like=$(convert "$session_out/tray-now-screen.png" -crop "${w}x$h+$x+$y" +repage \
    \( "$picture" -background "$back" -flatten -resize "${w}x$h!" \) \
    -metric RMSE -compare -format '%[distortion]' info:)
  awk -v d="$like" 'BEGIN { exit !(d < 0.15) }' ||
    fail "the tray icon is not the fingerprint picture (RMSE $like against $picture)"
  icon_x=$((x + w / 2))
  icon_y=$((y + h / 2))
  echo "tray icon ${w}x$h at $x,$y, dark share $dark, RMSE $like against the fingerprint picture"
}

double_click_icon() { xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 120 1; }

# The window, shown; its picture saved as NAME.
window_shot() { # name
  local x y w h
  read -r _ _ _ x y w h _ < <(main_window)
  sleep 0.5
  shot "$1-screen"
  crop "$1-screen" "$1" "$x" "$y" "$w" "$h"
}

# The menu just opened, once shown: its picture saved as NAME, its place in
# popup ("x y w h") and its rows of text in popup_rows ("top bottom" each).
take_popup() { # name
  local x y w h
  read -r _ _ _ x y w h _ < <(service_popup)
  popup="$x $y $w $h"
  sleep 0.8
  shot "$1-screen"
  crop "$1-screen" "$1" "$x" "$y" "$w" "$h"
  popup_rows=$(text_rows "$session_out/$1.png")
}
row_count() { if [ -z "$popup_rows" ]; then echo 0; else wc -l <<<"$popup_rows"; fi; }

# Clicks the row of text N (1 = top) of the menu taken last.
click_row() { # n
  local x y w top bottom
  read -r x y w _ <<<"$popup"
  read -r top bottom < <(echo "$popup_rows" | sed -n "$1p")
  [ -n "$top" ] || fail "the menu has no row $1 of text"
  xdotool mousemove $((x + w / 2)) $((y + (top + bottom) / 2)) click 1
  within 10 popup_gone || fail "the menu stayed open after a click on its row $1"
}

open_tray_menu() { # name
  xdotool mousemove "$icon_x" "$icon_y" click 3
  within 10 popup_shown || fail "a right click on the tray icon opened no menu"
  # Away from the icon, so that its tooltip goes, and off the menu.
  xdotool mousemove 300 200
  take_popup "$1"
}

# The window's File menu, opened from the keyboard as Alt+F does.
open_file_menu() { # name
  local x y w
  main_shown || fail "the window is not shown for its File menu"
  read -r _ _ _ x y w _ < <(main_window)
  # Its title bar: the window comes to the front and takes the keys.
  xdotool mousemove $((x + w / 2)) $((y + 8)) click 1
  within 10 main_in_front || fail "a click on its title bar did not bring the window to the front"
  focus_desktop
  xdotool key alt+f
  within 10 popup_shown || fail "Alt+F opened no File menu"
  take_popup "$1"
}

run_entry() { reg_value "$run_key" Tessaport; }
run_entry_is() { [ "$(run_entry)" = "$1" ]; }
no_run_entry() { ! run_entry >/dev/null; }

# A start while the service runs: it must hand over and leave with exit code
# 0 and the one line LINE on stderr, and the running one shows its window.
second_start() { # name line [program]
  local name=$1 line=$2 program=${3:-$app_exe} rc=0 said
  main_hidden || fail "the window was shown before the $name start"
  (cd "$session_dir" && exec timeout 60 wine "$program") >"$session_out/$name.stdout.log" \
    2>"$session_out/$name.stderr.log" || rc=$?
  [ "$rc" = 0 ] || fail "the $name start exited with $rc, expected 0"
  [ "$(wc -l <"$session_out/$name.stderr.log")" = 1 ] ||
    fail "the $name start wrote other than one line on stderr"
  # The C runtime ends a line with CR LF on Windows.
  said=$(tr -d '\r' <"$session_out/$name.stderr.log")
  [ "$said" = "$line" ] || fail "the $name start said '$said', expected '$line'"
  [ ! -s "$session_out/$name.stdout.log" ] || fail "the $name start wrote on stdout"
  within 10 main_shown || fail "the $name start did not bring up the running instance's window"
  service_running || fail "the running instance ended at the $name start"
  within 5 tray_as_with_icon || fail "the tray changed at the $name start (a second icon?)"
  echo "the $name start handed over to process $service_winpid"
}

# Quit from the File menu: the program ends with exit code 0, stops
# listening and takes its icon out of the tray.
expect_quit() { # how
  local rc=0
  within 20 eval '! service_running' || fail "Quit ($1) did not end the program"
  wait "$service_pid" || rc=$?
  service_pid=""
  [ "$rc" = 0 ] || fail "exit code $rc after Quit ($1), expected 0"
  listening && fail "still listening after Quit ($1)"
  within 10 tray_is_empty || fail "the tray icon stayed after Quit ($1)"
  echo "Quit ($1) ended the program with exit code 0 and took its tray icon"
}

# Up and listening, the window made but hidden, the tray icon there.
expect_started() { # name title
  within 60 up_or_gone || true
  service_running || fail "the $1 start ended: $(cat "$session_out/$1.stderr.log")"
  listening || fail "the $1 start never listened on 127.0.0.1:21187"
  handshake 127.0.0.1 /page || fail "no WebSocket handshake on 21187 after the $1 start"
  within 20 eval '[ -n "$(main_window)" ]' || fail "the $1 start made no window"
  main_hidden || fail "the window was shown at the $1 start"
  [ "$(main_title)" = "$2" ] || fail "the window's title is '$(main_title)', expected '$2'"
  service_winpid=$(main_pid)
}

keep_shots() { # name...
  local name
  for name in "$@"; do
    cp "$session_out/$name.png" "$out/$name.png"
    [ -z "${QUENLITH_SHOTS:-}" ] || { mkdir -p "$QUENLITH_SHOTS" && cp "$session_out/$name.png" "$QUENLITH_SHOTS/"; }
  done
}

# --- English, as a fresh install starts it the first time.
wine_session_start "$template" "$deploy" "$probe_exe" "$out/english"
listening && fail "port 21187 is taken before the service started"
expected_entry="\"$app_exe\""
start_service first
expect_started first Marrowind
find_tray_icon
cp "$session_out/tray-icon.png" "$session_out/tray-en.png"
keep_shots tray-en

# The first start registers for logon: the Run value names this program, in
# double quotes, so the space in "Program Files" cannot start C:\Program.exe.
within 10 run_entry_is "$expected_entry" ||
  fail "the Run key holds '$(run_entry || echo nothing)', expected '$expected_entry'"
[ "$(reg_value "$marker_key" AutoRun)" = 0x1 ] || fail "no AutoRun marker under $marker_key"
echo "Run key: Tessaport = $(run_entry)"

double_click_icon
within 10 main_shown || fail "a double click on the tray icon did not show the window"
window_shot window-en
keep_shots window-en
probe close "$(main_hwnd)"
within 10 main_hidden || fail "closing the window did not hide it"
service_running || fail "closing the window ended the program"
handshake 127.0.0.1 /page || fail "the server stopped accepting pages after the window was closed"

# The tray menu holds Hide Window and Show Window, and both work by their keys.
open_tray_menu tray-menu-en
[ "$(row_count)" = 2 ] || fail "the tray menu shows $(row_count) rows of text, expected 2"
keep_shots tray-menu-en
click_row 2
within 10 main_shown || fail "Show Window in the tray menu did not show the window"
open_tray_menu tray-menu-shown
click_row 1
within 10 main_hidden || fail "Hide Window in the tray menu did not hide the window"

# Auto Run in the File menu (Help, Auto Run, Quit) takes the Run value away.
double_click_icon
within 10 main_shown || fail "the window did not show again"
open_file_menu file-menu-en
[ "$(row_count)" = 3 ] || fail "the File menu shows $(row_count) rows of text, expected 3"
keep_shots file-menu-en
click_row 2
within 10 no_run_entry || fail "Auto Run did not remove the Run value: $(run_entry)"
service_running || fail "Auto Run ended the program"
echo "Auto Run off: the Run value is gone"

open_file_menu file-menu-quit
click_row 3
expect_quit "File menu, clicked"

# Started again, it leaves the removed entry removed: the person took it away.
start_service again
expect_started again Marrowind
find_tray_icon
no_run_entry || fail "a start after Auto Run was turned off wrote the Run value again: $(run_entry)"
double_click_icon
within 10 main_shown || fail "the window did not show after the start again"
open_file_menu file-menu-on
click_row 2
within 10 run_entry_is "$expected_entry" ||
  fail "Auto Run did not write the Run value again: '$(run_entry || echo nothing)'"
echo "Auto Run on: the Run value is back"
probe close "$(main_hwnd)"
within 10 main_hidden || fail "closing the window did not hide it"

# A second start hands over; then a start by the very command of the Run value.
handed="quenlith: handed over to the instance already running for this user (process"
second_start second "$handed $service_winpid), which shows its window."
window_shot second-start-en
cp "$session_out/second-start-en-screen.png" "$session_out/desktop-en.png"
keep_shots second-start-en desktop-en
probe close "$(main_hwnd)"
within 10 main_hidden || fail "closing the window did not hide it"
logon=$(run_entry)
logon=${logon#\"}
logon=${logon%\"}
second_start logon "$handed $service_winpid), which shows its window." "$logon"

# Quit by its key: Alt+F, then Q.
open_file_menu file-menu-keys
xdotool key q
expect_quit "Alt+F, Q"
wine_session_end

# --- Chinese: Lang/Val in quenlith.ini beside the program picks the catalogue.
wine_session_start "$template" "$deploy" "$probe_exe" "$out/chinese"
printf '[Lang]\r\nVal=1\r\n' >"$app_dir/quenlith.ini"
start_service first
expect_started first "指纹应用服务"
find_tray_icon
cp "$session_out/tray-icon.png" "$session_out/tray-zh.png"
keep_shots tray-zh
open_tray_menu tray-menu-zh
[ "$(row_count)" = 2 ] || fail "the Chinese tray menu shows $(row_count) rows of text, expected 2"
[ "$(compare -metric AE "$out/tray-menu-en.png" "$session_out/tray-menu-zh.png" null: 2>&1 || true)" != 0 ] ||
  fail "the Chinese tray menu looks exactly as the English one"
keep_shots tray-menu-zh
click_row 2
within 10 main_shown || fail "显示窗口(&S) in the tray menu did not show the window"
window_shot window-zh
cp "$session_out/window-zh-screen.png" "$session_out/desktop-zh.png"
keep_shots window-zh desktop-zh
open_file_menu file-menu-zh
[ "$(row_count)" = 3 ] || fail "the Chinese File menu shows $(row_count) rows of text, expected 3"
keep_shots file-menu-zh
xdotool key Escape
within 10 popup_gone || fail "Escape did not close the File menu"
probe close "$(main_hwnd)"
within 10 main_hidden || fail "closing the window did not hide it"
second_start second "quenlith：本用户已有实例在运行（进程 $service_winpid），已交由它显示窗口。"
open_file_menu file-menu-zh-keys
xdotool key q
expect_quit "文件(&F), 退出指纹应用服务(&Q)"
wine_session_end
trap - EXIT
echo "PASS: under wine the tray icon shows and goes at Quit, the window opens from the icon," \
  "the tray menu and a second start, the Run value is quoted and follows Auto Run, Chinese too"
