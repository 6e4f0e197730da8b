#!/bin/bash
# One job over several nodes with the MPI build. Build it first, in the folder you submit from:
#
#   cmake -S . -B build-mpi -DTOVCU_MPI=ON && cmake --build build-mpi
#   sbatch examples/slurm.sh examples/default.inp out.stl [key=value ...]
#
# Relative paths are taken from the folder sbatch was run in. The output must be on a file
# system that every node sees; it is written through a temporary beside it and appears only
# when complete (a time limit or scancel leaves the old file).
#
# Adapt to your cluster (these are the lines to change):
# - --nodes: how many nodes; one process per node (per GPU with the cuda build: set
#   --ntasks-per-node to the node's GPU count and --gpus-per-task=1).
# - --cpus-per-task: at most the cores of one node (`sinfo -o '%n %c'` lists them); each
#   process runs its CPU device on exactly the cores Slurm binds it to.
# - --time: mode 2 at 1024^3 takes about 20 s on 15 cores; mode 1 takes two to three times
#   that, plus writing the file.
# - --mpi=pmix below: Open MPI as Debian builds it starts under Slurm only through PMIx
#   (`srun --mpi=list` shows what your Slurm offers).
#SBATCH --job-name=tovcufracls
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=4
#SBATCH --time=00:30:00
#SBATCH --output=tovcufracls-%j.log

set -eu
cd "${SLURM_SUBMIT_DIR:-.}"
job=${1:?usage: sbatch examples/slurm.sh job.inp [out.stl] [key=value ...]}
out=${2:-output.stl}
shift $(($# < 2 ? $# : 2)) # what is left are the key=value overrides
program=${TOVCUFRACLS:-./build-mpi/tovcufracls}
if [ ! -x "$program" ]; then
    echo "slurm.sh: no program at $program (build the MPI build first, or set TOVCUFRACLS)" >&2
    exit 1
fi
# Every format and step: STL is written by all processes at once, PLY and OBJ through process
# 0's writer, and cleanmesh, vertexnormals, 3MF, the print steps and previewfile on the mesh
# gathered on process 0 (whose memory then holds the whole mesh).
# --cpus-per-task again: srun of Slurm 22.05 does not take it from the job, and would bind each
# process to a single core.
srun --mpi=pmix --cpus-per-task="${SLURM_CPUS_PER_TASK:-1}" --cpu-bind=cores \
    "$program" "$job" "$out" "$@"
