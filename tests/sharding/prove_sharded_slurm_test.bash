#!/usr/bin/env bash
# End-to-end tests of scripts/prove-sharded-slurm against a real single-node
# Slurm cluster that this test starts on the loopback interface and stops:
# a real proof verified by the dependent job, retry of errors only, and
# resume that submits only the unfinished shards.
# Usage: prove_sharded_slurm_test.bash SOURCE_DIR PROGRAM_DIR
# Exits 77 (skipped) without root or without the Slurm and munge programs.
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
source "$here/test-lib.bash"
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

# The real solver: 18 array tasks, 4 at once, then the verify job.
run d19 --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/d19" --max-running 4
expect_status 0 "$status" "(1,9) --all on Slurm"
expect_in "$scratch/d19.out" "18 of 18 shards, at most 4 at once"
expect_in "$scratch/d19.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
expect_in "$scratch/d19.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal 18 "$(ls "$scratch/d19/shards/"*.jsonl | wc -l)" "certificates"
expect_equal 18 "$(ls "$scratch/d19/slurm/"shard-*.out | wc -l)" "array task outputs"

# An error is retried within its task; a block not proved runs once.
use_stub "$bin/ostrel" retry
printf '3 c1 fail-once\n4 c2 not-proved\n' >"$STUB_PLAN"
run retry --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/retry" --retries 1
expect_status 1 "$status" "a block not proved"
expect_in "$scratch/retry.out" "shards: 17 proved, 1 not proved, 0 failed (18 in all)"
expect_in "$scratch/retry.out" "  m=4 t=3 orbit=c2 epsilon=0"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c1")" "runs of the failing block"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" "start 4 c2")" "runs of the block not proved"
expect_equal 19 "$(grep -c start "$STUB_DIR/calls")" "block runs in all"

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

finish_tests
