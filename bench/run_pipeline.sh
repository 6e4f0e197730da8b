#!/bin/sh
# Whole-program runs of the mesher: the default field at 64^3 and 128^3 (and 256^3 with
# --large) in modes 2 (count), 3 (area) and 1 (mesh to STL), start-up and file output included.
# Prints the median wall seconds, cells per second and the peak memory of one run (GNU time) for
# each job. Times with farm-bench where it is installed, else with a plain loop timed by date.
#
#   bench/run_pipeline.sh [--large] [PROGRAM [RUNS]]     (default build/tovcufracls, 5 runs)

set -eu

sizes="64 128"
if [ "${1:-}" = "--large" ]; then
    sizes="64 128 256"
    shift
fi
prog=${1:-build/tovcufracls}
runs=${2:-5}
if [ ! -x "$prog" ]; then
    echo "run_pipeline.sh: no program at $prog (build first, or give its path)" >&2
    exit 1
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "whole-program runs of $prog, $(nproc) cores, $runs runs each"
for n in $sizes; do
    for mode in 2 3 1; do
        job="$work/job_${n}_${mode}.inp"
        printf 'operatingmode = %s\nNx = %s\nNy = %s\nNz = %s\n' "$mode" "$n" "$n" "$n" > "$job"
        cells=$((n * n * n))
        peak=""
        if [ -x /usr/bin/time ]; then
            peak=$(/usr/bin/time -f '%M' "$prog" "$job" "$work/out.stl" 2>&1 > /dev/null | tail -n 1)
        fi
        if command -v farm-bench > /dev/null 2>&1; then
            median=$(farm-bench -n "$runs" --timeout 600 -- "$prog" "$job" "$work/out.stl" 2>&1 |
                awk '/^A wall s/ { print $5 }')
        else
            times=""
            i=0
            while [ "$i" -lt "$runs" ]; do
                t0=$(date +%s.%N)
                "$prog" "$job" "$work/out.stl" > /dev/null
                t1=$(date +%s.%N)
                times="$times $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
                i=$((i + 1))
            done
            median=$(printf '%s\n' $times | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        fi
        awk -v n="$n" -v m="$mode" -v t="$median" -v c="$cells" -v k="$peak" 'BEGIN {
            printf "%4d^3 mode %d: median wall %8.3f s  %8.2f Mcells/s  peak RSS %s\n", n, m, t,
                c / t / 1e6, k == "" ? "(no /usr/bin/time)" : sprintf("%.1f MiB", k / 1024) }'
    done
done
