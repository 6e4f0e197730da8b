#!/usr/bin/env bash
# The streamed fill against the count: mode 1 (binary STL to /dev/null) and mode 2 of the same
# grid, alternating, with each run's CPU seconds and peak resident memory from /usr/bin/time;
# then the narrow-window job (chunkmb = 1, nblockdiv = 100000) at the small sizes, whose fill
# once took a launch per band of every window.
#
#   bench/fill_memory.sh [PROGRAM] [SIZE] [ROUNDS] [SMALL SIZES]
#   defaults: build/tovcufracls 512 3 "64 96"
set -eu
prog=${1:-build/tovcufracls}
n=${2:-512}
rounds=${3:-3}
small=${4:-64 96}
. "$(dirname "$0")/benchlib.sh"
bench_need_program fill_memory.sh "$prog"
bench_workdir fill_memory

# CPU seconds (user + system) and peak MiB of one run.
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/t" "$@" > /dev/null 2>&1
  awk '{printf "%.2f %.0f", $1 + $2, $3 / 1024}' "$work/t"
}

printf 'Nx = %s\nNy = %s\nNz = %s\nbinarystl = 1\n' "$n" "$n" "$n" > "$work/m1.inp"
printf 'Nx = %s\nNy = %s\nNz = %s\noperatingmode = 2\n' "$n" "$n" "$n" > "$work/m2.inp"
printf '%-5s %-5s %10s %10s %10s %10s %7s\n' N round "cpu 1" "peak 1" "cpu 2" "peak 2" ratio
for r in $(seq "$rounds"); do
  read -r c1 p1 <<< "$(measure "$prog" "$work/m1.inp" /dev/null)"
  read -r c2 p2 <<< "$(measure "$prog" "$work/m2.inp")"
  printf '%-5s %-5s %10s %10s %10s %10s %7.3f\n' "$n" "$r" "$c1" "$p1" "$c2" "$p2" \
    "$(echo "$c1 / $c2" | bc -l)"
done
for s in $small; do
  printf 'Nx = %s\nNy = %s\nNz = %s\nbinarystl = 1\nchunkmb = 1\nnblockdiv = 100000\n' \
    "$s" "$s" "$s" > "$work/c.inp"
  start=$(date +%s.%N)
  "$prog" "$work/c.inp" "$work/c.stl" > /dev/null 2>&1
  printf '%-5s narrow windows: %.2f s wall\n' "$s" "$(echo "$(date +%s.%N) - $start" | bc)"
done
