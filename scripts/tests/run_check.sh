#!/usr/bin/env bash
# scripts/run without a display, as on a server or in CI: it says when the
# service listens and serves the demo, keeps the service's settings out of
# HOME, refuses a second start, stops everything on Ctrl+C, and says what went
# wrong, with exit code 1, when the service does not come up. Needs port 21187
# (run it through cmake/private_port.sh).
#   run_check.sh QUENLITH RUN_UNDER_XVFB
set -euo pipefail
quenlith=$(realpath "$1")
under_xvfb=$(realpath "$2")
run=$(realpath "$(dirname "$0")/../run")

work=$(mktemp -d /tmp/quenlith-run-check.XXXXXX)
bg=()
cleanup() {
  local pid
  for pid in "${bg[@]}"; do
    kill "$pid" 2>/dev/null || true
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

# The demo: a job of its own (job control on), so that Ctrl+C can reach it.
set -m
run_script demo QUENLITH_BIN="$quenlith" &
demo=$!
bg+=("$demo")
set +m
for _ in $(seq 600); do
  grep -q '^  Demo page: ' "$work/demo.out" && break
  kill -0 "$demo" 2>/dev/null || fail "scripts/run ended before it served the demo"
  sleep 0.05
done
grep -q '^  Demo page: ' "$work/demo.out" || fail "no demo page within 30 s"
grep -q '^run: quenlith [0-9.]* listens on 127.0.0.1:21187 (protocols 1, 2)$' "$work/demo.out" ||
  fail "it did not say that the service listens"
url=$(sed -n 's/^  Demo page: //p' "$work/demo.out")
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

echo "PASS: scripts/run serves the demo, keeps HOME clean, stops on Ctrl+C, and says why the service did not come up"
