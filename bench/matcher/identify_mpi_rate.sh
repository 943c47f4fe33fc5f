#!/usr/bin/env bash
# The search rate of trovemark-identify on CORES threads beside
# trovemark-identify-mpi on the same cores split into ranks, on one gallery
# file (identify_bench --keep 1 leaves a million-record one). Each figure is
# the median of RUNS runs, the layouts taking turns.
#   identify_mpi_rate.sh BUILD_DIR GALLERY PROBE [CORES] [RUNS]
set -euo pipefail
build=$1
gallery=$2
probe=$3
cores=${4:-8}
runs=${5:-5}
tools=$build/trovemark/tools
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
rate() { sed -n 's/.*: \([0-9]*\) comparisons per second.*/\1/p'; }

layouts=("1")
for n in 2 4 8 16; do
  [ "$n" -le "$cores" ] && [ $((cores % n)) = 0 ] && layouts+=("$n")
done
declare -A rates
for ((r = 0; r < runs; r++)); do
  for n in "${layouts[@]}"; do
    if [ "$n" = 1 ]; then
      line=$("$tools/trovemark-identify" -j "$cores" "$probe" "$gallery" | tail -n 1)
    else
      # Unbound: a rank's threads would otherwise share the core Open MPI binds it to.
      line=$(mpiexec --oversubscribe --bind-to none -n "$n" "$tools/mpi/trovemark-identify-mpi" \
        -j $((cores / n)) "$probe" "$gallery" | tail -n 1)
    fi
    rates[$n]="${rates[$n]:-} $(rate <<<"$line")"
  done
done
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
single=$(median <<<"${rates[1]}")
echo "$cores cores, median of $runs runs (comparisons per second; per core)"
for n in "${layouts[@]}"; do
  m=$(median <<<"${rates[$n]}")
  if [ "$n" = 1 ]; then what="1 process x $cores threads"; else what="$n ranks x $((cores / n)) thread(s)"; fi
  printf '  %-24s %9d  %7d  %5.1f %% of one process\n' "$what" "$m" $((m / cores)) \
    "$(awk -v a="$m" -v b="$single" 'BEGIN { print 100 * a / b }')"
done
