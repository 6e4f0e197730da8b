#!/usr/bin/env bash
# The MPI build across several nodes against the single-process program. The nodes are network
# namespaces on this machine joined by a bridge; Open MPI reaches them through a launch agent
# that runs its daemon with `ip netns exec` instead of ssh, and the processes talk TCP only, over
# the bridge's private subnet. On 2 and 3 nodes the examples must write the single process's
# bytes (ASCII and binary STL) and print its lines (modes 1, 2 and 3); a process killed part way
# must end the job within seconds with a failing status, the old file intact and no process left.
# Where namespaces cannot be made it prints one line saying so and passes.
#
#   tests/mpi_nodes_test.sh MPI_PROGRAM SINGLE_PROGRAM
set -u
mpiprog=$(realpath "$1")
single=$(realpath "$2")
examples=$(realpath "$(dirname "$0")/../examples")
skip() { echo "mpi_nodes_test: skipped: $*"; exit 0; }

# The subnet exists only inside the namespaces made here (the bridge sits in one of its own),
# so nothing outside them is addressed or changed.
subnet=10.77.0.0/24
addr() { echo "10.77.0.$((10 + $1))"; }
prefix=tvcn$$
hub=${prefix}h
nodes=("${prefix}1" "${prefix}2" "${prefix}3")
made=()
work=$(mktemp -d)
cleanup() {
  local ns pid
  for ns in "${made[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" = 0 ] || skip "not root (network namespaces need it)"
command -v ip >/dev/null 2>&1 || skip "no ip command (iproute2)"
newns() {
  local err
  err=$(ip netns add "$1" 2>&1) || skip "cannot make a network namespace: $err"
  made+=("$1")
  err=$(ip netns exec "$1" ip link set lo up 2>&1) || skip "cannot enter a network namespace: $err"
}
newns "$hub"
err=$( { ip -n "$hub" link add br0 type bridge && ip -n "$hub" link set br0 up; } 2>&1) ||
  skip "cannot make a bridge: $err"
for i in 1 2 3; do
  ns=${nodes[i - 1]}
  newns "$ns"
  err=$( { ip -n "$hub" link add "v$i" type veth peer name eth0 netns "$ns" &&
           ip -n "$hub" link set "v$i" master br0 up &&
           ip -n "$ns" addr add "$(addr "$i")/24" dev eth0 &&
           ip -n "$ns" link set eth0 up; } 2>&1) || skip "cannot join a namespace to the bridge: $err"
done

# A command runs "on" a node: in its network namespace, with a host name of its own. Open MPI
# tells nodes apart by host name; with one name for all it takes processes of different nodes
# for neighbours and hangs splitting off a node's processes.
cat > "$work/on" <<'END'
#!/bin/sh
# on NAMESPACE COMMAND...
exec ip netns exec "$1" unshare --uts /bin/sh -c 'hostname "$0" && shift && exec "$@"' "$1" "$@"
END
# Open MPI calls the agent as it would ssh: options, the host, then one command line.
cat > "$work/agent" <<'END'
#!/bin/sh
while [ $# -gt 0 ]; do case $1 in -*) shift ;; *) break ;; esac; done
dir=$(dirname "$0")
ns=$(awk -v host="$1" '$1 == host { print $2 }' "$dir/nodes")
[ -n "$ns" ] || { echo "agent: no node $1" >&2; exit 255; }
shift
exec "$dir/on" "$ns" /bin/sh -c "$*"
END
for i in 1 2 3; do echo "$(addr "$i") ${nodes[i - 1]}"; done > "$work/nodes"
chmod +x "$work/on" "$work/agent"
err=$("$work/on" "${nodes[0]}" true 2>&1) || skip "cannot give a namespace its own host name: $err"
for k in 2 3; do
  for i in $(seq 1 "$k"); do echo "$(addr "$i") slots=2"; done > "$work/hosts$k"
done

export OMPI_MCA_rmaps_base_oversubscribe=1
runas=()
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  runas=(--allow-run-as-root)
fi
# mpirun on the first node, N processes dealt over K nodes; the first node's own processes are
# started by mpirun, the others' by their node's daemon. A run takes about a second: one that
# hangs would hang the others too, so the first stops the test.
# The verdicts go to the test's own output (3) even from inside a redirected run.
exec 3>&1
passed=0
failed=0
check() { if [ "$1" = 0 ]; then passed=$((passed + 1)); else echo "FAIL: $2" >&3; failed=$((failed + 1)); fi; }
finish() {
  echo "mpi_nodes_test: $passed passed, $failed failed" >&3
  [ "$failed" = 0 ]
  exit
}
mpi() {
  local k=$1 n=$2 rc; shift 2
  "$work/on" "${nodes[0]}" timeout 20 mpirun "${runas[@]}" --oversubscribe --bind-to none \
    --hostfile "$work/hosts$k" -n "$n" --map-by node \
    --mca plm_rsh_agent "$work/agent" --mca plm_rsh_no_tree_spawn 1 --mca pml ob1 \
    --mca btl tcp,self --mca btl_tcp_if_include "$subnet" --mca oob_tcp_if_include "$subnet" "$@"
  rc=$?
  [ "$rc" != 124 ] || [ "$BASHPID" != $$ ] || { check 1 "$n processes on $k nodes did not end within 20 s: ${*##*/}"; finish; }
  return "$rc"
}
ok() { "$@" >/dev/null 2>&1; echo $?; }

# The processes must really be spread, one per node (host name and namespace), else the rest
# proves nothing.
mpi 3 3 /bin/sh -c 'echo "$(hostname) $(ip netns identify $$)"' > "$work/where.txt" 2>&1
check "$(ok test "$(sort "$work/where.txt")" = "$(for ns in "${nodes[@]}"; do echo "$ns $ns"; done)")" \
  "3 processes on 3 nodes ran in: $(sort "$work/where.txt" | tr '\n' ' ')"

# The examples as they ship, and a grid of several slabs and windows (chunkmb = 1) on more
# processes than nodes, so that two processes of one node talk TCP too.
cp "$examples/default.inp" "$work/default.inp"
cp "$examples/julia.inp" "$work/julia.inp"
printf 'Nx = 44\nNy = 52\nNz = 60\nnblockdiv = 8\nnthreads = 64\nchunkmb = 1\n' > "$work/slabs.inp"
runs=("default:2:2" "default:3:3" "julia:2:2" "julia:3:3" "slabs:3:4")
for run in "${runs[@]}"; do
  IFS=: read -r job k n <<< "$run"
  for extra in "binarystl = 0" "binarystl = 1"; do
    what="$job [$extra] on $n processes, $k nodes"
    "$single" "$work/$job.inp" "$work/ref.stl" operatingmode=1 "$extra" > "$work/ref.txt" 2>/dev/null
    rm -f "$work/out.stl"
    mpi "$k" "$n" "$mpiprog" "$work/$job.inp" "$work/out.stl" operatingmode=1 "$extra" \
      > "$work/out.txt" 2> "$work/err.txt"
    rc=$?
    check "$rc" "$what: exit status $rc"; [ "$rc" = 0 ] || head -5 "$work/err.txt"
    check "$(ok cmp "$work/ref.stl" "$work/out.stl")" "$what: other bytes"
    check "$(ok cmp "$work/ref.txt" "$work/out.txt")" "$what: other output"
  done
  for mode in 2 3; do
    what="$job mode $mode on $n processes, $k nodes"
    "$single" "$work/$job.inp" operatingmode=$mode > "$work/ref.txt" 2>/dev/null
    mpi "$k" "$n" "$mpiprog" "$work/$job.inp" operatingmode=$mode > "$work/out.txt" 2> "$work/err.txt"
    rc=$?
    check "$rc" "$what: exit status $rc"; [ "$rc" = 0 ] || head -5 "$work/err.txt"
    same=$(ok cmp "$work/ref.txt" "$work/out.txt")
    check "$same" "$what: other output"
    [ "$same" = 0 ] || diff "$work/ref.txt" "$work/out.txt" | head -5
  done
done

# Nothing of a finished run is left beside its output: the output's temporary
# (".NAME.tovcufracls-XXXXXX"), the spools ("NAME.XXXXXX") or MPI-IO's lock files.
left=$(find "$work" -maxdepth 1 \( -name '.*.tovcufracls-*' -o -name '*.stl.??????' -o -name '*.lock' \) -printf '%P ')
check "$(ok test -z "$left")" "left beside the outputs: $left"

# Kill one process on the second node with SIGKILL, once while counting and once as soon as the
# output's temporary appears (the writes), in a 256^3 binary job over an existing file.
progpid() {  # the program's process in namespace $1, if it has started
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$mpiprog" ] && { echo "$pid"; return; }
  done
}
leftover() {  # processes still in the node namespaces
  local ns
  for ns in "${nodes[@]}"; do ip netns pids "$ns" 2>/dev/null; done
}
printf 'Nx = 256\nNy = 256\nNz = 256\nbinarystl = 1\n' > "$work/big.inp"
mkdir "$work/kill"
echo "the previous file" > "$work/old.stl"
for when in counting writing; do
  what="SIGKILL of one process while $when"
  rm -rf "$work/kill"/* "$work/kill"/.[!.]*
  cp "$work/old.stl" "$work/kill/big.stl"
  mpi 3 3 "$mpiprog" "$work/big.inp" "$work/kill/big.stl" > "$work/kill.txt" 2>&1 &
  job=$!
  victim=
  for _ in $(seq 1 1000); do
    victim=$(progpid "${nodes[1]}")
    [ -n "$victim" ] || { sleep 0.01; continue; }
    if [ "$when" = counting ]; then
      sleep 0.2
      break
    fi
    compgen -G "$work/kill/.big.stl.tovcufracls-*" >/dev/null && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.005
  done
  start=$(date +%s%N)
  kill -KILL "$victim" 2>/dev/null
  check $? "$what: the process was not there to kill"
  wait "$job"
  rc=$?
  took=$((($(date +%s%N) - start) / 1000000))
  check "$(ok test "$rc" != 0)" "$what: the job ended with status 0"
  [ "$rc" != 0 ] || head -5 "$work/kill.txt"
  check "$(ok test "$took" -lt 10000)" "$what: the job took $took ms to end"
  check "$(ok cmp "$work/old.stl" "$work/kill/big.stl")" "$what: the old file was changed"
  for _ in $(seq 1 50); do [ -z "$(leftover)" ] && break; sleep 0.1; done
  check "$(ok test -z "$(leftover)")" "$what: processes left: $(leftover | tr '\n' ' ')"
  # What else is left beside the output is only told, not judged here.
  left=$(cd "$work/kill" && find . -mindepth 1 ! -name big.stl -printf '%P ')
  echo "mpi_nodes_test: $what: status $rc after $took ms; left beside the output: ${left:-nothing}"
done

finish
