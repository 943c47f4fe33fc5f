#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb on a free display number and,
# unless --no-tray is given, the tray host trayer docked at the top right.
# Everything started here is stopped when the command ends, however it ends.
#
#   run_under_xvfb.sh [--no-tray] [--helper PATH] -- COMMAND [ARGS...]
#
# --helper names the x11_helper program (built beside the service tests); it
# is needed to wait until the tray is ready. Exit code: the command's.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"

tray=1
helper=${QUENLITH_X11_HELPER:-}
while [ $# -gt 0 ]; do
  case $1 in
    --no-tray) tray=0; shift ;;
    --helper) helper=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run_under_xvfb.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "run_under_xvfb.sh: no command" >&2; exit 2; }

work=$(mktemp -d /tmp/quenlith-xvfb.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb on a display number of our own. -displayfd would pick one, but then Xvfb
# takes no lock file, and two tests in network namespaces of their own can both
# take :0 and replace each other's socket file. With a number given, Xvfb takes
# /tmp/.X<n>-lock, which every namespace sees; a number taken meanwhile makes it
# exit, and the next one is tried.
display=""
# Ready on :$n (then display is set), or ended because :$n was taken.
xvfb_settled() {
  kill -0 "$xvfb" 2>/dev/null || return 0
  [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb" ] &&
    xdpyinfo -display ":$n" >/dev/null 2>&1 && display=$n
}
first=$((100 + $$ % 400))
for n in $(seq "$first" $((first + 100))); do
  [ -e "/tmp/.X$n-lock" ] && continue
  # -noreset: otherwise the server resets when xdpyinfo below leaves, and a
  # client that connects meanwhile (trayer, the helper) is refused.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
  xvfb=$!
  wait_for 10 xvfb_settled || true
  if [ -n "$display" ]; then
    pids+=("$xvfb")
    break
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
# No session bus: nothing may autolaunch one and leave it behind.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export QT_QPA_PLATFORM=xcb
# The service draws nothing with OpenGL. Without this, Qt loads the system's
# GL stack, whose driver modules leak at exit on some machines and hide
# LeakSanitizer's verdict on our own code.
export QT_XCB_GL_INTEGRATION=none
export NO_AT_BRIDGE=1

if [ "$tray" = 1 ]; then
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    --SetDockType true --transparent false --tint 0x336699 >"$work/trayer.log" 2>&1 &
  pids+=($!)
  if [ -z "$helper" ]; then
    echo "run_under_xvfb.sh: --helper is needed to wait for the tray" >&2
    exit 2
  fi
  "$helper" wait-tray 10000
  echo "run_under_xvfb.sh: Xvfb on $DISPLAY with the tray host trayer" >&2
else
  echo "run_under_xvfb.sh: Xvfb on $DISPLAY without a tray host" >&2
fi

set +e
"$@" &
child=$!
pids+=("$child")
wait "$child"
rc=$?
set -e
exit "$rc"
