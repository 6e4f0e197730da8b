#!/bin/bash
# One job over several nodes with the MPI build (cmake -S . -B build-mpi -DTOVCU_MPI=ON &&
# cmake --build build-mpi). One process per node (or per GPU on the cuda backend): each takes
# the cores Slurm gives it as its CPU device's workers. The output must be on a file system that
# every node sees; it is written through a temporary beside it and appears only when complete.
#
#   sbatch examples/slurm.sh job.inp /shared/path/out.stl
#SBATCH --job-name=tovcufracls
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --time=01:00:00
#SBATCH --output=tovcufracls-%j.log

set -eu
job=${1:?input file}
out=${2:?output STL path on a shared file system}
# Binary or ASCII STL only; PLY, OBJ, cleanmesh, vertexnormals and previewfile need one process.
srun --cpu-bind=cores ./build-mpi/tovcufracls "$job" "$out"
