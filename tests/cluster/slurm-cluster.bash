# A private Slurm cluster of several nodes, for tests: slurmctld, slurmdbd
# and MariaDB on the head host, one slurmd per node host (hosts.bash), one
# munged for all of them (its socket is a file, which every namespace sees),
# the work directories on this machine's file system, shared by all.
#
#   cluster_start DIR NODE...  starts it all; exports SLURM_CONF
#   cluster_head CMD...        CMD on the head host (where the client
#                              commands reach the controller)
#   cluster_stop               everything gone (hosts_stop)
#
# Everything lives in DIR (keys, configuration, database, state, logs);
# nothing under /etc is read or changed. Needs root and the Debian packages
# slurm-wlm, slurmdbd, munge and mariadb-server.

cluster_dir="" cluster_nodes=()

cluster_head() { host_run head "$@"; }
cluster_head_timed() { timeout 20 nsenter --net="/run/netns/$(hosts_ns head)" "$@"; }

# cluster_wait TENTHS CMD...: until CMD succeeds, at most TENTHS tenths of a
# second (CMD bounds its own time).
cluster_wait() {
  local i limit=$1
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# cluster_daemon NAME HOST CMD...: starts CMD on HOST in a session of its
# own, output in DIR/log/NAME.out.
cluster_daemon() {
  local name=$1 host=$2
  shift 2
  # shellcheck disable=SC2016 # the inner shell's arguments
  setsid nsenter --net="/run/netns/$(hosts_ns "$host")" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$host" "$@" \
    </dev/null >>"$cluster_dir/log/$name.out" 2>&1 &
  hosts_note pid $!
  disown $!
}

cluster_start() {
  local dir=$1 node
  shift
  cluster_dir=$dir cluster_nodes=("$@")
  mkdir -p "$dir"/{munge,state,log,run,db} || return 1
  for node in "$@"; do mkdir -p "$dir/spool/$node" || return 1; done
  chmod 700 "$dir/munge" "$dir/db"
  hosts_start "$dir/hosts" "$@" || { echo "cluster: the hosts did not come up" >&2; return 1; }
  local head_ip
  head_ip=$(host_ip head)

  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/seed" || return 1
  hosts_note pid "$(cat "$dir/munge/munged.pid")"

  # The accounting database, reachable on the head's loopback only.
  mariadb-install-db --no-defaults --datadir="$dir/db" --user=root --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/log/mariadb-install.out" 2>&1 || { echo "cluster: mariadb-install-db failed" >&2; return 1; }
  cluster_daemon mariadb head mariadbd --no-defaults --datadir="$dir/db" --user=root --socket="$dir/db.sock" \
    --bind-address=127.0.0.1 --port=3306 --pid-file="$dir/run/mariadb.pid" --log-error="$dir/log/mariadb.log" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=32M --innodb-lock-wait-timeout=900
  cluster_wait 300 cluster_head_timed mariadb --no-defaults -S "$dir/db.sock" -u root -e 'SELECT 1' ||
    { echo "cluster: MariaDB did not come up; see $dir/log/mariadb.log" >&2; return 1; }
  mariadb --no-defaults -S "$dir/db.sock" -u root -e "
    CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY 'fvtest';
    GRANT ALL ON fvc_acct.* TO 'slurm'@'127.0.0.1';" || return 1

  cat >"$dir/slurmdbd.conf" <<CONF
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
DbdHost=head
DbdAddr=$head_ip
DbdPort=6819
SlurmUser=root
PidFile=$dir/run/slurmdbd.pid
LogFile=$dir/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=3306
StorageUser=slurm
StoragePass=fvtest
StorageLoc=fvc_acct
CONF
  chmod 600 "$dir/slurmdbd.conf"

  {
    cat <<CONF
ClusterName=fvc
SlurmctldHost=head($head_ip)
SlurmctldPort=6817
SlurmdPort=6818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# A requeued batch job waits for the credentials of its earlier run to
# expire (cred_expire, 120 s by default) before it starts again.
AuthInfo=socket=$dir/munge/socket,cred_expire=10
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
# Memory is a consumable resource and enforced by polling every second: a
# job step above its --mem is killed (OverMemoryKill). Cgroups are left
# alone: the nodes share this machine's hierarchy.
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherParams=OverMemoryKill
JobAcctGatherFrequency=task=1
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=$head_ip
AccountingStoragePort=6819
# The munge socket for the talks with slurmdbd (sacct, sacctmgr, slurmctld).
AccountingStoragePass=$dir/munge/socket
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
DefMemPerCPU=200
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1,bf_interval=1,sched_min_interval=0,batch_sched_delay=0
# A node that stops answering is declared down after 10 s and its batch jobs
# requeued; a job past its time limit gets 2 s between SIGTERM and SIGKILL.
SlurmdTimeout=10
JobRequeue=1
KillWait=2
ReturnToService=2
PlugStackConfig=$dir/plugstack.conf
MinJobAge=600
CONF
    for node in "$@"; do
      echo "NodeName=$node NodeAddr=$(host_ip "$node") CPUs=4 RealMemory=2000 State=UNKNOWN"
    done
    echo "PartitionName=test Nodes=$(IFS=,; echo "$*") Default=YES MaxTime=INFINITE State=UP"
  } >"$dir/slurm.conf"
  : >"$dir/plugstack.conf"
  # slurmdbd reads slurmdbd.conf from the directory of SLURM_CONF.
  export SLURM_CONF=$dir/slurm.conf

  cluster_daemon slurmdbd head slurmdbd -D
  cluster_wait 300 cluster_head_timed sacctmgr -n list cluster ||
    { echo "cluster: slurmdbd did not come up; see $dir/log/slurmdbd.log" >&2; return 1; }
  cluster_head sacctmgr -i add cluster fvc >/dev/null || return 1
  cluster_daemon slurmctld head slurmctld -D -i -f "$SLURM_CONF"
  for node in "$@"; do
    cluster_daemon "slurmd-$node" "$node" slurmd -D -f "$SLURM_CONF"
  done
  cluster_wait 600 cluster_all_idle ||
    { echo "cluster: the nodes did not come up; logs in $dir/log" >&2; return 1; }
}

# cluster_all_idle: every node of the cluster idle.
cluster_all_idle() {
  [ "$(cluster_head_timed sinfo -h -N -o '%T' | grep -cx idle)" -eq "${#cluster_nodes[@]}" ]
}

cluster_stop() {
  hosts_stop
}
