# A Windows desktop of its own for one check of quenlith.exe under wine: a
# prefix copied from the template prefix, the deployed folder installed in it
# as C:\Program Files\Quenlith (a path with a space, as an installer puts it),
# and explorer's virtual desktop with its taskbar and tray on this X display.
# Every Windows program the check starts in the prefix opens its windows on
# that desktop. Sourced after cmake/check_helpers.sh, inside private_port.sh
# and run_under_xvfb.sh --no-tray:
#   . "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh"
#   wine_session_start TEMPLATE DEPLOY PROBE OUTDIR   (then wine_session_end)
# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR source=../../../cmake/wine_prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../cmake/wine_prefix.sh"

# The folder as deployed must be what was built last, or the check would judge
# an old program.
deploy_is_current() { # deploy built-file...
  local deploy=$1 file
  shift
  for file in "$@"; do
    cmp -s "$file" "$deploy/$(basename "$file")" ||
      fail "$deploy/$(basename "$file") is not the one last built ($file):" \
        "run cmake --install on the build folder with --component service"
  done
}

session_dir=""
session_out=""
service_pid=""

# Tools a check cannot do without; a missing one fails it.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps)"
  done
}

wine_session_start() { # template deploy probe outdir
  local template=$1 deploy=$2
  probe_exe=$3
  session_out=$4
  need_tools wine wineserver xdotool import flock ss
  # No menu entries of the programs in the home folder, as wine would write them.
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win32
  # The deployed folder must run with what lies in it: no DLL search path.
  unset WINESERVER WINEPATH
  mkdir -p "$session_out"
  session_dir=$(mktemp -d /tmp/quenlith-wine.XXXXXX)
  export WINEPREFIX=$session_dir/prefix
  wine_prefix_copy "$template" "$WINEPREFIX"
  app_dir="$WINEPREFIX/drive_c/Program Files/Quenlith"
  app_exe='C:\Program Files\Quenlith\quenlith.exe'
  mkdir -p "$app_dir"
  cp -a "$deploy"/. "$app_dir"/

  # Every program of the prefix on the desktop "quenlith". Windows' UI fonts
  # are not on this machine: one that is, with Latin and CJK letters, stands
  # in for them, as a Chinese Windows has (left alone, fontconfig picks a font
  # with very tall lines, and wine's title bars show no Chinese).
  cat >"$session_dir/session.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="quenlith"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"quenlith"="1000x700"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
"Tahoma"="WenQuanYi Micro Hei"
"Segoe UI"="WenQuanYi Micro Hei"
"Microsoft Sans Serif"="WenQuanYi Micro Hei"
EOF
  wine reg import "$session_dir/session.reg" >/dev/null 2>&1 || fail "wine reg import failed"

  wine explorer /desktop=quenlith,1000x700 >"$session_out/explorer.log" 2>&1 &
  explorer_pid=$!
  service_pid=""
  within 60 desktop_ready || fail "wine's desktop did not come up"
}

wine_session_end() {
  [ -n "${session_dir:-}" ] || return 0
  # Stops every program of this prefix, and nothing else.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -z "${explorer_pid:-}" ] || wait "$explorer_pid" 2>/dev/null || true
  [ -z "${service_pid:-}" ] || wait "$service_pid" 2>/dev/null || true
  cp "$WINEPREFIX/user.reg" "$session_out/user.reg" 2>/dev/null || true
  rm -rf "$session_dir"
  session_dir=""
  service_pid=""
}

# Never without a session: wine would make and use ~/.wine.
probe() {
  [ -n "$session_dir" ] || return 1
  wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'
}

# A Linux path as wine's drive Z: shows it.
windows_path() { echo "Z:${1//\//\\}"; }

# Runs the command until it succeeds, for up to that many seconds: unlike
# wait_for, by the clock, since each look through win_probe takes a while.
within() { # seconds command...
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Explorer's taskbar is there from the start, but wine shows it only while it
# holds something: a tray icon or a window's button.
desktop_ready() { probe windows | grep -q '[[:space:]]Shell_TrayWnd[[:space:]]'; }
# The shown taskbar's place: x y width height; nothing while it is hidden.
taskbar_rect() { probe windows | awk '$8 ~ /^Shell_TrayWnd/ && $3 == 1 { print $4, $5, $6, $7; exit }'; }

# Starts the service as Explorer would, by its Windows path and from another
# working folder: stdout and stderr go to NAME.stdout.log and NAME.stderr.log.
# The simulated reader's files given as Linux paths are named to it the
# Windows way.
start_service() { # name [program]
  local name=$1 program=${2:-$app_exe} var
  for var in PALVEX_SIM_SCENARIO PALVEX_SIM_CALL_LOG; do
    case ${!var:-} in /*) export "$var=$(windows_path "${!var}")" ;; esac
  done
  (cd "$session_dir" && exec wine "$program") >"$session_out/$name.stdout.log" \
    2>"$session_out/$name.stderr.log" &
  service_pid=$!
}
service_running() { [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; }
up_or_gone() { listening || ! service_running; }

# The service's main window: its line from win_probe, and the Windows process
# that owns it (the one a second start names).
main_window() { probe windows | awk -F'\t' '{ split($1, f, " "); if (f[8] ~ /^Qt[0-9]+QWindowIcon$/) { print; exit } }'; }
main_hwnd() { main_window | awk '{ print $1 }'; }
main_shown() { [ "$(main_window | awk '{ print $3 }')" = 1 ]; }
main_hidden() { [ "$(main_window | awk '{ print $3 }')" = 0 ]; }
main_title() { main_window | cut -f2-; }
main_pid() { main_window | awk '{ print $2 }'; }

main_in_front() { [ "$(probe foreground | awk '{ print $1 }')" = "$(main_hwnd)" ]; }

# Keys go to the X window in focus: wine's desktop, then its window in front.
focus_desktop() {
  local xwin
  xwin=$(xdotool search --name ' - Wine desktop$' | head -n1)
  [ -n "$xwin" ] || fail "no X window of wine's desktop"
  xdotool windowfocus --sync "$xwin"
}

# A visible popup (menu) of the service's process: its line from win_probe.
service_popup() {
  local pid
  pid=$(main_pid)
  probe windows | awk -v pid="$pid" '$2 == pid && $3 == 1 && $8 ~ /^Qt[0-9]+QWindowPopup/ { print; exit }'
}
popup_shown() { [ -n "$(service_popup)" ]; }
popup_gone() { [ -z "$(service_popup)" ]; }

# Screenshots: the whole screen, and a part of one.
shot() { import -window root "$session_out/$1.png"; }
crop() { # from to x y w h
  convert "$session_out/$1.png" -crop "$5x$6+$3+$4" +repage "$session_out/$2.png"
}

# Rows of text in a picture of a menu, top to bottom, as "top bottom" pixel
# rows: runs of rows with dark pixels (text, or a highlighted item) at least
# 5 rows high, so a separator line is no row. The frame is shaved off first.
text_rows() { # picture
  local height
  height=$(($(identify -format %h "$1") - 6))
  convert "$1" -shave 3x3 -colorspace Gray -threshold 70% -negate -scale "1x$height!" \
    -depth 8 gray:- | od -An -v -tu1 -w1 |
    awk 'BEGIN { start = -1 }
      { row = NR - 1; ink = $1 > 0 }
      ink && start < 0 { start = row }
      !ink && start >= 0 { if (row - start >= 5) print start + 3, row + 2; start = -1 }'
}

# A registry value's data as `wine reg query` shows it, or nothing (exit 1)
# when there is no such value.
reg_value() { # key name
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '{ line = $0; sub(/^ +/, "", line) }
      index(line, name "    ") == 1 { sub(/^[^ ]+ +REG_[A-Z_]+ +/, "", line); print line; found = 1 }
      END { exit !found }'
}
