#!/usr/bin/env bash
# Instructions per UserMatch call: callgrind totals of N comparisons minus
# those of 0 comparisons, divided by N, for each synthetic set.
# Usage: bench/matcher/callgrind_per_comparison.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [N]}
n=${2:-2000}
prog=$build/bench/matcher/matcher_callgrind
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

total() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$prog" "$@" >/dev/null 2>"$out/log"
  sed -n 's/^summary: *//p' "$out/cg.out"
}

for set in genuine rough impostor; do
  base=$(total 0 "$set")
  full=$(total "$n" "$set")
  echo "$set: $(( (full - base) / n )) instructions per comparison ($n comparisons, $full - $base Ir)"
done
