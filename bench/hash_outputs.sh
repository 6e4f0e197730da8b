#!/bin/sh
# Hashes every output of the program on the shipped examples and on a 128^3 job: modes 2 and 3
# (standard output), mode 1 in ASCII and binary STL, PLY and OBJ, with and without cleanmesh, and
# the preview picture. A change of structure must leave this list unchanged.
#
#   bench/hash_outputs.sh [PROGRAM]     (default build/tovcufracls)
#
# HASH_EXAMPLES_ONLY=1 leaves out the 128^3 job's lines (for slow runs, e.g. under an emulator).

set -eu
prog=${1:-build/tovcufracls}
if [ ! -x "$prog" ]; then
    echo "hash_outputs.sh: no program at $prog (build first, or give its path)" >&2
    exit 1
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'operatingmode = 1\nNx = 128\nNy = 128\nNz = 128\n' > "$work/n128.inp"
set -- "$root/examples/default.inp" "$root/examples/julia.inp"
[ "${HASH_EXAMPLES_ONLY:-0}" = 1 ] || set -- "$@" "$work/n128.inp"
for job in "$@"; do
    name=$(basename "$job" .inp)
    for mode in 2 3; do
        { cat "$job"; printf 'operatingmode = %s\nverbosity = 0\n' "$mode"; } > "$work/m.inp"
        printf '%s %s mode%s\n' "$("$prog" "$work/m.inp" 2>/dev/null | sha256sum | cut -c1-16)" "$name" "$mode"
    done
    for extra in "" "cleanmesh = 1" "binarystl = 1" "binarystl = 1;cleanmesh = 1"; do
        { cat "$job"; printf 'operatingmode = 1\nverbosity = 0\n'; echo "$extra" | tr ';' '\n'; } > "$work/m.inp"
        for ext in stl ply obj; do
            [ "$ext" != stl ] && echo "$extra" | grep -q binarystl && continue
            "$prog" "$work/m.inp" "$work/out.$ext" > "$work/stdout.txt" 2> /dev/null
            printf '%s %s %s [%s] stdout %s\n' "$(sha256sum < "$work/out.$ext" | cut -c1-16)" \
                "$name" "$ext" "$extra" "$(sha256sum < "$work/stdout.txt" | cut -c1-8)"
        done
    done
    if [ "$name" != n128 ]; then
        { cat "$job"; printf 'operatingmode = 1\nverbosity = 0\npreviewfile = %s\n' "$work/p.png"; } > "$work/m.inp"
        "$prog" "$work/m.inp" "$work/out.stl" > /dev/null 2>&1
        printf '%s %s preview\n' "$(sha256sum < "$work/p.png" | cut -c1-16)" "$name"
    fi
done

# A printable level surface: the closed solid below isolevel, its pieces filtered, as binary
# STL, PLY and 3MF (the coordinates in millimetres), and its statistics.
printf 'Nx = 40\nNy = 40\nNz = 40\nprintable = 1\nprintsize = 50\n' > "$work/level.inp"
for ext in stl ply 3mf; do
    "$prog" "$work/level.inp" "$work/level.$ext" -q > /dev/null 2>&1
    printf '%s level %s [printable]\n' "$(sha256sum < "$work/level.$ext" | cut -c1-16)" "$ext"
done
