#!/usr/bin/env bash
# scripts/run without a display, as on a server or in CI: it says when the
# service listens and serves the demo, which fingers the simulated reader
# gives, that the service's window cannot be reached and how to stop it, keeps
# the service's settings out of HOME, refuses a second start, stops everything
# on Ctrl+C or on the quit command it printed, and says what went wrong, with
# exit code 1, when the service does not come up. On a desktop it says why the
# browser did not open. Needs port 21187 (run it through cmake/private_port.sh).
#   run_check.sh QUENLITH RUN_UNDER_XVFB X11_HELPER
set -euo pipefail
quenlith=$(realpath "$1")
under_xvfb=$(realpath "$2")
x11_helper=$(realpath "$3")
run=$(realpath "$(dirname "$0")/../run")

work=$(mktemp -d /tmp/quenlith-run-check.XXXXXX)
bg=()
cleanup() {
  local pid
  for pid in "${bg[@]}"; do
    # A job of its own goes whole: its first process is a shell, not scripts/run.
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.out; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/21187) 2>/dev/null; }
mkdir -p "$work/home" "$work/tmp"

# scripts/run as a user would start it from a terminal, with a HOME and a
# TMPDIR of the test's. This test may itself run with Ctrl+C ignored (as a
# background command of a shell does), which a shell cannot undo for the
# programs it starts; python can, just before it starts scripts/run.
run_script() { # name, then environment assignments
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" TMPDIR="$work/tmp" CI=1 "$@" python3 -c \
    'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    "$run" >"$work/$name.out" 2>&1
}

listening && fail "port 21187 is taken before the test"

# Starts scripts/run as a job of its own (job control on, so that Ctrl+C can
# reach it) and waits until it prints a line that matches the pattern.
start_demo() { # name, pattern, environment...
  local name=$1 pattern=$2
  shift 2
  set -m
  run_script "$name" "$@" &
  demo=$!
  bg+=("$demo")
  set +m
  for _ in $(seq 600); do
    grep -q -- "$pattern" "$work/$name.out" && return 0
    kill -0 "$demo" 2>/dev/null || fail "scripts/run ended before it printed '$pattern'"
    sleep 0.05
  done
  fail "scripts/run printed no '$pattern' within 30 s"
}

start_demo demo '^  Demo page: ' QUENLITH_BIN="$quenlith"
grep -q '^run: quenlith [0-9.]* listens on 127.0.0.1:21187 (protocols 1, 2)$' "$work/demo.out" ||
  fail "it did not say that the service listens"
url=$(sed -n 's/^  Demo page: //p' "$work/demo.out")
grep -q '^run: the simulated reader gives fingers in a fixed order, one per job: finger 1 to the 1st and 2nd job (Enrol, then Capture), finger 2 to the 3rd, .* scores "different fingers"' "$work/demo.out" ||
  fail "it did not say which fingers the simulated reader gives"
grep -q '^run: For the same finger in every job: .*PALVEX_SIM_SCENARIO=.*(simreader/README.md, "Scenario file")' "$work/demo.out" ||
  fail "it did not say how to get the same finger every time"
# Nobody sees the private display, so nothing may send the user to its tray.
grep -q '^  It runs on a private display (:[0-9]*) that nobody sees: its window and its tray icon$' "$work/demo.out" ||
  fail "it did not say that the service's display is private"
grep -qi 'tray icon and\|double-click' "$work/demo.out" && fail "it sent the user to a tray icon nobody can see"
python3 -c 'import sys, urllib.request; sys.exit(b"quenlith demo" not in urllib.request.urlopen(sys.argv[1]).read())' "$url" ||
  fail "the demo page is not served at $url"
# The registration at logon went to the scratch folder, not to HOME.
ls "$work"/tmp/quenlith-run.*/config/autostart/*.desktop >/dev/null 2>&1 ||
  fail "the service registered nothing in the scratch folder"
[ -z "$(ls -A "$work/home")" ] || fail "the service wrote into HOME: $(find "$work/home")"

# A second start while the first runs.
rc=0
run_script second QUENLITH_BIN="$quenlith" || rc=$?
[ "$rc" = 1 ] || fail "a second scripts/run exited with $rc, expected 1"
grep -q '^run: quenlith [0-9.]* already runs on port 21187' "$work/second.out" || fail "the second start did not say why"

# Ctrl+C reaches the whole job, as a terminal sends it.
kill -INT -- "-$demo"
# Should it not stop, a TERM ends it (exit code 143) rather than the test's time.
(sleep 15; kill -TERM -- "-$demo") >/dev/null 2>&1 &
guard=$!
bg+=("$guard")
rc=0
wait "$demo" || rc=$?
kill "$guard" 2>/dev/null || true
[ "$rc" = 130 ] || fail "scripts/run exited with $rc after Ctrl+C, expected 130"
for _ in $(seq 100); do
  listening || break
  sleep 0.05
done
listening && fail "the service still listens after Ctrl+C"
[ -z "$(ls -A "$work/tmp")" ] || fail "the scratch folder was left behind: $(ls -A "$work/tmp")"
[ -z "$(ls -A "$work/home")" ] || fail "something was written into HOME"

# Stopped with the command it printed, from another terminal; under a
# scenario of the user's, which it names instead of the fixed fingers.
echo '{"finger": 4}' >"$work/one-finger.json"
start_demo quit '^    XDG_RUNTIME_DIR=.* --quit$' QUENLITH_BIN="$quenlith" \
  PALVEX_SIM_SCENARIO="$work/one-finger.json"
grep -q '^  Stop: Ctrl+C here, or from another terminal:$' "$work/quit.out" || fail "it did not say how to stop the service"
grep -qF "run: the simulated reader follows PALVEX_SIM_SCENARIO=$work/one-finger.json: " "$work/quit.out" ||
  fail "it did not name the user's scenario"
grep -q 'fixed order' "$work/quit.out" && fail "it spoke of the fixed fingers under the user's scenario"
quit_command=$(sed -n 's/^    \(XDG_RUNTIME_DIR=.* --quit\)$/\1/p' "$work/quit.out")
# As the user would paste it: a shell of its own, with a runtime directory of its own.
quit_rc=0
XDG_RUNTIME_DIR="$work/elsewhere" bash -c "$quit_command" >"$work/quit-command.out" 2>&1 || quit_rc=$?
rc=0
wait "$demo" || rc=$?
[ "$rc" = 0 ] || fail "after the printed quit command scripts/run exited with $rc, expected 0"
grep -q '^run: quenlith stopped$' "$work/quit.out" || fail "it did not say that the service stopped"
# The runtime folder goes with the service: that is a quit, not "cannot tell".
[ "$quit_rc" = 0 ] || fail "the printed quit command exited with $quit_rc: $(cat "$work/quit-command.out")"
listening && fail "the service still listens after the printed quit command"
[ -z "$(ls -A "$work/tmp")" ] || fail "the scratch folder was left behind: $(ls -A "$work/tmp")"

# The service does not come up: each case exits with 1 and says why.
cat >"$work/crashing" <<'EOF'
#!/bin/sh
echo "crashing on purpose" >&2
kill -SEGV $$
EOF
chmod +x "$work/crashing"
rc=0
run_script crash QUENLITH_BIN="$work/crashing" || rc=$?
[ "$rc" = 1 ] || fail "with a crashing service scripts/run exited with $rc, expected 1"
grep -q '^  crashing on purpose$' "$work/crash.out" || fail "it did not show what the service printed"
grep -q '^run: quenlith crashed (SEGV) before it listened' "$work/crash.out" || fail "it did not say that the service crashed"

python3 -m http.server --bind 127.0.0.1 21187 >/dev/null 2>&1 &
taker=$!
bg+=("$taker")
for _ in $(seq 100); do
  listening && break
  sleep 0.05
done
rc=0
run_script taken QUENLITH_BIN="$quenlith" || rc=$?
kill "$taker"
wait "$taker" 2>/dev/null || true
[ "$rc" = 1 ] || fail "with the port taken scripts/run exited with $rc, expected 1"
grep -q "^run: port 21187 is taken by another program" "$work/taken.out" || fail "it did not say that the port is taken"

# A desktop without a tray: the service shows its message box and waits.
# A desktop session has a runtime directory (else Qt makes one in TMPDIR).
mkdir -m 700 "$work/runtime"
rc=0
"$under_xvfb" --no-tray -- env HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" CI=1 \
  QUENLITH_BIN="$quenlith" "$run" \
  >"$work/notray.out" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "without a tray scripts/run exited with $rc, expected 1"
grep -q '^run: quenlith found no system tray' "$work/notray.out" || fail "it did not say that there is no tray"
listening && fail "the service still listens"
[ -z "$(ls -A "$work/tmp")" ] || fail "a scratch folder was left behind: $(find "$work/tmp")"

# On a desktop it opens the demo in a browser; when that fails it says why and
# which URL to open by hand. The browsers are stand-ins: one that fails as
# Chromium does as root, an xdg-open that returns 0 and whose browser fails
# after, $BROWSER naming nothing, one that fails without a word, one that works.
mkdir -p "$work/bin" "$work/late"
cat >"$work/bin/chromium-as-root" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
echo "[4242:4242:1219/124301.123456:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not supported. See https://crbug.com/638180." >&2
exit 1
EOF
cat >"$work/late/xdg-open" <<'EOF'
#!/bin/sh
# Its browser outlives it and fails once it has returned 0.
( tail --pid=$$ -s 0.1 -f /dev/null; echo "Error: cannot open display: :0" >&2; exit 1 ) &
exit 0
EOF
cat >"$work/bin/fetching-browser" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
for url; do :; done
python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' "$url" >"$FAKE_LOG.part" &&
  mv "$FAKE_LOG.part" "$FAKE_LOG.page"
EOF
chmod +x "$work/bin/chromium-as-root" "$work/late/xdg-open" "$work/bin/fetching-browser"
# name | directory first on PATH | $BROWSER | what it must say, URL for the demo's (- for nothing)
browser_cases=(
  "root||$work/bin/chromium-as-root|^run: the browser could not be opened \(Running as root without --no-sandbox is not supported\. See https://crbug\.com/638180\.\); open URL by hand$"
  "late|$work/late||^run: the browser could not be opened \(Error: cannot open display: :0\); open URL by hand$"
  "missing||/nonexistent/browser|^run: the browser could not be opened \(\\\$BROWSER names /nonexistent/browser, which is not a program\); open URL by hand$"
  "silent||false|^run: the browser could not be opened \(false exited with 1\); open URL by hand$"
  "works||$work/bin/fetching-browser --new-window %s:other-browser|-"
)
for case in "${browser_cases[@]}"; do
  IFS='|' read -r name path_first browser expected <<<"$case"
  out=$work/browser-$name.out
  log=$work/browser-$name.log
  extra=()
  [ -z "$path_first" ] || extra+=("PATH=$path_first:$PATH")
  [ -z "$browser" ] || extra+=("BROWSER=$browser")
  "$under_xvfb" --helper "$x11_helper" -- env -u CI -u BROWSER HOME="$work/home" TMPDIR="$work/tmp" \
    XDG_RUNTIME_DIR="$work/runtime" QUENLITH_BIN="$quenlith" FAKE_LOG="$log" "${extra[@]}" "$run" >"$out" 2>&1 &
  desktop=$!
  bg+=("$desktop")
  for _ in $(seq 600); do
    if [ "$expected" = - ]; then
      [ -f "$log.page" ] && break
    else
      grep -q '^run: the browser could not be opened' "$out" && break
    fi
    kill -0 "$desktop" 2>/dev/null || fail "$name: scripts/run ended before it opened the browser"
    sleep 0.05
  done
  url=$(sed -n 's/^  Demo page: //p' "$out")
  [ -n "$url" ] || fail "$name: no demo page"
  XDG_RUNTIME_DIR="$work/runtime" "$quenlith" --quit >/dev/null 2>&1 || fail "$name: the service did not quit"
  rc=0
  wait "$desktop" || rc=$?
  [ "$rc" = 0 ] || fail "$name: scripts/run exited with $rc after the service quit, expected 0"
  if [ "$expected" = - ]; then
    grep -q 'could not be opened' "$out" && fail "$name: it said the browser could not be opened"
    [ "$(cat "$log")" = "--new-window $url" ] || fail "$name: the browser was started with: $(cat "$log")"
    grep -q 'quenlith demo' "$log.page" || fail "$name: the browser did not get the demo page"
  else
    grep -Eq "${expected/URL/${url//./\\.}}" "$out" || fail "$name: it did not say why the browser could not be opened"
  fi
  [ -z "$(ls -A "$work/tmp")" ] || fail "$name: a scratch folder was left behind: $(find "$work/tmp")"
done
# It offers --no-sandbox in words, and never starts Chromium so by itself.
grep -q '^run: Chromium runs as root only without its sandbox (--no-sandbox), which scripts/run never adds by itself' "$work/browser-root.out" ||
  fail "it did not say what --no-sandbox would mean"
[ "$(cat "$work/browser-root.log")" = "$(sed -n 's/^  Demo page: //p' "$work/browser-root.out")" ] ||
  fail "Chromium was started again or with other arguments: $(cat "$work/browser-root.log")"
grep -q 'no-sandbox' "$work/browser-late.out" && fail "it offered --no-sandbox to a browser that did not ask for it"

echo "PASS: scripts/run serves the demo, says which fingers it gives and how to stop it, keeps HOME clean, stops on Ctrl+C and on its quit command, says why the service did not come up and why the browser did not open"
