#!/usr/bin/env bash
# Mode 1 ASCII STL against the bare write of its bytes: the default field at N^3 (default 512),
# written to a new file in DIR by the program (which syncs the file and its folder before the
# rename), then the same bytes copied to a new file by dd with bs=8M conv=fsync, then mode 2 on
# the same grid (the count the program does before its first facet). The three alternate round
# by round, so a drifting machine moves them alike; each round prints the walls and the ratios
# program / dd and program / (mode 2 + dd), and the last line their medians.
#
#   bench/ascii_write.sh [PROGRAM] [N] [ROUNDS] [DIR]
#   defaults: build/tovcufracls 512 5 ${TMPDIR:-/tmp}      (512^3 writes about 2.8 GB)
set -eu
prog=${1:-build/tovcufracls}
n=${2:-512}
rounds=${3:-5}
dir=${4:-${TMPDIR:-/tmp}}
. "$(dirname "$0")/benchlib.sh"
bench_need_program ascii_write.sh "$prog"
bench_workdir ascii_write "$dir"

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf 'Nx = %s\nNy = %s\nNz = %s\nverbosity = 0\n' "$n" "$n" "$n" > "$work/a.inp"
printf 'Nx = %s\nNy = %s\nNz = %s\nverbosity = 0\noperatingmode = 2\n' "$n" "$n" "$n" \
    > "$work/c.inp"
"$prog" "$work/a.inp" "$work/ref.stl" > /dev/null 2>&1
echo "# $prog, $n^3, $(stat -c %s "$work/ref.stl") bytes, $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-5s %9s %9s %9s %10s %14s\n' round program dd "mode 2" program/dd "program/(m2+dd)"
: > "$work/r1"
: > "$work/r2"
for r in $(seq "$rounds"); do
    rm -f "$work/out.stl" "$work/copy.stl"
    a=$(wall "$prog" "$work/a.inp" "$work/out.stl")
    cmp -s "$work/out.stl" "$work/ref.stl" || { echo "ascii_write.sh: round $r wrote other bytes" >&2; exit 1; }
    rm -f "$work/out.stl"
    b=$(wall dd if="$work/ref.stl" of="$work/copy.stl" bs=8M conv=fsync status=none)
    rm -f "$work/copy.stl"
    c=$(wall "$prog" "$work/c.inp")
    r1=$(echo "$a / $b" | bc -l)
    r2=$(echo "$a / ($b + $c)" | bc -l)
    echo "$r1" >> "$work/r1"
    echo "$r2" >> "$work/r2"
    printf '%-5s %9.2f %9.2f %9.2f %10.3f %14.3f\n' "$r" "$a" "$b" "$c" "$r1" "$r2"
done
printf '%-5s %9s %9s %9s %10.3f %14.3f\n' median "" "" "" "$(median < "$work/r1")" \
    "$(median < "$work/r2")"
