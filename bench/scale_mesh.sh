#!/usr/bin/env bash
# How the mesher scales with the grid: the default field at 128^3 to 1024^3 (and 2048^3 with
# --big), mode 2 (the count) and mode 1 binary STL to /dev/null and to a file, where the file
# system has room for it. For each run: wall seconds, CPU seconds (user + system), CPU
# nanoseconds per cell, peak resident memory (GNU time's maximum resident set), the facets and
# the output's size. With several rounds each figure is the median of its rounds.
#
#   bench/scale_mesh.sh [--big] [--rounds R] [--dir DIR] [--sizes "N ..."] [PROGRAM]
#
# PROGRAM defaults to build/tovcufracls; DIR (default: a new folder in ${TMPDIR:-/tmp}) takes
# the output files, each deleted after its run. A file run is left out ("no room") when DIR's
# free space is less than 1.2 times the file's size (from the /dev/null run's facets) plus 1 GiB.
# --big adds 2048^3: about 8.6 G cells, some minutes per run on 15 cores and a binary STL of
# tens of GB.
set -eu

prog=build/tovcufracls
sizes="128 256 512 1024"
rounds=1
dir=""
while [ $# -gt 0 ]; do
    case $1 in
        --big) big=1 ;;
        --rounds) rounds=$2; shift ;;
        --dir) dir=$2; shift ;;
        --sizes) sizes=$2; shift ;;
        -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
        *) prog=$1 ;;
    esac
    shift
done
[ -n "${big:-}" ] && sizes="$sizes 2048"
if [ ! -x "$prog" ]; then
    echo "scale_mesh.sh: no program at $prog (build first, or give its path)" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "scale_mesh.sh: needs GNU time at /usr/bin/time for the peak memory" >&2
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/scale_mesh.XXXXXX")
trap 'rm -rf "$work"' EXIT
out_dir=${dir:-$work}
mkdir -p "$out_dir"

# The median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run of job $1 writing $2 (none: mode 2): appends "wall cpu rss_kb facets bytes" to $3.
run_once() {
    local args=("$1")
    [ -n "$2" ] && args+=("$2")
    # Only a regular file left by an earlier run is removed, never a device such as /dev/null.
    if [ -n "$2" ] && [ -f "$2" ] && [ ! -L "$2" ]; then rm -f "$2"; fi
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$prog" "${args[@]}" > "$work/stdout.txt" \
        2> "$work/stderr.txt" || {
        echo "scale_mesh.sh: $prog $1 $2 failed:" >&2
        cat "$work/stdout.txt" "$work/stderr.txt" >&2
        exit 1
    }
    # GNU time appends its own line to the output file; the last one holds the figures.
    read -r wall user sys rss < <(tail -n 1 "$work/time.txt")
    facets=$(sed -n 's/^triangle count = \([0-9]*\)$/\1/p; s/.* STL, \([0-9]*\) facets.*/\1/p' \
        "$work/stdout.txt" "$work/stderr.txt" | head -n 1)
    bytes=0
    if [ -n "$2" ] && [ -f "$2" ] && [ ! -L "$2" ]; then
        bytes=$(stat -c %s "$2")
        rm -f "$2"
    fi
    echo "$wall $(echo "$user + $sys" | bc -l) $rss ${facets:-0} $bytes" >> "$3"
}

# The median row of the runs in $1 for a grid of $2^3 cells, labelled $3.
report() {
    local cells wall cpu rss facets bytes
    cells=$(echo "$2 * $2 * $2" | bc)
    wall=$(awk '{ print $1 }' "$1" | median)
    cpu=$(awk '{ print $2 }' "$1" | median)
    rss=$(awk '{ print $3 }' "$1" | median)
    facets=$(awk '{ print $4 }' "$1" | median)
    bytes=$(awk '{ print $5 }' "$1" | median)
    printf '%6s %-10s %9.2f %9.2f %10.2f %9.0f %12.0f %10.1f\n' "$2" "$3" "$wall" "$cpu" \
        "$(echo "$cpu * 1000000000 / $cells" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$facets" \
        "$(echo "$bytes / 1048576" | bc -l)"
}

echo "# $prog, $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg), $rounds round(s); files in $out_dir"
printf '%6s %-10s %9s %9s %10s %9s %12s %10s\n' N run wall_s cpu_s cpu_ns/cell rss_MB facets out_MB
for n in $sizes; do
    printf 'Nx = %s\nNy = %s\nNz = %s\nverbosity = 0\noperatingmode = 2\n' "$n" "$n" "$n" \
        > "$work/count.inp"
    printf 'Nx = %s\nNy = %s\nNz = %s\nverbosity = 0\nbinarystl = 1\n' "$n" "$n" "$n" \
        > "$work/binary.inp"
    rm -f "$work"/runs.*
    for _ in $(seq "$rounds"); do
        run_once "$work/count.inp" "" "$work/runs.mode2"
        run_once "$work/binary.inp" /dev/null "$work/runs.null"
    done
    report "$work/runs.mode2" "$n" mode2
    report "$work/runs.null" "$n" bin-null
    facets=$(awk '{ print $4 }' "$work/runs.null" | head -n 1)
    need=$(echo "(84 + 50 * $facets) * 1.2 + 1073741824" | bc -l)
    free=$(df -P -B1 "$out_dir" | awk 'NR == 2 { print $4 }')
    if [ "$(echo "$free > $need" | bc)" -eq 1 ]; then
        for _ in $(seq "$rounds"); do
            run_once "$work/binary.inp" "$out_dir/scale_mesh_out.stl" "$work/runs.file"
        done
        report "$work/runs.file" "$n" bin-file
    else
        printf '%6s %-10s no room: %.1f GB needed, %.1f GB free in %s\n' "$n" bin-file \
            "$(echo "$need / 1000000000" | bc -l)" "$(echo "$free / 1000000000" | bc -l)" "$out_dir"
    fi
done
