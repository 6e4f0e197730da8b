#!/bin/sh
# The print outputs read by the tools users print with: the slicer's own check of the binary
# STL (prusa-slicer --info: manifold, open edges, parts), admesh with its default repairs (what
# it reverses, fixes and adds), the 3MF readers of tests/app_threemf_reader.py, and optionally a
# slice to G-code. Needs prusa-slicer and admesh (Debian packages); lib3mf (pip) if installed.
#
#   bench/print_check.sh [PROGRAM] [--gcode]     (default build/tovcufracls)

set -eu
prog=${1:-build/tovcufracls}
gcode=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in prusa-slicer admesh; do
    command -v "$tool" > /dev/null || { echo "print_check.sh: needs $tool" >&2; exit 1; }
done

check() {
    name=$1
    shift
    "$prog" "$@" -q --stats="$work/s.json"
    stl=$2
    printf '%s: %s\n' "$name" "$(python3 -c "import json; s = json.load(open('$work/s.json')); print('facets', s['facets'], 'pieces', s.get('pieces'), 'open', s.get('open_edges'), 'non-manifold', s.get('nonmanifold_edges'))")"
    printf '  slicer: %s\n' "$(prusa-slicer --info "$stl" 2>/dev/null | grep -E '^(manifold|open_edges|number_of_parts)' | tr '\n' ' ')"
    printf '  admesh: %s\n' "$(admesh "$stl" 2>/dev/null | grep -E 'Facets reversed|Edges fixed|Facets added' | tr -s ' ' | tr '\n' ' ')"
}

printf 'Nx = 32\nNy = 32\nNz = 32\nbinarystl = 1\n' > "$work/zero.inp"
check "default, zero set, 32^3" "$work/zero.inp" "$work/zero.stl"
check "printable.inp (96^3, 100 mm)" "$root/examples/printable.inp" "$work/p.stl"
printf 'Nx = 256\nNy = 256\nNz = 256\nprintable = 1\nmaxtriangles = 100000\n' > "$work/budget.inp"
check "printable 256^3, maxtriangles = 100000" "$work/budget.inp" "$work/b.stl"
"$prog" "$root/examples/printable.inp" "$work/p.3mf" -q
printf '3MF: %s\n' "$(python3 "$root/tests/app_threemf_reader.py" "$work/p.3mf")"
printf '  slicer: %s\n' "$(prusa-slicer --info "$work/p.3mf" 2>/dev/null | grep -E '^(manifold|number_of_facets)' | tr '\n' ' ')"
if [ "$gcode" = --gcode ]; then
    prusa-slicer --export-gcode "$work/p.3mf" -o "$work/p.gcode" > "$work/slice.log" 2>&1 &&
        echo "G-code: $(wc -c < "$work/p.gcode") bytes" || { echo "G-code: failed"; tail -3 "$work/slice.log"; }
fi
