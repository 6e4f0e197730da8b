#!/usr/bin/env bash
# The MPI build on one machine: the same job on 1, 2, 4 and 8 processes sharing the same cores
# (taskset; one process runs on all of them, several are bound to cores among them, each
# getting its share; BIND=none leaves them to the scheduler), binary STL. Prints per run the wall time,
# the phases' longest times over the processes (counting with the exchange, filling with its
# writes, the writing alone), the balance (longest count and fill over their means) and
# whether the file is byte-identical to the one-process file. One process takes the
# single-process path, which prints no phases.
#
# Each run is repeated ROUNDS times, the process counts taking turns within a round (a shared
# machine drifts less between neighbours); the row with the least wall time is printed.
#
#   bench/mpi_scale.sh [MPI_PROGRAM] [SIZES] [PROCESSES] [CORES] [FORMAT] [ROUNDS] [KEYS]
#   defaults: build-mpi/tovcufracls "256 512" "1 2 4 8" 0-7 binary 2 ""
# KEYS: more lines of the job, ';'-separated (e.g. "nblockdiv = 8").
set -eu
prog=${1:-build-mpi/tovcufracls}
sizes=${2:-256 512}
procs=${3:-1 2 4 8}
cores=${4:-0-7}
format=${5:-binary}
rounds=${6:-2}
keys=${7:-}
binary=$([ "$format" = binary ] && echo 1 || echo 0)
ncores=$(taskset -c "$cores" nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/mpi_scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export OMPI_MCA_btl_vader_single_copy_mechanism=none
runas=()
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  runas=(--allow-run-as-root)
fi
printf '%-6s %-5s %9s %9s %9s %9s %9s %9s %s\n' N procs "wall s" "count s" "fill s" "write s" \
  "count bal" "fill bal" bytes
first=${procs%% *}
for n in $sizes; do
  printf 'Nx = %s\nNy = %s\nNz = %s\nbinarystl = %s\nverbosity = 2\n' "$n" "$n" "$n" "$binary" > "$work/job.inp"
  echo "$keys" | tr ';' '\n' >> "$work/job.inp"
  declare -A best=() row=()
  for _ in $(seq "$rounds"); do
    for p in $procs; do
      start=$(date +%s.%N)
      # One process has all the cores; several are bound each to its share of them
      # (BIND=none: all of them left to the scheduler, each process with its share).
      place=(--bind-to none)
      if [ "$p" -gt 1 ] && [ "${BIND:-core}" = core ]; then
        place=(--map-by "slot:PE=$(( ncores / p > 0 ? ncores / p : 1 ))" --bind-to core)
      fi
      taskset -c "$cores" mpirun "${runas[@]}" --oversubscribe "${place[@]}" -n "$p" "$prog" \
        "$work/job.inp" "$work/out.stl" > "$work/log.txt" 2>/dev/null
      end=$(date +%s.%N)
      wall=$(echo "$end - $start" | bc)
      phases=$(sed -n 's/^debug: [0-9]* processes: counting \([0-9.]*\) s, filling \([0-9.]*\) s, writing \([0-9.]*\) s; longest over mean: counting \([0-9.]*\), filling \([0-9.]*\);.*$/\1 \2 \3 \4 \5/p' "$work/log.txt")
      [ -n "$phases" ] || phases="- - - - -"
      if [ "$p" = "$first" ]; then
        mv "$work/out.stl" "$work/ref.stl"; same=reference
      else
        same=$(cmp -s "$work/ref.stl" "$work/out.stl" && echo identical || echo DIFFERENT)
      fi
      if [ -z "${best[$p]:-}" ] || [ "$(echo "$wall < ${best[$p]}" | bc)" = 1 ]; then
        best[$p]=$wall
        # shellcheck disable=SC2086
        row[$p]=$(printf '%-6s %-5s %9.2f %9s %9s %9s %9s %9s %s' "$n" "$p" "$wall" $phases "$same")
      fi
    done
  done
  for p in $procs; do echo "${row[$p]}"; done
  unset best row
  rm -f "$work/ref.stl"
done
