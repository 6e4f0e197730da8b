#!/usr/bin/env bash
# Peak resident memory of each process of a mode 1 binary STL run (GNU time's maximum resident
# set size per rank), on 1, 2, 4 and 8 processes of this machine. Prints per run the size, the
# processes, the wall time, the largest and the smallest peak over the ranks in MB, and
# whether the file equals the one-process file. One process takes the single-process path.
#
#   bench/mpi_memory.sh [MPI_PROGRAM] [SIZE] [PROCESSES] [OUTPUT] [KEYS]
#   defaults: build-mpi/tovcufracls 512 "1 2 4 8" (a file in a temporary folder) ""
# OUTPUT: /dev/null to write nowhere (no comparison then). KEYS: more lines of the job,
# ';'-separated (e.g. "xyz_min = (3, 3, 3);xyz_max = (4, 4, 4)": a box without a surface).
set -eu
prog=${1:-build-mpi/tovcufracls}
n=${2:-512}
procs=${3:-1 2 4 8}
out=${4:-}
keys=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/mpi_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "$out" ] || out=$work/out.stl
export OMPI_MCA_btl_vader_single_copy_mechanism=none
runas=()
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  runas=(--allow-run-as-root)
fi
printf 'Nx = %s\nNy = %s\nNz = %s\nbinarystl = 1\nverbosity = 0\n' "$n" "$n" "$n" > "$work/job.inp"
echo "$keys" | tr ';' '\n' >> "$work/job.inp"
# A copy of the program: a build while the bench runs leaves it alone.
cp "$prog" "$work/prog"
prog=$work/prog
printf '%-6s %-5s %8s %10s %10s %s\n' N procs "wall s" "peak MB" "least MB" bytes
for p in $procs; do
  rm -f "$work"/rss.*
  start=$(date +%s.%N)
  mpirun "${runas[@]}" --oversubscribe --bind-to none -n "$p" \
    sh -c '/usr/bin/time -f %M -o "$0/rss.$OMPI_COMM_WORLD_RANK" "$@"' "$work" \
    "$prog" "$work/job.inp" "$out" > /dev/null 2>&1
  end=$(date +%s.%N)
  kb=$(cat "$work"/rss.* | sort -n)
  most=$(echo "$kb" | tail -1)
  least=$(echo "$kb" | head -1)
  if [ "$out" = /dev/null ]; then
    same=-
  elif [ "$p" = "${procs%% *}" ]; then
    mv "$out" "$work/ref.stl"; same=reference
  else
    same=$(cmp -s "$work/ref.stl" "$out" && echo identical || echo DIFFERENT)
  fi
  printf '%-6s %-5s %8.2f %10d %10d %s\n' "$n" "$p" "$(echo "$end - $start" | bc)" \
    $((most / 1024)) $((least / 1024)) "$same"
done
