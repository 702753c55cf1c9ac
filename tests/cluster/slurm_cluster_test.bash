#!/usr/bin/env bash
# End-to-end tests of scripts/prove-sharded-slurm on a private Slurm cluster
# of three nodes with a real accounting database (slurm-cluster.bash), all
# started and stopped by this test: proofs spread over the nodes with the
# figures from the database and each shard cross-checked in its task, a node
# killed mid-run, a real time limit, a real memory limit, waiting again after
# an interruption, and a cross-check that finds a difference.
# Usage: slurm_cluster_test.bash SOURCE_DIR PROGRAM_DIR
# Exits 77 (skipped) without root or without the daemons' programs.
# With FV_KEEP=1 the scratch directory (logs, work directories) is kept.
here=$(cd "$(dirname "$0")" && pwd)
for p in sbatch sacct sacctmgr slurmctld slurmd slurmdbd munged mariadbd mariadb-install-db nsenter unshare ip; do
  if ! type -P "$p" >/dev/null; then
    echo "skipped: $p not installed (scripts/setup-packages --cluster)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test cluster's daemons and namespaces need root"
  exit 77
fi
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$here/../sharding/test-lib.bash"
source "$here/hosts.bash"
source "$here/slurm-cluster.bash"
src=$1 bin=$2
prove=$src/scripts/prove-sharded-slurm
stub=$src/tests/sharding/stub-ostrel
trap 'cluster_stop; [ -n "${FV_KEEP:-}" ] || rm -rf "$scratch"' EXIT
# Everything is gone within 12 minutes, whatever becomes of this shell.
# shellcheck disable=SC2016 # the inner shell's arguments
hosts_watchdog 720 bash -c 'source "$1"; hosts_cleanup "$2"; [ -n "${FV_KEEP:-}" ] || rm -rf "$3"' _ "$here/hosts.bash" "$scratch/cluster/hosts" "$scratch"
SECONDS=0
cluster_start "$scratch/cluster" n1 n2 n3 || exit 1
echo "cluster up in $SECONDS s"

# run NAME ARGS...: prove-sharded-slurm --wait on the head host, output in
# $scratch/NAME.out, status in $status.
run() {
  local name=$1
  shift
  cluster_head "$prove" --pellior "$bin/pellior" --wait "$@" >"$scratch/$name.out" 2>&1
  status=$?
}

# db QUERY: the answer of the accounting database, tab-separated.
db() {
  cluster_head_timed mariadb --no-defaults -S "$scratch/cluster/db.sock" -u root -N -B fvc_acct -e "$1"
}

# shard_field FILE NAME: NAME's value for every shard of summary.json, in shard order.
shard_field() {
  grep '^ *{"shard": ' "$1" | grep -o "\"$2\": [^,}]*" | sed 's/^[^:]*: //; s/"//g'
}

# The (1,9) set on the three nodes, at most 6 tasks at once, each shard
# cross-checked in its own array task: the last line gives both verdicts.
cross=()
[ ! -x "$bin/ostrel-crosscheck" ] || cross=(--cross-check)
run d19 --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/d19" --max-running 6 ${cross[@]+"${cross[@]}"}
expect_status 0 "$status" "(1,9) --all on three nodes"
expect_in "$scratch/d19.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
expect_in "$scratch/d19.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
if [ ${#cross[@]} -gt 0 ]; then
  expect_equal "pellior: verified; CROSS-CHECK PASSED: 18 block(s) in 18 shard(s), determinants recomputed by" \
    "$(grep -A1 '^CERTIFICATE SET VERIFIED' "$scratch/d19.out" | tail -n 1 | cut -d' ' -f1-12)" "(1,9) verdicts"
  expect_equal 18 "$(cat "$scratch/d19/results/"* | grep -c ' cross_check=passed$')" "(1,9) shards cross-checked"
else
  echo "ostrel-crosscheck not built: the (1,9) run was not cross-checked"
fi
expect_in "$scratch/d19.out" "figures from the job accounting (sacct)"
summary=$scratch/d19/summary.json
# (A task too short for the accounting's first memory sample has no peak
# memory there: the shard's own completes it, and the source says
# "sacct+shard".)
expect_equal 18 "$(grep -cE '"figures_from": "sacct(\+shard)?"' "$summary")" "(1,9) shards with the database's figures"
expect_in "$scratch/d19.out" "'s record, 0 from the shard's record"
# The figures are the database's: each shard's wall time is the elapsed
# time of its array task in the job table, and its host the node it ran on.
array=$(awk '{ print $3 }' "$scratch/d19/slurm/round-1" | sort -u)
db "SELECT id_array_task, time_end - time_start, nodelist FROM fvc_job_table WHERE id_array_job = $array
  ORDER BY id_array_task" >"$scratch/d19.db"
expect_equal 18 "$(wc -l <"$scratch/d19.db")" "(1,9) array tasks in the database"
expect_equal "$(awk '{ print $2 " " $3 }' "$scratch/d19.db")" \
  "$(paste -d ' ' <(shard_field "$summary" wall_seconds) <(shard_field "$summary" host))" \
  "(1,9) wall times and nodes against the database"
expect_equal 1 "$(shard_field "$summary" host | sort -u | wc -l | awk '{ print ($1 >= 2) }')" "(1,9) on two nodes or more"


# A (3,3) profile of 144 shards, spread over the nodes.
run d33 --degrees 3 3 --profile baseline --all --ostrel "$bin/ostrel" --workdir "$scratch/d33" --max-running 12
expect_status 0 "$status" "(3,3) baseline on three nodes"
expect_in "$scratch/d33.out" "shards: 144 proved, 0 not proved, 0 failed (144 in all)"
expect_in "$scratch/d33.out" "CERTIFICATE SET VERIFIED: 144 required full-rank block(s)"
expect_equal 144 "$(grep -cE '"figures_from": "sacct(\+shard)?"' "$scratch/d33/summary.json")" "(3,3) shards with the database's figures"
expect_equal "$(seq 144 | xargs)" "$(shard_field "$scratch/d33/summary.json" shard | xargs)" "(3,3) shards in summary.json, each once"
expect_equal "n1 n2 n3" "$(shard_field "$scratch/d33/summary.json" host | sort -u | xargs)" "(3,3) nodes that ran shards"

# A node killed mid-run: every shard of (1,9) waits (the stand-in's block)
# until the test has killed node n2 with all it runs (its slurmd, the
# tasks' slurmstepd, the shards). The cluster declares n2 down and requeues
# its tasks on the other nodes; each block ends once, and the set verifies.
use_stub "$bin/ostrel" node
pair_1_9_blocks | sed 's/$/ block/' >"$STUB_PLAN"
cluster_head "$prove" --pellior "$bin/pellior" --wait --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/node" \
  --max-running 18 >"$scratch/node.out" 2>&1 &
pid=$!
# Until 12 blocks (4 CPUs on each node) have started.
for _ in $(seq 600); do
  [ "$(grep -c '^start' "$STUB_DIR/calls")" -ge 12 ] && break
  sleep 0.1
done
on_n2=$(cluster_head squeue -h -t RUNNING -w n2 -o %K | sort -n | xargs)
host_kill n2
touch "$STUB_DIR/release"
wait "$pid"
expect_status 0 "$?" "a node killed mid-run"
expect_in "$scratch/node.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal 4 "$(wc -w <<<"$on_n2")" "tasks running on the killed node"
expect_equal "$(cluster_head sinfo -h -n n2 -o %T | tr -d '*')" down "the killed node's state"
# Each block ended once; those of the killed node started twice.
each_end_once() {
  local block
  while read -r block; do
    expect_equal 1 "$(grep -c "^end $block 0$" "$STUB_DIR/calls")" "ends of block $block"
  done
}
each_end_once < <(pair_1_9_blocks)
expect_equal 22 "$(grep -c '^start' "$STUB_DIR/calls")" "block starts in all"
for n in $on_n2; do
  expect_in "$scratch/node/summary.json" "{\"shard\": $n, "
  expect_equal 1 "$(grep -c "{\"shard\": $n, .*\"attempts\": 2, " "$scratch/node/summary.json")" "attempts of shard $n"
done
expect_equal "$(seq 18 | xargs)" "$(shard_field "$scratch/node/summary.json" shard | xargs)" "shards in summary.json after the node failure"
expect_equal "" "$(shard_field "$scratch/node/summary.json" host | grep -x n2)" "shards recorded on the killed node"
# The node comes back for the tests that follow.
cluster_daemon slurmd-n2 n2 slurmd -D -f "$SLURM_CONF"
cluster_wait 600 cluster_all_idle || echo "node n2 did not come back" >&2

# Three runs at once, each with a stand-in plan of its own:
# - time: a shard that hangs on its first run, in classes of 1 min and 2 min:
#   the cluster kills it at its time limit and it runs again one class up;
# - memory: a block that needs 400 MB, in the class of 256 MB on a run over
#   the nodes: the cluster kills it and it runs again with 512 MB;
# - attach: a --wait interrupted by SIGINT while a shard is held back, then
#   the same command again, which waits for the same jobs to their verdict.
scenario() { # scenario NAME PLAN COMMAND-ARGS...: in the background, status in $scratch/NAME.status
  local name=$1 plan=$2
  shift 2
  (
    use_stub "$bin/ostrel" "$name"
    echo "$plan" >"$STUB_PLAN"
    run "$name" --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/$name" "$@"
    echo "$status" >"$scratch/$name.status"
  ) &
}
scenario time "3 c2 hang" --class-minutes 1
time_pid=$!
scenario memory "3 c1 hog" --max-running 18
memory_pid=$!
# The head host's commands as a command line (which a function is not).
# shellcheck disable=SC2016 # the inner shell's arguments
head_command=(nsenter --net="/run/netns/$(hosts_ns head)" unshare --uts sh -c 'hostname "$0" && exec "$@"' head)
# - tamper: --cross-check over a set in which one shard's certificate has
#   another det_mod_p than its matrix gives: the verifier passes it, the
#   cross-check of that shard (in its array task) does not, and the last
#   line says so.
tamper_pid=""
if [ ${#cross[@]} -gt 0 ]; then
  (
    use_stub "$bin/ostrel" tamper
    echo "3 c4 tamper" >"$STUB_PLAN"
    # The stand-in with the cross-check beside it, as run-shard looks for it.
    mkdir -p "$scratch/tamper-bin"
    cp "$stub" "$scratch/tamper-bin/ostrel"
    ln -s "$bin/ostrel-crosscheck" "$scratch/tamper-bin/ostrel-crosscheck"
    run tamper --degrees 1 9 --all --cross-check --ostrel "$scratch/tamper-bin/ostrel" --workdir "$scratch/tamper" \
      --max-running 6
    echo "$status" >"$scratch/tamper.status"
  ) &
  tamper_pid=$!
fi
(
  use_stub "$bin/ostrel" attach
  echo "3 c0 block" >"$STUB_PLAN"
  start_as_background_job "$scratch/attach-1.out" "${head_command[@]}" "$prove" --pellior "$bin/pellior" --wait \
    --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/attach"
  await_file "$STUB_DIR/blocked" 600
  kill -INT -- -"$pid"
  wait "$pid"
  echo $? >"$scratch/attach-1.status"
  start_as_background_job "$scratch/attach-2.out" "${head_command[@]}" "$prove" --pellior "$bin/pellior" --wait \
    --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/attach"
  await_file "$scratch/nothing" 50
  touch "$STUB_DIR/release"
  wait "$pid"
  echo $? >"$scratch/attach-2.status"
) &
attach_pid=$!
wait "$time_pid" "$memory_pid" "$attach_pid" $tamper_pid

STUB_DIR=$scratch/stub-time
expect_equal 0 "$(cat "$scratch/time.status")" "a shard out of time"
expect_in "$scratch/time.out" "(--mem=256M --time=1 --cpus-per-task=1): 18 of 18 shards"
expect_in "$scratch/time.out" "  retried: shard 3: out of time with 256M 1min (job "
expect_in "$scratch/time.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_in "$scratch/time/slurm/round-2" "3 1 "
expect_equal 1 "$(cat "$scratch/time/slurm/"verify-*.out | grep -c -- '(--mem=512M --time=2 --cpus-per-task=1): 1 of 18 shards')" "the second round's array"
array=$(awk '$1 == 3 { print $3 }' "$scratch/time/slurm/round-1")
expect_equal TIMEOUT "$(cluster_head sacct -n -P -X -j "${array}_3" -o State)" "the database's state of the task out of time"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c2")" "runs of the shard out of time"

STUB_DIR=$scratch/stub-memory
expect_equal 0 "$(cat "$scratch/memory.status")" "a shard out of memory"
expect_in "$scratch/memory.out" "  retried: shard 2: out of memory with 256M 10min (job "
expect_in "$scratch/memory.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal 1 "$(cat "$scratch/memory/slurm/"verify-*.out | grep -c -- '(--mem=512M --time=20 --cpus-per-task=1): 1 of 18 shards')" "the second round's array"
array=$(awk '$1 == 2 { print $3 }' "$scratch/memory/slurm/round-1")
expect_in <(cluster_head sacct -n -P -X -j "${array}_2" -o State,ReqMem) "|256M"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c1")" "runs of the block that needs 400 MB"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" "end 3 c1 0")" "ends of the block that needs 400 MB"
expect_equal 1 "$(shard_field "$scratch/memory/summary.json" host | sort -u | wc -l | awk '{ print ($1 >= 2) }')" "the memory run on two nodes or more"

if [ -n "$tamper_pid" ]; then
  expect_equal 1 "$(cat "$scratch/tamper.status")" "a cross-check that finds a difference"
  expect_in "$scratch/tamper.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
  expect_equal "pellior: verified; CROSS-CHECK FAILED: 1 shard(s) differ (see above)" \
    "$(grep -A1 '^CERTIFICATE SET VERIFIED' "$scratch/tamper.out" | tail -n 1)" "the verdicts of the tampered set"
  expect_in "$scratch/tamper.out" "cross-check failed: shard 5, log $scratch/tamper/logs/5.log: --degrees 1 9 "
  expect_in "$scratch/tamper/logs/5.log" "CROSS-CHECK FAILED: (1,9) (m,t)=(3,3) orbit c4 epsilon 0 at p=5: determinant "
  expect_equal 17 "$(cat "$scratch/tamper/results/"* | grep -c ' cross_check=passed$')" "shards of the tampered set that passed"
fi

STUB_DIR=$scratch/stub-attach
expect_equal 130 "$(cat "$scratch/attach-1.status")" "SIGINT while waiting"
expect_in "$scratch/attach-1.out" "interrupted while waiting; the jobs go on"
expect_equal 0 "$(cat "$scratch/attach-2.status")" "waiting again after the interruption"
expect_in "$scratch/attach-2.out" "jobs of an earlier submission are still queued or running in $scratch/attach (job "
expect_in "$scratch/attach-2.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal 2 "$(wc -l <"$scratch/attach/slurm/jobs")" "jobs submitted (one array, one verify job)"
expect_equal 18 "$(grep -c '^end' "$STUB_DIR/calls")" "block runs of the interrupted run"

finish_tests
