#!/usr/bin/env bash
# The MPI build against the single-process program: 1, 2, 3 and 8 processes on this machine
# must write the same bytes (ASCII and binary STL, a grid of several slabs and windows) and print
# the same results (modes 2 and 3); ASCII text spooled in TMPDIR past the budget gives the same
# bytes, and a TMPDIR that fails gives one line; nothing but the output's temporary is made
# beside it; the formats and steps that take the whole mesh (gathered on process 0) write the
# same bytes on 2, 3 and 5; a failing process stops all of them with one line and leaves the
# output as it was.
#
#   tests/mpi_test.sh MPI_PROGRAM SINGLE_PROGRAM [FAILURE_TEST_BINARY [GATHER_TEST_BINARY]]
set -u
mpiprog=$1
single=$2
failbin=${3:-}
gatherbin=${4:-}
work=$(mktemp -d)
trap 'mountpoint -q "$work/full" && umount "$work/full"; rm -rf "$work"' EXIT
# Loopback without a terminal, as root in CI: shared memory without the cross-process copy
# mechanism that containers often forbid.
export OMPI_MCA_btl_vader_single_copy_mechanism=none
export OMPI_MCA_rmaps_base_oversubscribe=1
runas=()
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  runas=(--allow-run-as-root)
fi
mpi() { local n=$1; shift; timeout 120 mpirun "${runas[@]}" --oversubscribe --bind-to none -n "$n" "$@"; }
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A grid of several slabs and windows (chunkmb = 1), the Julia example as it ships, and a grid
# whose processes cannot keep every value they count (the fill then samples again).
printf 'Nx = 44\nNy = 52\nNz = 60\nnblockdiv = 8\nnthreads = 64\nchunkmb = 1\n' > "$work/a.inp"
cp "$(dirname "$0")/../examples/julia.inp" "$work/b.inp"
printf 'Nx = 80\nNy = 72\nNz = 64\nnblockdiv = 8\nnthreads = 64\nchunkmb = 1\n' > "$work/c.inp"
for job in "a:every value kept" "b:every value kept" "c:values sampled again"; do
  want=${job#*:}
  job=${job%%:*}
  mpi 2 "$mpiprog" "$work/$job.inp" "$work/out.stl" verbosity=2 2>/dev/null |
    grep -q "debug: 2 processes.*; $want" || fail "$job on 2 processes: not \"$want\""
done
for job in a b c; do
  for extra in "binarystl = 0" "binarystl = 1"; do
    "$single" "$work/$job.inp" "$work/ref.stl" operatingmode=1 "$extra" > "$work/ref.txt" 2>/dev/null
    for n in 1 2 3; do
      rm -f "$work/out.stl"
      mpi "$n" "$mpiprog" "$work/$job.inp" "$work/out.stl" operatingmode=1 "$extra" \
        > "$work/out.txt" 2>/dev/null || fail "$job [$extra] on $n processes: exit status"
      cmp -s "$work/ref.stl" "$work/out.stl" || fail "$job [$extra] on $n processes: other bytes"
      cmp -s "$work/ref.txt" "$work/out.txt" || fail "$job [$extra] on $n processes: other output"
    done
  done
  for mode in 2 3; do
    for v in 0 1; do
      "$single" "$work/$job.inp" operatingmode=$mode verbosity=$v > "$work/ref.txt" 2>/dev/null
      for n in 1 2 3; do
        mpi "$n" "$mpiprog" "$work/$job.inp" operatingmode=$mode verbosity=$v > "$work/out.txt" 2>/dev/null ||
          fail "$job mode $mode on $n processes: exit status"
        cmp -s "$work/ref.txt" "$work/out.txt" ||
          { fail "$job mode $mode verbosity $v on $n processes: other output"; diff "$work/ref.txt" "$work/out.txt" | head -5; }
      done
    done
  done
done
# The temporaries: ".NAME.tovcufracls-XXXXXX" (the output's) and "NAME.XXXXXX" (spools).
if find "$work" -name '.*.tovcufracls-*' -o -name '*.stl.??????' | grep -q .; then
  fail "a temporary was left beside the outputs"
fi

# Eight processes on a 128^3 job, ASCII and binary: the same bytes as one.
printf 'Nx = 128\nNy = 128\nNz = 128\n' > "$work/e.inp"
for extra in "binarystl = 0" "binarystl = 1"; do
  "$single" "$work/e.inp" "$work/ref.stl" "$extra" > /dev/null 2>&1
  rm -f "$work/out.stl"
  mpi 8 "$mpiprog" "$work/e.inp" "$work/out.stl" "$extra" > /dev/null 2>&1 ||
    fail "128^3 [$extra] on 8 processes: exit status"
  cmp -s "$work/ref.stl" "$work/out.stl" || fail "128^3 [$extra] on 8 processes: other bytes"
done

# ASCII text past the stream's budget is spooled in the node's TMPDIR: all of it (96^3 on 3
# processes with chunkmb = 1), or past one block held in memory (128^3 on 2 with chunkmb = 16),
# the same bytes as one process and nothing left in TMPDIR. (TMPDIR is the program's alone:
# mpirun would make its session folder there.)
mkdir "$work/tmp"
printf 'Nx = 96\nNy = 96\nNz = 96\nchunkmb = 1\n' > "$work/s.inp"
for row in "3|s.inp" "2|e.inp chunkmb=16"; do
  n=${row%%|*}
  job=${row#*|}
  # shellcheck disable=SC2086
  "$single" "$work/"$job "$work/ref.stl" > /dev/null 2>&1
  rm -f "$work/out.stl"
  # shellcheck disable=SC2016,SC2086
  mpi "$n" sh -c 'TMPDIR="$0" exec "$@"' "$work/tmp" "$mpiprog" "$work/"$job "$work/out.stl" \
    > /dev/null 2>&1 || fail "spooled [$job] on $n processes: exit status"
  cmp -s "$work/ref.stl" "$work/out.stl" || fail "spooled [$job] on $n processes: other bytes"
  [ -z "$(ls -A "$work/tmp")" ] || fail "spooled [$job]: left in TMPDIR: $(ls -A "$work/tmp")"
done
# A spool that cannot be made (TMPDIR below a file) or written (a full TMPDIR, where a small
# file system can be mounted): one line with the reason, status 1 on every process, the old
# output as it was.
echo old > "$work/keep.stl"
spoolrows=("$work/s.inp/tmp|a part of its path is not a folder")
mkdir "$work/full"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1m tmpfs "$work/full" 2> /dev/null; then
  spoolrows+=("$work/full|no space left on the device")
else
  echo "mpi_test: no small file system to fill; the full TMPDIR is not tried"
fi
for row in "${spoolrows[@]}"; do
  dir=${row%%|*}
  reason=${row#*|}
  rm -f "$work"/rc.*
  # shellcheck disable=SC2016
  mpi 3 sh -c 'TMPDIR="$0" "$@"; echo $? > "'"$work"'/rc.${OMPI_COMM_WORLD_RANK:-$PMI_RANK}"' \
    "$dir" "$mpiprog" "$work/s.inp" "$work/keep.stl" > "$work/out.txt" 2>&1
  [ "$(cat "$work"/rc.* 2>/dev/null | tr -d '\n')" = 111 ] || { fail "TMPDIR $dir: not status 1 on every process"; cat "$work"/rc.*; }
  [ "$(grep -c 'error' "$work/out.txt")" = 1 ] || { fail "TMPDIR $dir: not one line"; cat "$work/out.txt"; }
  grep -q "spool file in $dir: $reason\.$" "$work/out.txt" || { fail "TMPDIR $dir: not \"$reason\""; cat "$work/out.txt"; }
  [ "$(cat "$work/keep.stl")" = old ] || fail "TMPDIR $dir: the old output changed"
done
mountpoint -q "$work/full" && { [ -z "$(ls -A "$work/full")" ] || fail "a spool was left in a full TMPDIR"; umount "$work/full"; }

# Nothing but the output's temporary is made beside it during a run: no lock or lock test file
# of the MPI library, no probe or spool of the other processes (the file creations of every
# process traced; only process 0 makes anything there, the temporaries of the output's naming).
if command -v strace > /dev/null; then
  mkdir "$work/beside"
  for extra in "binarystl = 0" "binarystl = 1"; do
    rm -f "$work"/trace.*
    mpi 3 sh -c 'exec strace -f -qq -o "$0/trace.$OMPI_COMM_WORLD_RANK" -e trace=open,openat,creat,mkdir,mkdirat,link,linkat,symlink,symlinkat,rename,renameat,renameat2 "$@"' \
      "$work" "$mpiprog" "$work/a.inp" "$work/beside/mesh.stl" "$extra" > /dev/null 2>&1 ||
      fail "traced run [$extra]: exit status"
    # The names made in the output's folder: by path, or relative to the folder it opened.
    beside() {
      grep -h 'O_CREAT\|mkdir\|link\|rename' "$@" | grep -o '"[^"]*"' | tr -d '"' |
        awk -v d="$work/beside/" 'index($0, "/") == 0 || index($0, d) == 1' | sed 's|.*/||' |
        grep -v -E '^(/dev/|$)' | sort -u
    }
    made=$(beside "$work"/trace.* | grep -v -E '^(\.mesh\.stl\.tovcufracls-[0-9]+-[A-Za-z0-9]{6}|mesh\.stl)$')
    [ -z "$made" ] || fail "[$extra] made beside the output: $made"
    others=$(beside "$work/trace.1" "$work/trace.2" | grep 'mesh\.stl')
    [ -z "$others" ] || fail "[$extra] processes 1 and 2 made beside the output: $others"
    [ "$(ls -A "$work/beside")" = mesh.stl ] || fail "[$extra] left beside the output: $(ls -A "$work/beside")"
  done
else
  echo "mpi_test: no strace here; the files made beside the output are not traced"
fi

# More processes than device threads (4 here): some have no threads at all.
printf 'Nx = 6\nNy = 6\nNz = 6\nnthreads = 1\nnblockdiv = 64\n' > "$work/t.inp"
for mode in 1 2 3; do
  "$single" "$work/t.inp" "$work/ref.stl" operatingmode=$mode > "$work/ref.txt" 2>/dev/null
  mpi 5 "$mpiprog" "$work/t.inp" "$work/out.stl" operatingmode=$mode > "$work/out.txt" 2>/dev/null ||
    fail "mode $mode on 5 processes, 4 threads: exit status"
  cmp -s "$work/ref.txt" "$work/out.txt" || fail "mode $mode on 5 processes, 4 threads: other output"
done
cmp -s "$work/ref.stl" "$work/out.stl" || fail "5 processes, 4 threads: other bytes"

# An output in a missing folder: one line and status 1.
for args in "$work/missing/out.stl"; do
  # shellcheck disable=SC2086
  mpi 2 "$mpiprog" "$work/a.inp" $args > "$work/out.txt" 2>&1 && fail "$args: status 0"
  [ "$(grep -c 'error' "$work/out.txt")" = 1 ] || { fail "$args: not one line"; cat "$work/out.txt"; }
done

# The mesh on process 0: PLY and OBJ (and a print size) through its writer, the whole mesh for
# cleaning, vertex normals, 3MF, the picture, the print steps (a budget that coarsens the grid
# asks the processes for several meshes), and the closed surface (streamed or whole), each as
# one process writes it. Rows: output, keys.
cp "$(dirname "$0")/../examples/printable.inp" "$work/p.inp"
rows=(
  "ply|"
  "ply|Nx=80 Ny=72 Nz=64 verbosity=1"
  "ply|cleanmesh=1"
  "ply|cleanmesh=1 vertexnormals=1 verbosity=1"
  "obj|"
  "obj|cleanmesh=1 vertexnormals=1"
  "obj|isolevel=0.01 vertexnormals=1"
  "3mf|"
  "stl|previewfile=PNG"
  "ply|previewfile=PNG cleanmesh=1"
  "stl|closesurface=1"
  "ply|closesurface=1 cleanmesh=1"
  "stl|printsize=50 binarystl=1"
  "stl|@p Nx=48 Ny=48 Nz=48"
  "3mf|@p Nx=48 Ny=48 Nz=48"
  "obj|@p Nx=40 Ny=40 Nz=40 maxtriangles=3000 verbosity=1"
)
for row in "${rows[@]}"; do
  ext=${row%%|*}
  keys=${row#*|}
  inp="$work/a.inp"
  case $keys in @p*) inp="$work/p.inp"; keys=${keys#@p} ;; esac
  rm -f "$work/ref.$ext" "$work/ref.png"
  # shellcheck disable=SC2086
  "$single" "$inp" "$work/ref.$ext" ${keys//PNG/$work/ref.png} > "$work/ref.txt" 2>/dev/null ||
    { fail "[$ext $keys] on one process: exit status"; continue; }
  for n in 2 3 5; do
    rm -f "$work/out.$ext" "$work/out.png"
    # shellcheck disable=SC2086
    mpi "$n" "$mpiprog" "$inp" "$work/out.$ext" ${keys//PNG/$work/out.png} > "$work/out.txt" 2>/dev/null ||
      fail "[$ext $keys] on $n processes: exit status"
    cmp -s "$work/ref.$ext" "$work/out.$ext" || fail "[$ext $keys] on $n processes: other bytes"
    cmp -s "$work/ref.txt" "$work/out.txt" ||
      { fail "[$ext $keys] on $n processes: other output"; diff "$work/ref.txt" "$work/out.txt" | head -5; }
    if [ -e "$work/ref.png" ]; then
      cmp -s "$work/ref.png" "$work/out.png" || fail "[$ext $keys] on $n processes: other picture"
    fi
  done
done
# Modes 2 and 3 from the cleaned or pictured mesh.
for keys in "operatingmode=2 cleanmesh=1" "operatingmode=3 cleanmesh=1" "operatingmode=3 previewfile=PNG"; do
  # shellcheck disable=SC2086
  "$single" "$work/a.inp" ${keys//PNG/$work/ref.png} > "$work/ref.txt" 2>/dev/null
  # shellcheck disable=SC2086
  mpi 3 "$mpiprog" "$work/a.inp" ${keys//PNG/$work/out.png} > "$work/out.txt" 2>/dev/null ||
    fail "[$keys] on 3 processes: exit status"
  cmp -s "$work/ref.txt" "$work/out.txt" || fail "[$keys] on 3 processes: other output"
done
# A write of process 0 that fails, before the work (a missing folder) or after it (a full
# device): one line, status 1 on every process, the old files as they were, no temporary.
echo old > "$work/keep.ply"
ln -s /dev/full "$work/full.ply"
for args in "$work/missing/out.ply" "$work/keep.ply previewfile=$work/missing/p.png" \
            "$work/full.ply" "/dev/full cleanmesh=1" "$work/keep.ply previewfile=/dev/full"; do
  rm -f "$work"/rc.*
  # shellcheck disable=SC2016,SC2086
  mpi 3 sh -c '"$0" "$@"; echo $? > "'"$work"'/rc.${OMPI_COMM_WORLD_RANK:-$PMI_RANK}"' \
    "$mpiprog" "$work/a.inp" $args > "$work/out.txt" 2>&1
  [ "$(cat "$work"/rc.* 2>/dev/null | tr -d '\n')" = 111 ] || { fail "[$args]: not status 1 on every process"; cat "$work"/rc.*; }
  [ "$(grep -c 'error' "$work/out.txt")" = 1 ] || { fail "[$args]: not one line"; cat "$work/out.txt"; }
done
[ "$(cat "$work/keep.ply")" = old ] || fail "a failed run changed a file"
[ -e "$work/missing" ] && fail "a failed run made a folder"
if find "$work" -name '.*.tovcufracls-*' | grep -q .; then
  fail "a temporary was left beside the outputs"
fi
# The gather itself: blocks of every size in pieces, and a process's failure during it.
if [ -n "$gatherbin" ]; then
  for n in 2 3 5; do
    mpi "$n" "$gatherbin" "$work" > "$work/gather.txt" 2>&1 || { fail "gather test on $n processes"; cat "$work/gather.txt"; }
  done
fi

# Every process reads the same job: each warning is printed once, by the first process.
printf 'Nx = 8\nNy = 8\nNz = 8\nnoSuchKey = 1\n' > "$work/warn.inp"
mpi 3 "$mpiprog" "$work/warn.inp" "$work/warn.stl" > "$work/warn.txt" 2>&1 || fail "warning job on 3 processes"
[ "$(grep -c 'unknown key noSuchKey' "$work/warn.txt")" = 1 ] || { fail "a warning not printed once"; cat "$work/warn.txt"; }
# Processes started with different jobs stop before any work, with one line.
mpirun "${runas[@]}" --oversubscribe --bind-to none -n 1 "$mpiprog" "$work/a.inp" "$work/d.stl" : \
  -n 1 "$mpiprog" "$work/a.inp" "$work/d.stl" Nx=9 > "$work/diff.txt" 2>&1 && fail "different jobs: status 0"
[ "$(grep -c 'different jobs' "$work/diff.txt")" = 1 ] || { fail "different jobs: not one line"; cat "$work/diff.txt"; }
[ -e "$work/d.stl" ] && fail "different jobs wrote a file"

# A process that fails (an allocation of its own) stops every process.
if [ -n "$failbin" ]; then
  for n in 2 3; do
    mpi "$n" "$failbin" "$work" > "$work/fail.txt" 2>&1 || { fail "failure test on $n processes"; cat "$work/fail.txt"; }
  done
fi
[ "$fails" = 0 ] && echo "mpi_test: all passed"
[ "$fails" = 0 ]
