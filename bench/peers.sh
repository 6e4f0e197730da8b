#!/usr/bin/env bash
# Runs bench/peers.py in a venv of its own (.venv at the top of the tree, gitignored), making it
# with numpy, scikit-image and vtk the first time. Arguments go to peers.py.
#
#   bench/peers.sh [--prog build/tovcufracls] [--grids 96,128,256] [--rounds 3]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
venv=$top/.venv
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q numpy scikit-image
  # vtk is optional: without it the peer is scikit-image alone.
  "$venv/bin/pip" install -q vtk || echo "peers.sh: vtk did not install; skimage only" >&2
fi
cd "$top"
exec "$venv/bin/python" bench/peers.py "$@"
