#!/usr/bin/env bash
# Mode 1 (binary STL) against mode 2 plus the time to write the same file: the default field at
# 256^3 and 512^3. Each round runs A (mode 1, writing out.stl) and then B (mode 2, then the
# bytes A wrote written to a new file as the program writes them: write(2) in 1 MiB pieces
# from memory, then fsync, by dd), so a drifting machine moves both alike; prints each round's
# walls, their ratio, and the median ratio over the rounds.
#
#   bench/mode1_ratio.sh [PROGRAM] [SIZES] [ROUNDS] [KEYS]
#   defaults: build/tovcufracls "256 512" 5 ""     (KEYS: more job lines, ';'-separated)
set -eu
prog=${1:-build/tovcufracls}
sizes=${2:-256 512}
rounds=${3:-5}
keys=${4:-}
. "$(dirname "$0")/benchlib.sh"
bench_need_program mode1_ratio.sh "$prog"
bench_workdir mode1_ratio


printf '%-6s %-5s %9s %9s %9s %7s\n' N round "mode 1" "mode 2" "write" ratio
for n in $sizes; do
  printf 'Nx = %s\nNy = %s\nNz = %s\nbinarystl = 1\n' "$n" "$n" "$n" > "$work/a.inp"
  printf 'Nx = %s\nNy = %s\nNz = %s\noperatingmode = 2\n' "$n" "$n" "$n" > "$work/b.inp"
  echo "$keys" | tr ';' '\n' | tee -a "$work/a.inp" >> "$work/b.inp"
  ratios=()
  for r in $(seq "$rounds"); do
    a=$(wall "$prog" "$work/a.inp" "$work/out.stl")
    b=$(wall "$prog" "$work/b.inp")
    w=$(wall dd if="$work/out.stl" of="$work/copy.stl" bs=1M conv=fsync status=none)
    rm -f "$work/copy.stl"
    ratio=$(echo "$a / ($b + $w)" | bc -l)
    ratios+=("$ratio")
    printf '%-6s %-5s %9.2f %9.2f %9.2f %7.3f\n' "$n" "$r" "$a" "$b" "$w" "$ratio"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  printf '%-6s median ratio %.3f\n' "$n" "$median"
  rm -f "$work/out.stl"
done
