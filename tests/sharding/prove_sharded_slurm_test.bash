#!/usr/bin/env bash
# End-to-end tests of scripts/prove-sharded-slurm against a real single-node
# Slurm cluster that this test starts on the loopback interface and stops:
# a real proof verified by the dependent job, its account, retry of errors
# only, resume that submits only the unfinished shards, and a shard killed
# for its memory (the cluster enforces --mem) that runs again one class up.
# Usage: prove_sharded_slurm_test.bash SOURCE_DIR PROGRAM_DIR
# Exits 77 (skipped) without root or without the Slurm and munge programs.
# The class tests source the helpers in a subshell of their own, whose
# variables are not meant to outlive it.
# shellcheck disable=SC2031
set -uo pipefail
here=$(dirname "$0")
for p in sbatch squeue sinfo slurmctld slurmd munged; do
  if ! type -P "$p" >/dev/null; then
    echo "skipped: $p not installed (Debian packages slurm-wlm and munge)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test cluster's daemons need root"
  exit 77
fi
# shellcheck source=test-lib.bash
source "$here/test-lib.bash"
# shellcheck source=local-slurm.bash
source "$here/local-slurm.bash"
src=$1 bin=$2
prove=$src/scripts/prove-sharded-slurm
stub=$src/tests/sharding/stub-ostrel
trap 'slurm_stop "$scratch/cluster"; rm -rf "$scratch"' EXIT
slurm_start "$scratch/cluster" || exit 1

run() { # run NAME ARGS...: output in $scratch/NAME.out, status in $status
  local name=$1
  shift
  "$prove" --pellior "$bin/pellior" --wait "$@" >"$scratch/$name.out" 2>&1
  status=$?
}

# The resource classes: the lowest level of the ladder that holds the
# model's memory and time times the factors.
(
  # shellcheck source=../../scripts/sharding/common.bash
  source "$src/scripts/sharding/common.bash"
  # shellcheck source=../../scripts/sharding/slurm.bash
  source "$src/scripts/sharding/slurm.bash"
  workdir=$scratch/levels sizes_program=$bin/shard-sizes
  mkdir -p "$workdir"
  printf '%s\n' "100 4.3 0.0" "5000 60 1.9" "20000 400 40" "31931 1016 155" "100 4.3 2000" >"$workdir/sizes.txt"
  mem_factor=2 time_factor=3
  model_levels | xargs
  mem_factor=1 time_factor=1
  model_levels | xargs
  # Four threads: 1.18 times the memory, the same time.
  mem_factor=2 time_factor=3 shard_cpus=4
  model_levels | xargs
  echo "$(class_text 0), $(class_text 3)"
  # --class-minutes 1: the time ladder starts at one minute.
  (class_base_minutes=1; echo "$(class_text 0), $(class_text 2)")
  partitions=("0=short" "1024=medium" "65536=bigmem")
  echo "$(per_class_choice 256 "${partitions[@]}") $(per_class_choice 2048 "${partitions[@]}") $(per_class_choice 70000 "${partitions[@]}")"
  echo "$(parse_class_choice --partition 64G=bigmem) $(parse_class_choice --account lab)"
  # Why a task ended without an outcome, from slurmstepd's lines in its output.
  mkdir -p "$workdir/slurm"
  echo "slurmstepd-vm: error: Exceeded job memory limit" >"$workdir/slurm/shard-7_1.out"
  echo "slurmstepd: error: *** JOB 9 ON vm CANCELLED AT 2026-12-20T09:35:43 DUE TO TIME LIMIT ***" \
    >"$workdir/slurm/shard-7_2.out"
  echo "slurmstepd: error: *** JOB 10 ON vm CANCELLED AT 2026-12-20T09:35:43 ***" >"$workdir/slurm/shard-7_3.out"
  echo "$(kill_reason 1 7) $(kill_reason 2 7) $(kill_reason 3 7) $(kill_reason 4 7)"
) >"$scratch/levels.out" 2>&1
expect_equal "0 0 2 3 4
0 0 1 2 2
0 0 2 4 4
256M 10min, 2G 80min
256M 1min, 1G 4min
short medium bigmem
65536=bigmem 0=lab
memory time other other" "$(cat "$scratch/levels.out")" "class levels, texts and per-class choices"

# The real solver: 18 array tasks, 4 at once, then the verify job.
run d19 --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/d19" --max-running 4
expect_status 0 "$status" "(1,9) --all on Slurm"
expect_in "$scratch/d19.out" "(--mem=256M --time=10 --cpus-per-task=1): 18 of 18 shards, at most 4 at once"
expect_in "$scratch/d19.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
expect_in "$scratch/d19.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
files=("$scratch/d19/shards/"*.jsonl)
expect_equal 18 "${#files[@]}" "certificates"
files=("$scratch/d19/slurm/"shard-*.out)
expect_equal 18 "${#files[@]}" "array task outputs"
# Without job accounting, the figures are the shards' own.
expect_equal 18 "$(grep -c '"outcome": "proved", "columns": [0-9]*, "wall_seconds": [0-9.]*, "cpu_seconds": [0-9.]*, "peak_memory_mb": [0-9.]*, "host": "[^"]*", "attempts": 1, "class": "256M 10min", "retries": null, "figures_from": "shard"}' "$scratch/d19/summary.json")" "shards in summary.json"
expect_in "$scratch/d19/summary.json" '"largest_shard": 10, "largest_columns": 429,'
expect_in "$scratch/d19.out" "account of the run ($scratch/d19/summary.json):"
expect_in "$scratch/d19.out" "  shards         18: 18 proved, 0 not proved, 0 failed"
# The verify job's record of the run, and the run's facts in the summary.
expect_equal "prove-sharded-slurm 1_9 0 0 36" \
  "$(jq -r '[.command, .pair, .verdict.status] | join(" ")' "$scratch/d19/summary.json") $(jq -r '[.verdict.status, (.judged | length)] | join(" ")' "$scratch/d19/shards/run_record.json")" \
  "the summary and the run record of a Slurm run"

# A work directory whose name holds sbatch's filename patterns (%j, %%,
# %A_%a) and other odd characters: the tasks' output lands in it, and the set
# proves and verifies. (A backslash, which would turn sbatch's patterns off,
# is refused: see the sharded-run test.)
odd=$scratch/$'a%j %% %A_%a {} \'q\' "$x" \t\n:::é'
run odd --degrees 3 4 --all --ostrel "$bin/ostrel" --workdir "$odd"
expect_status 0 "$status" "an odd work directory name on Slurm"
expect_in "$scratch/odd.out" "CERTIFICATE SET VERIFIED: 1 required full-rank block(s)"
shopt -s nullglob
outputs=("$odd"/slurm/shard-*_1.out)
shopt -u nullglob
expect_equal 1 "${#outputs[@]}" "the task's output in the work directory"

# Where the cluster keeps job accounting, the figures are sacct's: a
# stand-in sacct (on the PATH that the jobs inherit) reports every task of
# the arrays it is asked about at 7 s, 6.5 s of CPU, 2 MB, on node7, and
# each task's state: running when first asked (the records of the tasks'
# ends reach the database after them), then completed.
mkdir -p "$scratch/sacct-bin"
cat >"$scratch/sacct-bin/sacct" <<SACCT
#!/usr/bin/env bash
asked=$scratch/sacct-bin/asked
SACCT
cat >>"$scratch/sacct-bin/sacct" <<'SACCT'
jobs="" format=""
while [ $# -gt 0 ]; do case $1 in -j) jobs=$2; shift ;; -o) format=$2 ;; esac; shift; done
if [ "$format" = JobID,State ]; then
  state=RUNNING
  [ ! -e "$asked" ] || state=COMPLETED
  echo "$format" >>"$asked"
  for id in ${jobs//,/ }; do for n in $(seq 18); do echo "${id}_$n|$state"; done; done
  exit 0
fi
[ "$format" = JobID,ElapsedRaw,TotalCPU,MaxRSS,NodeList ] || exit 0
echo "$format" >>"$asked"
for id in ${jobs//,/ }; do
  for n in $(seq 18); do
    echo "${id}_$n|7|00:06.500||node7"
    echo "${id}_$n.batch|7|00:06.500|2048K|node7"
  done
done
SACCT
chmod +x "$scratch/sacct-bin/sacct"
PATH="$scratch/sacct-bin:$PATH" run sacct --degrees 1 9 --m 3 --t 3 --ostrel "$bin/ostrel" --workdir "$scratch/sacct"
expect_status 0 "$status" "one case with job accounting"
expect_in "$scratch/sacct.out" "figures from the job accounting (sacct)"
expect_in "$scratch/sacct.out" "  figures        9 shard(s) from the job accounting, 0 from it and the shard's record, 0 from the shard's record"
expect_equal 9 "$(grep -c '"outcome": "proved", "columns": 18[0-9], "wall_seconds": 7, "cpu_seconds": 6.5, "peak_memory_mb": 2.0, "host": "node7", "attempts": 1,.*"figures_from": "sacct"}' "$scratch/sacct/summary.json")" "shards with sacct's figures"
# The figures were read once the accounting had the tasks' ends.
expect_equal "JobID,State JobID,State JobID,ElapsedRaw,TotalCPU,MaxRSS,NodeList" "$(xargs <"$scratch/sacct-bin/asked")" \
  "the questions to the accounting"

# An error is retried within its task; a block not proved runs once.
use_stub "$bin/ostrel" retry
printf '3 c1 fail-once\n4 c2 not-proved\n' >"$STUB_PLAN"
run retry --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/retry" --retries 1 --threads-per-shard 2
expect_status 1 "$status" "a block not proved"
expect_in "$scratch/retry.out" "shards: 17 proved, 1 not proved, 0 failed (18 in all)"
expect_in "$scratch/retry.out" "  m=4 t=3 orbit=c2 epsilon=0"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c1")" "runs of the failing block"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" "start 4 c2")" "runs of the block not proved"
expect_equal 19 "$(grep -c start "$STUB_DIR/calls")" "block runs in all"
# Two threads per shard: two CPUs asked for each task, two threads given to the solver.
expect_in "$scratch/retry.out" "--cpus-per-task=2"
expect_equal 19 "$(count_lines "$STUB_DIR/calls" "jobs 2")" "block runs given 2 threads"

# A persistent error fails the run; resubmitted with the fault gone, only
# that shard is submitted again.
use_stub "$bin/ostrel" persist
printf '4 c0 fail\n' >"$STUB_PLAN"
run persist --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/persist" --retries 0
expect_status 2 "$status" "a shard failing"
expect_in "$scratch/persist.out" "shards: 17 proved, 0 not proved, 1 failed (18 in all)"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" "start 4 c0")" "runs without retries"
: >"$STUB_PLAN"
: >"$STUB_DIR/calls"
run persist-resumed --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/persist" --retries 0
expect_status 0 "$status" "resumed on Slurm"
expect_in "$scratch/persist-resumed.out" "1 of 18 shards"
expect_in "$scratch/persist-resumed.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal "start 4 c0" "$(grep start "$STUB_DIR/calls")" "runs of the resumed submission"

# A block that needs 400 MB: killed by the cluster in the lowest class
# (256 MB), run again in the next (512 MB, a partition chosen for classes
# of 512 MB and up), and the set verifies. With --wait the state is printed.
use_stub "$bin/ostrel" hog
# A block whose solver finds too little memory in 256 MB (its own error,
# as under a control group limit) is not retried there but moved up too.
printf '3 c1 hog\n4 c5 budget\n' >"$STUB_PLAN"
run hog --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/hog" --partition 512M=test --progress-every 2 \
  --plot "$scratch/hog.png"
expect_status 0 "$status" "a shard killed for its memory"
expect_in "$scratch/hog.out" "(--mem=256M --time=10 --cpus-per-task=1): 18 of 18 shards"
expect_in "$scratch/hog.out" " shards finished, "
# The state lines in the one duration format, a time left once three
# shards have finished since the submission.
grep -vqE '^slurm: [0-9]+ of 18 shards finished, [0-9]+ running \([0-9]+(s|m[0-9]{2}s) since the submission(, about [0-9hms]+ left)?\)$' \
  <(grep '^slurm: ' "$scratch/hog.out")
expect_status 1 "$?" "the state lines' form"
expect_in "$scratch/hog.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_in "$scratch/hog.out" "  retried: shard 2: out of memory with 256M 10min (job "
expect_equal "89504e470d0a1a0a" "$(od -An -tx1 -N8 "$scratch/hog.png" | tr -d ' \n')" "PNG signature of the plot"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c1")" "runs of the block that needs 400 MB"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" "end 3 c1 0")" "ends of the block that needs 400 MB"
expect_equal "end 4 c5 2
end 4 c5 0" "$(grep 'end 4 c5' "$STUB_DIR/calls")" "runs of the block whose solver ran out of memory"
expect_in "$scratch/hog.out" "  retried: shard 15: out of memory with 256M 10min (job "
expect_in "$scratch/hog/summary.json" '"orbit": "c1", "epsilon": 0, "outcome": "proved", "columns": 185,'
expect_equal 1 "$(grep -c '"shard": 2, .*"attempts": 2, "class": "512M 20min", "retries": "out of memory with 256M 10min' "$scratch/hog/summary.json")" "the retried shard in summary.json"
expect_in "$scratch/hog/slurm/round-2" "2 1 "
expect_in "$scratch/hog/slurm/round-2" "15 1 "
expect_equal 1 "$(cat "$scratch/hog/slurm/"verify-*.out | grep -c -- '(--mem=512M --time=20 --cpus-per-task=1 --partition=test): 2 of 18 shards')" "the second round's array"
# The cluster's completion records: the task in 256 MB failed (signal 9).
expect_equal 1 "$(grep 'Name=ostrel-shards JobState=FAILED ' "$scratch/cluster/log/jobcomp.log" | grep -c 'mem=256M,.* ArrayTaskId=2 .*ExitCode=0:9')" "the killed task in the completion records"

# A task that the accounting reports as ended by its time limit (here a
# stand-in sacct says TIMEOUT for the task cancelled while it hangs) runs
# again one class up, with twice the time.
mkdir -p "$scratch/timeout-bin"
printf '#!/usr/bin/env bash\ncase "$*" in *"-o State"*) echo TIMEOUT ;; *) exit 1 ;; esac\n' >"$scratch/timeout-bin/sacct"
chmod +x "$scratch/timeout-bin/sacct"
use_stub "$bin/ostrel" timeout
printf '3 c2 hang\n' >"$STUB_PLAN"
PATH="$scratch/timeout-bin:$PATH" "$prove" --pellior "$bin/pellior" --wait --degrees 1 9 --m 3 --t 3 --ostrel "$stub" \
  --workdir "$scratch/timeout" >"$scratch/timeout.out" 2>&1 &
pid=$!
await_file "$STUB_DIR/hanging" 300
scancel "$(awk '$1 == 3 { print $3 }' "$scratch/timeout/slurm/round-1")_3"
wait "$pid"
expect_status 0 "$?" "a shard out of time, run again one class up"
expect_in "$scratch/timeout.out" "  retried: shard 3: out of time with 256M 10min (job "
expect_in "$scratch/timeout/slurm/round-2" "3 1 "
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c2")" "runs of the shard out of time"

# Every job cancelled while the command waits: it ends with an error
# instead of waiting for a verdict that will never come.
use_stub "$bin/ostrel" cancel
printf '3 c0 hang\n' >"$STUB_PLAN"
"$prove" --pellior "$bin/pellior" --wait --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/cancel" \
  >"$scratch/cancel.out" 2>&1 &
pid=$!
await_file "$STUB_DIR/hanging" 300
mapfile -t cancel_jobs <"$scratch/cancel/slurm/jobs"
scancel "${cancel_jobs[@]}"
wait "$pid"
expect_status 2 "$?" "waiting for cancelled jobs"
expect_in "$scratch/cancel.out" "the jobs of $scratch/cancel ended without a verdict"

# Started in the background of a non-interactive shell (SIGINT ignored from
# the start) and interrupted while it waits: status 130, and the jobs go on
# to their verdict, which the same command, run again, waits for.
use_stub "$bin/ostrel" interrupt
printf '3 c0 block\n' >"$STUB_PLAN"
start_as_background_job "$scratch/int.out" \
  "$prove" --pellior "$bin/pellior" --wait --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/int"
await_file "$STUB_DIR/blocked" 300
kill -INT -- -"$pid"
wait "$pid"
expect_status 130 "$?" "SIGINT while waiting"
expect_in "$scratch/int.out" "interrupted while waiting; the jobs go on"
# The same command again, while the jobs run: it submits nothing and waits
# for them to their verdict; without --wait it refuses.
"$prove" --pellior "$bin/pellior" --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/int" \
  >"$scratch/int-refused.out" 2>&1
expect_status 2 "$?" "resubmitting while the jobs run"
expect_in "$scratch/int-refused.out" "of an earlier submission is still queued or running; wait for it (this command with --wait)"
"$prove" --pellior "$bin/pellior" --wait --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/int" \
  >"$scratch/int-again.out" 2>&1 &
pid=$!
await_file "$scratch/int-again.out.nothing" 20
touch "$STUB_DIR/release"
wait "$pid"
expect_status 0 "$?" "waiting again after the interruption"
expect_in "$scratch/int-again.out" "jobs of an earlier submission are still queued or running in $scratch/int (job "
expect_in "$scratch/int-again.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
expect_equal 2 "$(wc -l <"$scratch/int/slurm/jobs")" "jobs submitted (one array, one verify job)"
expect_equal 0 "$(cat "$scratch/int/slurm/verdict" 2>/dev/null)" "the verdict of the jobs after the interruption"

finish_tests
