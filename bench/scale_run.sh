#!/bin/sh
# Scale run: the default field at growing grids, mode 2 (count) and mode 1 (ASCII and binary
# STL), one run each: wall time, user and system time, peak resident memory, the output's size,
# the wall time per cell and the CPU time (user + system) per cell. CPU ns per cell stays flat
# over the sizes when the cost is linear in the cells. Peak memory is GNU time's maximum
# resident set where /usr/bin/time is installed (which also gives the CPU time), else the
# process's VmHWM sampled from /proc while it runs.
#
#   bench/scale_run.sh [--2048] [PROGRAM] [SIZES...]
#                                      (default build/tovcufracls, 128 256 512 1024)
#
# --2048 adds a 2048^3 grid to the default sizes (long: minutes per run). Set SCALE_RUNS to the
# runs wanted (default "mode2 ascii binary"; e.g. SCALE_RUNS=mode2 for the count alone),
# SCALE_KEYS to extra "key = value" lines (e.g. 'nblockdiv = 512'), SCALE_DIR to a folder with
# room for the largest mesh (default a temporary one; outputs are deleted after each run).

set -eu
big=
if [ "${1:-}" = --2048 ]; then
    big=2048
    shift
fi
prog=${1:-build/tovcufracls}
[ $# -gt 0 ] && shift
sizes=${*:-128 256 512 1024 $big}
runs=${SCALE_RUNS:-mode2 ascii binary}
if [ ! -x "$prog" ]; then
    echo "scale_run.sh: no program at $prog (build first, or give its path)" >&2
    exit 1
fi
work=${SCALE_DIR:-$(mktemp -d)}
keys=${SCALE_KEYS:-}

# Runs the program on $1 with output $2; prints "wall user sys rss_kb" ("-" for what is not
# known).
measure() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$prog" "$1" "$2" > /dev/null 2>&1
        cat "$work/time.txt"
        return
    fi
    start=$(date +%s.%N)
    "$prog" "$1" "$2" > /dev/null 2>&1 &
    pid=$!
    hwm=0
    while kill -0 "$pid" 2> /dev/null; do
        v=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2> /dev/null || echo 0)
        [ -n "$v" ] && [ "$v" -gt "$hwm" ] && hwm=$v
        sleep 0.2
    done
    wait "$pid"
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) - - $hwm"
}

printf '%6s %-8s %9s %9s %8s %8s %11s %10s %10s\n' N run wall_s user_s sys_s rss_MB output_MB \
    ns/cell cpu_ns/cell
for n in $sizes; do
    for run in $runs; do
        case $run in
            mode2) extra='operatingmode = 2' ;;
            ascii) extra='operatingmode = 1' ;;
            binary) extra='operatingmode = 1
binarystl = 1' ;;
            *)
                echo "scale_run.sh: unknown run $run (mode2, ascii or binary)" >&2
                exit 1
                ;;
        esac
        printf 'Nx = %s\nNy = %s\nNz = %s\nverbosity = 0\n%s\n%s\n' "$n" "$n" "$n" "$extra" \
            "$keys" > "$work/job.inp"
        rm -f "$work/out.stl"
        set -- $(measure "$work/job.inp" "$work/out.stl")
        size=0
        [ -f "$work/out.stl" ] && size=$(stat -c %s "$work/out.stl")
        rm -f "$work/out.stl"
        rss=$(echo "$4" | awk '{ if ($1 == "-") print "-"; else printf "%.0f", $1 / 1024 }')
        cpu=$(echo "$2 $3 $n" | awk '{ if ($1 == "-") print "-";
            else printf "%.2f", ($1 + $2) * 1e9 / ($3 * $3 * $3) }')
        printf '%6s %-8s %9s %9s %8s %8s %11.1f %10.2f %10s\n' "$n" "$run" "$1" "$2" "$3" "$rss" \
            "$(echo "$size / 1048576" | bc -l)" "$(echo "$1 * 1000000000 / ($n * $n * $n)" | bc -l)" \
            "$cpu"
    done
done
[ -z "${SCALE_DIR:-}" ] && rm -rf "$work"
exit 0
