#!/usr/bin/env bash
# Instructions per comparison: callgrind totals of N comparisons minus those
# of 0 comparisons, divided by N, for each synthetic set. MODE: usermatch
# (UserMatch calls), prepared (TrovemarkMatchPrepared on prepared records) or
# identify (searches at level 3 of the set's B templates).
# Usage: bench/matcher/callgrind_per_comparison.sh BUILD_DIR [N] [MODE]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [N]}
n=${2:-2000}
mode=${3:-usermatch}
prog=$build/bench/matcher/matcher_callgrind
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

total() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$prog" "$@" >/dev/null 2>"$out/log"
  sed -n 's/^summary: *//p' "$out/cg.out"
}

for set in genuine rough impostor; do
  base=$(total 0 "$set" "$mode")
  full=$(total "$n" "$set" "$mode")
  echo "$set ($mode): $(( (full - base) / n )) instructions per comparison ($n comparisons, $full - $base Ir)"
done
