#!/bin/bash
# Runs examples/slurm.sh under a throw-away Slurm cluster on this machine and checks it.
#
#   bench/slurm_local.sh            (from anywhere; run as root, after both builds)
#
# Needs Debian's packages (this script installs nothing):
#   slurm-wlm (slurmctld, slurmd, slurm-client), munge, openmpi-bin, libopenmpi-dev
# and both builds in the repository root:
#   cmake -S . -B build && cmake --build build -j6
#   cmake -S . -B build-mpi -DTOVCU_MPI=ON && cmake --build build-mpi -j6
#
# What it does: writes a munge key and a slurm.conf into a temporary folder, starts munged,
# slurmctld and NODES slurmd (distinct NodeName and port, all on 127.0.0.1), then
# 1. submits `sbatch examples/slurm.sh examples/default.inp OUT.stl` from the repository root
#    (--nodes and --cpus-per-task given on the command line) and checks that the job ends
#    COMPLETED with exit 0:0 and that OUT.stl is byte-identical to the single-process output;
# 2. submits a larger job over an existing file, cancels it while it runs and checks that the
#    old file is intact, listing whatever else is left beside it.
# Everything it started is stopped on exit; the folder is removed unless KEEP=1.
#
# Environment: NODES (2), CPUS per task (4), BIG (the overrides of the cancelled job),
# CANCEL_AFTER (seconds the cancelled job writes before scancel, 1), TIMEOUT (seconds per job, 300).
# Open MPI is held to the loopback interface: the nodes share this machine, and nothing
# here should leave it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NODES=${NODES:-2}
CPUS=${CPUS:-4}
BIG=${BIG:-"Nx=512 Ny=512 Nz=512"}
CANCEL_AFTER=${CANCEL_AFTER:-1}
TIMEOUT=${TIMEOUT:-300}

say() { printf '[slurm_local %5ss] %s\n' "$SECONDS" "$*"; }
die() { say "FAIL: $*" >&2; exit 1; }

# --- what must be here ------------------------------------------------------------------
missing=()
for c in munged slurmctld slurmd sbatch scontrol scancel sinfo squeue srun ompi_info; do
    command -v "$c" >/dev/null || missing+=("$c")
done
[ ${#missing[@]} -eq 0 ] || die "missing ${missing[*]}: apt-get install slurm-wlm munge openmpi-bin libopenmpi-dev"
[ "$(id -u)" -eq 0 ] || die "run as root (slurmd must start job steps as any user)"
ompi_info | grep -q 'MCA pmix' || die "this Open MPI has no PMIx component"
[ -x "$root/build/tovcufracls" ] || die "no $root/build/tovcufracls (build the plain program)"
[ -x "$root/build-mpi/tovcufracls" ] || die "no $root/build-mpi/tovcufracls (build with -DTOVCU_MPI=ON)"
avail=$(nproc)
[ "$CPUS" -le "$avail" ] || die "CPUS=$CPUS but only $avail cores here"

tmp=$(mktemp -d /tmp/slurm_local.XXXXXX)
chmod 700 "$tmp"
pids=()
jobs_submitted=()

cleanup() {
    local rc=$?
    set +e
    if [ ${#jobs_submitted[@]} -gt 0 ] && [ -n "${SLURM_CONF:-}" ]; then
        scancel "${jobs_submitted[@]}" 2>/dev/null
        # Let the steps end before their slurmd goes, so no slurmstepd is orphaned.
        for _ in $(seq 50); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.2
        done
    fi
    # Reverse order: the slurmds, then slurmctld, then munged.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    if [ "${KEEP:-0}" = 1 ] || [ $rc -ne 0 ]; then
        say "kept $tmp (logs: $tmp/*.log)"
    else
        rm -rf "$tmp"
    fi
    say "stopped everything it started; exit $rc"
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- munge --------------------------------------------------------------------------------
dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge.key"
mkdir -m 700 "$tmp/munge"
munged --foreground --key-file="$tmp/munge.key" --socket="$tmp/munge/munge.sock" \
    --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munged.log" \
    --seed-file="$tmp/munge/seed" --force 2>>"$tmp/munged.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$tmp/munge/munge.sock" ] && break; sleep 0.1; done
[ -S "$tmp/munge/munge.sock" ] || die "munged did not start: $(tail -3 "$tmp/munged.log")"

# --- slurm.conf ---------------------------------------------------------------------------
host=$(hostname -s)
ctl_port=$((20000 + RANDOM % 20000))
mkdir -p "$tmp/state" "$tmp/spool"
{
    echo "ClusterName=local"
    echo "SlurmctldHost=$host(127.0.0.1)"
    echo "SlurmctldPort=$ctl_port"
    echo "SlurmUser=root"
    echo "SlurmdUser=root"
    echo "AuthType=auth/munge"
    echo "CredType=cred/munge"
    echo "AuthInfo=socket=$tmp/munge/munge.sock"
    echo "StateSaveLocation=$tmp/state"
    echo "SlurmdSpoolDir=$tmp/spool/%n"
    echo "SlurmctldPidFile=$tmp/slurmctld.pid"
    echo "SlurmdPidFile=$tmp/slurmd-%n.pid"
    echo "SlurmctldLogFile=$tmp/slurmctld.log"
    echo "SlurmdLogFile=$tmp/slurmd-%n.log"
    echo "SlurmctldDebug=info"
    echo "SlurmdDebug=info"
    echo "ProctrackType=proctrack/linuxproc"
    echo "TaskPlugin=task/affinity"
    echo "SelectType=select/cons_tres"
    echo "SelectTypeParameters=CR_Core"
    echo "MpiDefault=none"
    echo "ReturnToService=2"
    echo "MinJobAge=600"
    echo "KillWait=5"
    echo "JobAcctGatherType=jobacct_gather/none"
    echo "AccountingStorageType=accounting_storage/none"
    echo "JobCompType=jobcomp/none"
    echo "SwitchType=switch/none"
    echo "MailProg=/bin/true"
    for n in $(seq "$NODES"); do
        echo "NodeName=n$n NodeHostname=$host NodeAddr=127.0.0.1 Port=$((ctl_port + n))" \
            "CPUs=$avail Sockets=1 CoresPerSocket=$avail ThreadsPerCore=1 State=UNKNOWN"
    done
    echo "PartitionName=debug Nodes=n[1-$NODES] Default=YES MaxTime=INFINITE State=UP"
} >"$tmp/slurm.conf"
export SLURM_CONF=$tmp/slurm.conf

# --- daemons ------------------------------------------------------------------------------
slurmctld -D -i -f "$SLURM_CONF" 2>>"$tmp/slurmctld.err" &
pids+=($!)
for n in $(seq "$NODES"); do
    # PMIx makes its client folder from the job and step ids alone, so nodes sharing a machine
    # would clash there: each slurmd reads its own copy of slurm.conf with an mpi.conf beside it.
    mkdir -p "$tmp/spool/n$n" "$tmp/conf-n$n" "$tmp/pmix-n$n"
    cp "$SLURM_CONF" "$tmp/conf-n$n/slurm.conf"
    echo "PMIxCliTmpDirBase=$tmp/pmix-n$n" >"$tmp/conf-n$n/mpi.conf"
    slurmd -D -N "n$n" -f "$tmp/conf-n$n/slurm.conf" 2>>"$tmp/slurmd-n$n.err" &
    pids+=($!)
done
say "munged, slurmctld (port $ctl_port) and $NODES slurmd started in $tmp"
for _ in $(seq 150); do
    idle=$(sinfo -h -N -o '%N %t' 2>/dev/null | awk '$2 == "idle"' | wc -l)
    [ "$idle" -eq "$NODES" ] && break
    sleep 0.2
done
[ "$idle" -eq "$NODES" ] || {
    sinfo -N 2>&1 | sed 's/^/  /'
    tail -5 "$tmp"/slurmctld.log "$tmp"/slurmd-*.log 2>/dev/null | sed 's/^/  /'
    die "only $idle of $NODES nodes came up idle"
}
srun --mpi=list 2>&1 | grep -q pmix || die "this Slurm offers no pmix: $(srun --mpi=list 2>&1)"
say "nodes idle: $(sinfo -h -N -o '%N' | tr '\n' ' ')"

# The shared-memory and UCX paths look for other interfaces; keep MPI on loopback.
export OMPI_MCA_pml=ob1 OMPI_MCA_btl=self,vader,tcp OMPI_MCA_btl_tcp_if_include=lo \
    OMPI_MCA_oob_tcp_if_include=lo PMIX_MCA_ptl_tcp_if_include=lo

job_field() { scontrol show job -o "$1" 2>/dev/null | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# Waits until job $1 reaches state $2 or any terminal state; prints the state.
wait_job() {
    local id=$1 want=$2 state="" t0=$SECONDS
    while [ $((SECONDS - t0)) -lt "$TIMEOUT" ]; do
        state=$(job_field "$id" JobState)
        case $state in
            "$want" | COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY | BOOT_FAIL | DEADLINE | PREEMPTED)
                echo "$state"; return ;;
        esac
        sleep 0.5
    done
    echo "${state:-UNKNOWN}(timeout)"
}

sub() { # sbatch from the repository root with the cluster-fitting options on the command line
    (cd "$root" && sbatch --parsable --nodes="$NODES" --cpus-per-task="$CPUS" \
        --output="$tmp/job-%j.log" examples/slurm.sh "$@")
}

# --- 1. the example as written ------------------------------------------------------------
"$root/build/tovcufracls" "$root/examples/default.inp" "$tmp/single.stl" >"$tmp/single.err" 2>&1 ||
    die "single-process run failed: $(cat "$tmp/single.err")"
t0=$SECONDS
id=$(sub examples/default.inp "$tmp/OUT.stl")
jobs_submitted+=("$id")
say "job $id: sbatch --nodes=$NODES --cpus-per-task=$CPUS examples/slurm.sh examples/default.inp OUT.stl"
state=$(wait_job "$id" COMPLETED)
exitcode=$(job_field "$id" ExitCode)
say "job $id: $state, exit $exitcode, $((SECONDS - t0)) s; its log:"
sed 's/^/    /' "$tmp/job-$id.log"
[ "$state" = COMPLETED ] && [ "$exitcode" = 0:0 ] || die "job $id ended $state $exitcode"
ntasks=$(job_field "$id" NumTasks)
[ "$ntasks" = "$NODES" ] || die "job $id ran $ntasks tasks, not $NODES"
cmp "$tmp/single.stl" "$tmp/OUT.stl" || die "OUT.stl differs from the single-process output"
say "OUT.stl is byte-identical to the single-process output ($(stat -c %s "$tmp/OUT.stl") bytes, $ntasks tasks)"

# --- the cores each process gets ----------------------------------------------------------
# The program sizes its CPU device from its affinity mask, so each task must be bound to all
# of its --cpus-per-task cores, not one. A wrapper reports the mask and runs the program.
cat >"$tmp/wrap.sh" <<WRAP
#!/bin/bash
echo "task \$SLURM_PROCID on \$SLURMD_NODENAME: \$(nproc) cores (\$(sed -n 's/^Cpus_allowed_list:\t//p' /proc/self/status))" >&2
exec "$root/build-mpi/tovcufracls" "\$@"
WRAP
chmod +x "$tmp/wrap.sh"
id=$(TOVCUFRACLS=$tmp/wrap.sh sub examples/default.inp "$tmp/wrapped.stl")
jobs_submitted+=("$id")
state=$(wait_job "$id" COMPLETED)
say "job $id (the same through a wrapper that reports each task's cores): $state"
grep '^task ' "$tmp/job-$id.log" | sed 's/^/    /'
[ "$state" = COMPLETED ] || die "job $id ended $state: $(cat "$tmp/job-$id.log")"
bound=$(grep -c "^task .*: $CPUS cores" "$tmp/job-$id.log" || true)
[ "$bound" = "$NODES" ] || die "$bound of $NODES tasks were bound to $CPUS cores"
cmp "$tmp/single.stl" "$tmp/wrapped.stl" || die "wrapped.stl differs from the single-process output"

# --- 2. scancel of a running job over an existing file ------------------------------------
mkdir "$tmp/cancel"
old=$tmp/cancel/big.stl
cp "$tmp/single.stl" "$old"
sum_before=$(sha256sum <"$old")
read -ra big <<<"$BIG"
id=$(sub examples/default.inp "$old" "${big[@]}")
jobs_submitted+=("$id")
say "job $id: same, writing over an existing big.stl with $BIG"
state=$(wait_job "$id" RUNNING)
[ "$state" = RUNNING ] || die "job $id ended $state before it could be cancelled: $(cat "$tmp/job-$id.log")"
# Cancel while the file is being written: once a temporary shows beside the output.
t0=$SECONDS
until [ "$(ls -A "$tmp/cancel" | wc -l)" -gt 1 ]; do
    state=$(job_field "$id" JobState)
    [ "$state" = RUNNING ] || die "job $id was $state before writing anything beside the output (make BIG larger)"
    [ $((SECONDS - t0)) -lt "$TIMEOUT" ] || die "job $id wrote nothing beside the output in $TIMEOUT s"
    sleep 0.2
done
sleep "$CANCEL_AFTER"
state=$(job_field "$id" JobState)
[ "$state" = RUNNING ] || die "job $id was $state ${CANCEL_AFTER} s into writing, not RUNNING (make BIG larger)"
say "job $id writing for ${CANCEL_AFTER} s after $((SECONDS - t0)) s of running; beside the output now:"
ls -lA "$tmp/cancel" | sed 's/^/    /'
scancel "$id"
state=$(wait_job "$id" CANCELLED)
# The steps may still be ending after the job is marked cancelled.
for _ in $(seq 100); do
    [ -z "$(squeue -h -j "$id" -o %i 2>/dev/null)" ] &&
        ! pgrep -f "tovcufracls examples/default.inp $old" >/dev/null && break
    sleep 0.2
done
say "job $id: $state; its log:"
sed 's/^/    /' "$tmp/job-$id.log"
[ "$state" = CANCELLED ] || die "job $id ended $state, not CANCELLED"
[ "$(sha256sum <"$old")" = "$sum_before" ] || die "the old file at the output path was changed"
say "the old big.stl is intact"
left=$(cd "$tmp/cancel" && ls -A | grep -vx big.stl || true)
if [ -n "$left" ]; then
    say "LEFT BESIDE THE OUTPUT after scancel:"
    (cd "$tmp/cancel" && ls -la $left | sed 's/^/    /')
    stale=$(printf '%s\n' "$left" | grep -E '^\.big\.stl\.tovcufracls-|\.lock$' || true)
    [ -z "$stale" ] || say "known defect: stale temporaries/locks: $(echo $stale)"
    [ "${STRICT:-0}" = 1 ] && die "files left beside the output after scancel"
else
    say "nothing left beside the output after scancel"
fi
say "PASS in $SECONDS s"
