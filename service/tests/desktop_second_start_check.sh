#!/usr/bin/env bash
# A second start of the service for the same user, as autostart plus a start
# by hand make it: the second hands over to the running one, which shows its
# window, and leaves without a tray icon of its own and without touching the
# reader. Runs inside run_under_xvfb.sh, with a runtime directory of its own
# (private_port.sh gives one).
#   desktop_second_start_check.sh QUENLITH X11_HELPER OUTDIR
set -euo pipefail
exe=$1
helper=$2
out=$3
mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.txt
rm -rf "$out"/tmp-*

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
# After the FAIL line: the end of every log and of the call record.
fail_details() {
  for f in "$out"/*.log "$out"/*.txt; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
}
running() { kill -0 "$first" 2>/dev/null; }
up_or_gone() { listening || ! running; }
# Windows of the service docked in trayer's panel: its tray icons.
tray_icons() {
  local panel
  panel=$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; exit }')
  [ -n "$panel" ] || { echo 0; return; }
  xwininfo -tree -id "$panel" | grep -c '("quenlith" ' || true
}
one_icon() { [ "$(tray_icons)" = 1 ]; }
reader_calls() { cat "$out/reader-calls.txt" 2>/dev/null || true; }

[ -n "${XDG_RUNTIME_DIR:-}" ] || fail "no XDG_RUNTIME_DIR: run through private_port.sh"
# Every start records its calls to the simulated reader here, with its process id.
export PALVEX_SIM_CALL_LOG=$out/reader-calls.txt
listening && fail "port 21187 is taken before the test"

"$exe" >"$out/first.log" 2>&1 &
first=$!
trap 'kill "$first" 2>/dev/null || true' EXIT
wait_for 20 listening || fail "the first start never listened on 127.0.0.1:21187"
wait_for 10 one_icon || fail "the first start docked $(tray_icons) tray icons, expected 1"
hidden || fail "the window was shown at start"
opens=$(reader_calls | grep -c ' OpenDevice(' || true)
[ "$opens" = 1 ] || fail "the first start opened the reader $opens times, expected 1"

# Each start by hand: the window comes up, the second start leaves with 0 and
# one line, and closing the window hides it again for the next round.
for round in 1 2; do
  started=$(date +%s%N)
  set +e
  timeout 30 "$exe" >"$out/start$round.stdout.log" 2>"$out/start$round.stderr.log"
  rc=$?
  set -e
  took=$((($(date +%s%N) - started) / 1000000))
  [ "$rc" = 0 ] || fail "start $round exited with $rc, expected 0"
  echo "start $round handed over and exited in $took ms"
  [ "$(wc -l <"$out/start$round.stderr.log")" = 1 ] ||
    fail "start $round wrote other than one line on stderr"
  grep -q "handed over to the instance already running for this user (process $first)" \
    "$out/start$round.stderr.log" || fail "start $round did not say that it handed over to $first"
  [ ! -s "$out/start$round.stdout.log" ] || fail "start $round wrote on stdout"
  wait_for 5 shown || fail "start $round did not bring up the running instance's window"
  running || fail "the running instance ended at start $round"
  one_icon || fail "$(tray_icons) tray icons after start $round, expected 1"
  import -window root "$out/start$round.png"
  "$helper" close "$(visible_window)"
  wait_for 5 hidden || fail "the window did not hide after start $round"
done

# Only the first start ever called the reader, and it opened it once.
others=$(reader_calls | awk -v pid="$first" '$1 != pid' | wc -l)
[ "$others" = 0 ] || fail "another process called the simulated reader $others times"
opens=$(reader_calls | grep -c ' OpenDevice(' || true)
[ "$opens" = 1 ] || fail "the reader was opened $opens times, expected 1"
listening || fail "the running instance stopped listening"

# Killed, it leaves its lock and its socket behind as a crash would; the next
# start must run the service itself, not wait for the dead one.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
trap - EXIT
"$exe" >"$out/after.log" 2>&1 &
first=$!
trap 'kill "$first" 2>/dev/null || true' EXIT
wait_for 20 listening || fail "a start after the first one ended did not listen"
wait_for 10 one_icon || fail "a start after the first one ended docked no tray icon"
opens=$(reader_calls | awk -v pid="$first" '$1 == pid && / OpenDevice\(/' | wc -l)
[ "$opens" = 1 ] || fail "the start after the first one opened the reader $opens times, expected 1"

# A power cut can leave the lock file empty, and a reused pid can make it name
# a live process: no live process holds it, so the next start runs.
for lock in empty "$$"; do
  kill -KILL "$first"
  wait "$first" 2>/dev/null || true
  trap - EXIT
  if [ "$lock" = empty ]; then
    : >"$XDG_RUNTIME_DIR/quenlith.lock"
  else
    printf '%s\n%s\n%s\n' "$$" "$(basename "$(readlink /proc/$$/exe)")" "$(hostname)" \
      >"$XDG_RUNTIME_DIR/quenlith.lock"
  fi
  "$exe" >"$out/after-$lock.log" 2>&1 &
  first=$!
  trap 'kill "$first" 2>/dev/null || true' EXIT
  wait_for 20 up_or_gone || true
  running || fail "with a lock file naming $lock the start exited: $(cat "$out/after-$lock.log")"
  listening || fail "with a lock file naming $lock the start did not listen"
done
# Asked to end by the system, it ends as its Quit does: with 0, and without
# leaving its lock or its socket behind.
kill -TERM "$first"
rc=0
wait "$first" || rc=$?
trap - EXIT
[ "$rc" = 0 ] || fail "on SIGTERM the service exited with $rc, expected 0"
wait_for 10 eval '! listening' || fail "the service still listens after it was stopped"
for f in quenlith.lock quenlith.socket; do
  [ ! -e "$XDG_RUNTIME_DIR/$f" ] || fail "on SIGTERM the service left $XDG_RUNTIME_DIR/$f behind"
done

# Without a runtime directory the lock and the socket go into a folder of this
# user's own in the shared temporary folder. Found there made by another user,
# open to others or as a symbolic link, it may hold another user's socket
# that would answer for us: the start refuses, says why, and exits with 1.
uid=$(id -u)
cases="open link"
[ "$uid" = 0 ] && cases="$cases theirs"
for how in $cases; do
  tmp=$out/tmp-$how
  mkdir -m 1777 "$tmp"
  dir=$tmp/quenlith-$uid
  case $how in
    open) mkdir -m 777 "$dir" ;;
    link) mkdir -m 700 "$tmp/elsewhere" && ln -s "$tmp/elsewhere" "$dir" ;;
    theirs) mkdir -m 700 "$dir" && chown 65534:65534 "$dir" ;;
  esac
  env -u XDG_RUNTIME_DIR TMPDIR="$tmp" "$exe" >"$out/refused-$how.stdout.log" \
    2>"$out/refused-$how.stderr.log" &
  first=$!
  trap 'kill "$first" 2>/dev/null || true' EXIT
  wait_for 20 up_or_gone || true
  listening && fail "with the folder $how the start listened instead of refusing"
  running && fail "with the folder $how the start still runs"
  rc=0
  wait "$first" || rc=$?
  trap - EXIT
  [ "$rc" = 1 ] || fail "with the folder $how the start exited with $rc, expected 1"
  # Qt itself warns when XDG_RUNTIME_DIR is not set.
  [ "$(grep -vc '^QStandardPaths: ' "$out/refused-$how.stderr.log")" = 1 ] ||
    fail "with the folder $how the start wrote other than one line of its own on stderr"
  grep -qF "quenlith: not starting: $dir is to hold this user's lock and socket" \
    "$out/refused-$how.stderr.log" || fail "with the folder $how the start did not say why it refused"
  [ ! -e "$dir/quenlith.lock" ] || fail "with the folder $how the start made a lock in it"
done
echo "PASS: a second start hands over, shows the window, leaves the reader and the tray alone;" \
  "a lock that no live process holds is taken over; SIGTERM leaves no lock or socket;" \
  "a fallback folder not this user's own is refused"
