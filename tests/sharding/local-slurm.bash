# A private single-node Slurm cluster on the loopback interface, for tests.
# Source this file, then: slurm_start DIR (exports SLURM_CONF) ... slurm_stop DIR.
# Everything (munge key and socket, configuration, state, logs) lives in DIR,
# so nothing under /etc is read or changed and the daemons are ours to stop.
# Needs root and the Debian packages slurm-wlm and munge.

slurm_free_port() {
  local port
  for port in $(shuf -i 20000-40000 -n 50); do
    if ! ss -ltnH "sport = :$port" 2>/dev/null | grep -q . &&
       ! ss -ltnH "sport = :$((port + 1))" 2>/dev/null | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

slurm_start() {
  local dir=$1 host port cpus memory
  host=$(hostname -s)
  mkdir -p "$dir"/{munge,state,log} "$dir/spool/$host"
  chmod 700 "$dir/munge"
  cpus=$(nproc)
  # The node's memory as slurmd finds it, at most 4 GB (jobs ask for little).
  memory=$(awk '/^MemTotal:/ { m = int($2 / 1024 * 0.9); print (m < 4096 ? m : 4096) }' /proc/meminfo)
  port=$(slurm_free_port) || { echo "no free port pair for slurm" >&2; return 1; }

  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/seed" || return 1

  cat >"$dir/slurm.conf" <<CONF
ClusterName=fvtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
# Memory is a consumable resource and enforced by polling every second: a
# job step above its --mem is killed (OverMemoryKill). Cgroups are left
# alone, since several test clusters may share the machine's hierarchy.
# Completed jobs are recorded in a text file (there is no accounting database).
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherParams=OverMemoryKill
JobAcctGatherFrequency=task=1
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.log
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
DefMemPerCPU=200
SchedulerType=sched/backfill
# Schedule at once on every event and every second: the defaults wait up to a
# minute before a throttled array task or a dependent job starts.
SchedulerParameters=sched_interval=1,bf_interval=1,sched_min_interval=0,batch_sched_delay=0
ReturnToService=2
PlugStackConfig=$dir/plugstack.conf
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  : >"$dir/plugstack.conf"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF" -i || return 1
  slurmd -f "$SLURM_CONF" -N "$host" || return 1
  for _ in $(seq 60); do
    if sinfo -h -o '%T' 2>/dev/null | grep -qx idle; then
      return 0
    fi
    sleep 1
  done
  echo "slurm did not come up; logs in $dir/log" >&2
  return 1
}

slurm_stop() {
  local dir=$1 f pid
  for f in slurmd.pid slurmctld.pid munge/munged.pid; do
    if [ -s "$dir/$f" ]; then
      pid=$(cat "$dir/$f")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
