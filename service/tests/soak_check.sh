#!/usr/bin/env bash
# The real service under load for a bounded time, on loopback only, with the
# simulated reader running fast jobs. Runs inside run_under_xvfb.sh (the
# service needs a tray).
#   soak_check.sh QUENLITH SOAK_CLIENT OUTDIR [rss]
# QUENLITH_SOAK_SECONDS sets the length of the load (default 120). With "rss"
# the service's memory must also have settled: the mean resident size of the
# last quarter of the run at most 25 % above that of the second quarter.
set -euo pipefail
exe=$1
client=$2
out=$3
check_rss=${4:-}
seconds=${QUENLITH_SOAK_SECONDS:-120}
mkdir -p "$out"
rm -f "$out"/rss.txt "$out"/quenlith.log

# shellcheck source-path=SCRIPTDIR source=../../cmake/check_helpers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../cmake/check_helpers.sh"
fail_details() { [ -f "$out/quenlith.log" ] && tail -n 30 "$out/quenlith.log"; }
running() { kill -0 "$app" 2>/dev/null; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$app/status" 2>/dev/null || true; }

# Jobs ten times faster than a person: about three captures and an enrolment
# every two seconds.
printf '{"speed": %s}\n' "${QUENLITH_SOAK_SPEED:-10}" >"$out/scenario.json"
export PALVEX_SIM_SCENARIO=$out/scenario.json

"$exe" >"$out/quenlith.log" 2>&1 &
app=$!
sampler=""
trap 'kill "$app" ${sampler:+"$sampler"} 2>/dev/null || true' EXIT
wait_for 30 listening || fail "the service never listened on 127.0.0.1:21187"

start=$(date +%s)
(
  while kill -0 "$app" 2>/dev/null; do
    echo "$(($(date +%s) - start)) $(rss_kib)" >>"$out/rss.txt"
    sleep 1
  done
) &
sampler=$!

"$client" "$seconds" || fail "the load client found a fault"
running || fail "the service died under load"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=""

# Quit through the window's File menu, so the sanitizers see a normal exit
# and report leaks. The tray icon is the program's only visible window.
icon=""
wait_for 5 eval 'icon=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1); [ -n "$icon" ]' ||
  fail "no tray icon window"
xdotool mousemove --window "$icon" 6 6 click --repeat 2 --delay 120 1
win=""
wait_for 10 eval 'win=$(visible_window); [ -n "$win" ]' ||
  fail "the window did not show"
sleep 0.3
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key alt+f
sleep 0.5
xdotool key q
wait_for 60 eval '! running' || fail "Quit did not end the service"
set +e
wait "$app"
rc=$?
set -e
trap - EXIT
if grep -E -q 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out/quenlith.log"; then
  grep -E -A20 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out/quenlith.log" | head -n 60 >&2
  fail "the sanitizers reported an error"
fi
[ "$rc" = 0 ] || fail "exit code $rc after Quit, expected 0"

# Memory: mean resident size per quarter of the run, in MiB.
read -r q1 q2 q3 q4 peak < <(awk -v n="$seconds" '
  $2 != "" { q = int(4 * $1 / (n + 1)); if (q > 3) q = 3; s[q] += $2; c[q]++; if ($2 > p) p = $2 }
  END { for (i = 0; i < 4; i++) printf "%.1f ", (c[i] ? s[i] / c[i] : 0) / 1024; printf "%.1f\n", p / 1024 }' \
  "$out/rss.txt")
echo "service RSS (MiB), mean per quarter of the ${seconds} s run: $q1 $q2 $q3 $q4, peak $peak"
if [ "$check_rss" = rss ]; then
  awk -v a="$q2" -v b="$q4" 'BEGIN { exit !(b <= a * 1.25) }' ||
    fail "memory did not settle: the last quarter's mean $q4 MiB is over 1.25 x $q2 MiB"
fi
echo "PASS: soak, ${seconds} s under load, Quit with exit code 0"
