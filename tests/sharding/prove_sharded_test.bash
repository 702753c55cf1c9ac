#!/usr/bin/env bash
# End-to-end tests of scripts/prove-sharded (GNU parallel): real proofs
# verified by pellior, several hosts, retry of errors only, resume after a
# failure and after an interruption, and shard lines treated as data.
# Usage: prove_sharded_test.bash SOURCE_DIR PROGRAM_DIR
set -uo pipefail
# shellcheck source=test-lib.bash
source "$(dirname "$0")/test-lib.bash"
src=$1 bin=$2
prove=$src/scripts/prove-sharded
stub=$src/tests/sharding/stub-ostrel
run() { # run NAME ARGS...: output of the run in $scratch/NAME.out, status in $status
  local name=$1
  shift
  "$prove" --pellior "$bin/pellior" "$@" >"$scratch/$name.out" 2>&1
  status=$?
}
each_block_once() { # each_block_once WORD < BLOCKS: one line "WORD BLOCK" per block in the call log
  # (read from a redirection, not a pipe, so that the counts stay in this shell)
  local word=$1 block
  while read -r block; do
    expect_equal 1 "$(count_lines "$STUB_DIR/calls" "$word $block")" "$word count of block $block"
  done
}

# The real solver, locally: 18 shards of (1,9), one of (3,4).
run d19 --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/d19" --plot "$scratch/d19.png"
expect_status 0 "$status" "(1,9) --all"
expect_in "$scratch/d19.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
expect_in "$scratch/d19.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
files=("$scratch/d19/shards/"*.jsonl)
expect_equal 18 "${#files[@]}" "certificates of (1,9)"
expect_equal 18 "$(awk -F'\t' 'NR > 1 && $7 == 0' "$scratch/d19/joblog" | wc -l)" "jobs logged with status 0"
expect_in "$scratch/d19/shards.txt" "ostrel --degrees 1 9 --profile baseline --m 4 --t 3 --prime 5 --mode full --orbit c8 --shard-prefix SHARD"
# The account: every shard once with its block's columns, measured, the
# totals, the table and the picture.
summary=$scratch/d19/summary.json
expect_equal 18 "$(grep -c '"outcome": "proved", "columns": [0-9]*, "wall_seconds": [0-9.]*, "cpu_seconds": [0-9.]*, "peak_memory_mb": [0-9.]*, "host": "[^"]*", "attempts": 1,' "$summary")" "measured shards in summary.json"
expect_in "$summary" '{"shard": 1, "pair": "1_9", "m": 3, "t": 3, "orbit": "c0", "epsilon": 0, "outcome": "proved", "columns": 186,'
expect_in "$summary" '"totals": {"shards": 18, "proved": 18, "not_proved": 0, "failed": 0, "cpu_hours": '
expect_in "$summary" '"largest_shard": 10, "largest_columns": 429,'
expect_in "$scratch/d19.out" "account of the run ($scratch/d19/summary.json):"
expect_in "$scratch/d19.out" "  largest shard  10 (m=4 t=3 orbit=c0 epsilon=0): 429 columns, "
expect_in "$scratch/d19.out" "  peak memory    "
expect_in "$scratch/d19.out" "plot: $scratch/d19.png"
expect_equal "89504e470d0a1a0a" "$(od -An -tx1 -N8 "$scratch/d19.png" | tr -d ' \n')" "PNG signature of the plot"
# A JSON parser reads it whole: the run's facts and its verdict, which also
# stays in the work directory with the report.
expect_equal "prove-sharded 1_9 baseline 5 0 18 true" \
  "$(jq -r '[.command, .pair, .profile, .prime, .verdict.status, (.shards | length), (.ended >= .started)] | join(" ")' "$summary")" \
  "the run's facts in summary.json"
expect_equal "CERTIFICATE SET VERIFIED: 18 required full-rank block(s), deterministic fingerprints present." \
  "$(jq -r .verdict.line "$summary")" "the verdict line in summary.json"
expect_equal 0 "$(cat "$scratch/d19/verdict")" "the verdict kept in the work directory"
expect_in "$scratch/d19/report" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_in "$scratch/d19/report" "  peak memory    "
# The run record beside the certificates: every certificate and report
# judged, each digest as sha256sum computes it, the command and the verdict.
record=$scratch/d19/shards/run_record.json
expect_equal "$(cd "$scratch/d19/shards" && sha256sum -- *.jsonl *.txt | sort -k2 | awk '{ print $2, $1 }')" \
  "$(jq -r '.judged[] | "\(.file) \(.sha256)"' "$record")" "the digests of the run record"
expect_equal 36 "$(jq '.judged | length' "$record")" "certificates and reports in the run record"
expect_equal "true 0 true true" \
  "$(jq -r '[(.command_line | join(" ") | contains(" --degrees 1 9 --all ")), .verdict.status, (.cores > 0), (.solver | startswith("ostrel "))] | join(" ")' "$record")" \
  "the command line, verdict, cores and solver of the run record"
expect_equal "$(jq -r .verdict.line "$summary")" "$(jq -r .verdict.line "$record")" "the verdict line of the run record"

run d34 --degrees 3 4 --all --ostrel "$bin/ostrel" --workdir "$scratch/d34"
expect_status 0 "$status" "(3,4) --all"
expect_in "$scratch/d34.out" "shards: 1 proved, 0 not proved, 0 failed (1 in all)"
expect_in "$scratch/d34.out" "CERTIFICATE SET VERIFIED: 1 required full-rank block(s)"
expect_equal "$scratch/d34/shards/shard_d3_4_m3_t3_p5.jsonl" "$(ls "$scratch/d34/shards/"*.jsonl)" "(3,4) certificate name"

# --cross-check: each proved shard is checked in its own job, its figures
# say so, and the line after the verifier's gives both verdicts; pairs whose
# blocks have an orbit and an epsilon, an orbit only, or neither.
if [ -x "$bin/ostrel-crosscheck" ]; then
  run x19 --degrees 1 9 --all --cross-check --ostrel "$bin/ostrel" --workdir "$scratch/x19"
  expect_status 0 "$status" "(1,9) --all --cross-check"
  expect_equal "pellior: verified; CROSS-CHECK PASSED: 18 block(s) in 18 shard(s), determinants recomputed by" \
    "$(grep -A1 '^CERTIFICATE SET VERIFIED' "$scratch/x19.out" | tail -n 1 | cut -d' ' -f1-12)" "verdicts of (1,9)"
  expect_equal 18 "$(cat "$scratch/x19/results/"* | grep -c ' cross_check=passed$')" "shards cross-checked"
  expect_equal 18 "$(grep -l '"pivot_rows":\[' "$scratch/x19/shards/"*.jsonl | wc -l)" "certificates with pivot rows"
  run x34 --degrees 3 4 --all --cross-check --ostrel "$bin/ostrel" --workdir "$scratch/x34"
  expect_status 0 "$status" "(3,4) --all --cross-check"
  expect_in "$scratch/x34.out" "pellior: verified; CROSS-CHECK PASSED: 1 block(s) in 1 shard(s), "
  run x33 --m 2 --t 1 --cross-check --ostrel "$bin/ostrel" --workdir "$scratch/x33"
  expect_status 0 "$status" "(3,3) one case --cross-check"
  expect_in "$scratch/x33.out" "the shards: all proved; CROSS-CHECK PASSED: 12 block(s) in 12 shard(s), "
  # Shards proved without the check leave the cross-check incomplete.
  run d19-cross --degrees 1 9 --all --cross-check --ostrel "$bin/ostrel" --workdir "$scratch/d19"
  expect_status 1 "$status" "--cross-check over shards proved without it"
  expect_in "$scratch/d19-cross.out" "pellior: verified; CROSS-CHECK INCOMPLETE: 18 proved shard(s) not cross-checked"
else
  echo "ostrel-crosscheck not built: the cross-checked sharded runs were not run"
fi

# A work directory whose name has a quote, a backslash, an apostrophe and
# a tab: summary.json escapes it (a JSON parser reads the name back), and
# the plot is drawn there.
odd=$scratch/a\"b\\tc\'d$'\t'e
mkdir -p "$odd"
run odd --degrees 1 9 --m 3 --t 3 --ostrel "$bin/ostrel" --workdir "$odd/w" --plot "$odd/p.png"
expect_status 0 "$status" "a work directory with an odd name"
expect_in "$odd/w/summary.json" "\"work_directory\": \"$scratch/a\\\"b\\\\tc'd\\te/w\","
expect_equal "$odd/w" "$(jq -j .work_directory "$odd/w/summary.json")" "the odd name read back by a JSON parser"
expect_equal "89504e470d0a1a0a" "$(od -An -tx1 -N8 "$odd/p.png" | tr -d ' \n')" "PNG signature of its plot"

# One case: its shards decide, the verifier (which wants whole ranges) is not run.
run one --degrees 1 9 --m 3 --t 3 --ostrel "$bin/ostrel" --workdir "$scratch/one"
expect_status 0 "$status" "one case"
expect_in "$scratch/one.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
expect_not_in "$scratch/one.out" "CERTIFICATE SET"

# A work directory belongs to one shard list.
run other --degrees 1 9 --m 4 --t 3 --ostrel "$bin/ostrel" --workdir "$scratch/one"
expect_status 2 "$status" "a different list in a used work directory"
expect_in "$scratch/other.out" "holds a run of a different shard list"

# Nor can two runs share one work directory at once: the one refused leaves
# the directory as it was (no helper of the running one replaced). Both
# commands, the Slurm one with stand-ins for its client commands.
mkdir -p "$scratch/slurm-bin"
printf '#!/bin/sh\necho "sbatch stand-in" >&2\nexit 1\n' >"$scratch/slurm-bin/sbatch"
printf '#!/bin/sh\nexit 0\n' >"$scratch/slurm-bin/squeue"
chmod +x "$scratch/slurm-bin/"*
snapshot() { find "$1" -path "$1/.lock" -prune -o -printf '%P %s %T@\n' | sort; }
for command in prove-sharded prove-sharded-slurm; do
  snapshot "$scratch/one" >"$scratch/before"
  PATH="$scratch/slurm-bin:$PATH" flock "$scratch/one/.lock" "$src/scripts/$command" --pellior "$bin/pellior" \
    --degrees 1 9 --m 3 --t 3 --ostrel "$bin/ostrel" --workdir "$scratch/one" >"$scratch/locked.out" 2>&1
  expect_status 2 "$?" "$command: a work directory in use"
  expect_equal "$command: another run holds the work directory $scratch/one; wait for it to end or use another --workdir" \
    "$(cat "$scratch/locked.out")" "$command: the refusal"
  snapshot "$scratch/one" >"$scratch/after"
  cmp -s "$scratch/before" "$scratch/after"
  expect_status 0 "$?" "$command: the locked work directory left as it was"
done

# Two fresh runs started together: whichever takes the lock first runs; the
# other says only that the directory is held and lists nothing.
use_stub "$bin/ostrel" race
STUB_LISTING=block run race-first --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/race" &
first=$!
for _ in $(seq 600); do [ -e "$STUB_DIR/blocked" ] && break; sleep 0.05; done
run race-second --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/race"
expect_status 2 "$status" "the second of two runs started together"
expect_equal "prove-sharded: another run holds the work directory $scratch/race; wait for it to end or use another --workdir" \
  "$(cat "$scratch/race-second.out")" "the second run's only line"
expect_equal 1 "$(count_lines "$STUB_DIR/calls" listing)" "listings while the first run holds the directory"
touch "$STUB_DIR/release"
wait "$first"
expect_status 0 "$?" "the first of two runs started together"
expect_in "$scratch/race-first.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"

# Work directories that cannot be used and numbers out of range are refused
# before anything is created (run in an empty directory, with a file F).
mkdir -p "$scratch/empty"
touch "$scratch/file"
while IFS='|' read -r command args message; do
  eval "set -- $args"
  (cd "$scratch/empty" && PATH="$scratch/slurm-bin:$PATH" "$src/scripts/$command" --pellior "$bin/pellior" \
    --ostrel "$bin/ostrel" --degrees 1 9 --all "$@" >"$scratch/refused.out" 2>&1)
  expect_status 2 "$?" "$command $args"
  expect_equal "$command: $message" "$(tail -n 1 "$scratch/refused.out")" "$command $args: the message"
  expect_equal "" "$(ls -A "$scratch/empty")" "$command $args: files created"
done <<TABLE
prove-sharded|--workdir ''|--workdir needs a directory name
prove-sharded-slurm|--workdir ''|--workdir needs a directory name
prove-sharded|--workdir $scratch/file|the work directory $scratch/file is not a directory
prove-sharded-slurm|--workdir $scratch/file/sub|cannot create the work directory $scratch/file/sub
prove-sharded|--retries 18446744073709551615|--retries needs a count from 0 to 100: 18446744073709551615
prove-sharded-slurm|--retries 101|--retries needs a count from 0 to 100: 101
prove-sharded|--jobs 0|--jobs needs a count from 1 to 100000: 0
prove-sharded-slurm|--max-running 99999999999999999999|--max-running needs a count from 1 to 100000: 99999999999999999999
prove-sharded-slurm|--workdir 'a\b'|the work directory $scratch/empty/a\b has a backslash in its path, which sbatch's output file names cannot hold; use another --workdir
TABLE

# Standard output lost: closed, the commands refuse before anything is
# created; /dev/full, prove-sharded stops at its first line, before any
# shard runs, and prove-sharded-slurm (an sbatch stand-in that accepts every
# job) says where the verdict will be. Each exits 2 with one line on
# standard error.
use_stub "$bin/ostrel" stdout
mkdir -p "$scratch/sbatch-ok"
printf '#!/bin/sh\necho 42\n' >"$scratch/sbatch-ok/sbatch"
chmod +x "$scratch/sbatch-ok/sbatch"
while IFS='|' read -r command redirect message; do
  rm -rf "$scratch/lost"
  eval "PATH=\"\$scratch/sbatch-ok:\$scratch/slurm-bin:\$PATH\" \"\$src/scripts/\$command\" --pellior \"\$bin/pellior\" \
    --ostrel \"\$stub\" --degrees 1 9 --m 3 --t 3 --workdir \"\$scratch/lost\" $redirect 2>\"\$scratch/lost.err\""
  expect_status 2 "$?" "$command $redirect"
  expect_equal "$command: $message" "$(cat "$scratch/lost.err")" "$command $redirect: the message"
done <<TABLE
prove-sharded|>&-|standard output is closed; nothing would be reported
prove-sharded-slurm|>&-|standard output is closed; nothing would be reported
prove-sharded|>/dev/full|cannot write to standard output; nothing was run
prove-sharded-slurm|>/dev/full|cannot write to standard output; the jobs were submitted and go on: the verdict will be in $scratch/lost/slurm/report
TABLE
expect_equal 0 "$(grep -c start "$STUB_DIR/calls")" "shards run with standard output lost"

# The most threads per shard still leave every host a slot.
use_stub "$bin/ostrel" threads
run threads --degrees 3 4 --all --ostrel "$stub" --workdir "$scratch/threads" --threads-per-shard 1024
expect_status 0 "$status" "--threads-per-shard 1024"
expect_equal "listing|start 3 all|jobs 1024|end 3 all 0" "$(paste -sd'|' "$STUB_DIR/calls")" "the shard's run with 1024 threads"

# The programs of a source tree that was never built (a copy of scripts/
# beside a CMakeLists.txt): without --ostrel the commands say how to build;
# with --ostrel in another build directory, shard-sizes is found beside it,
# and a build directory without it is named with the command that builds it.
clone=$scratch/clone
mkdir -p "$clone" "$scratch/other-build" "$scratch/half-build"
cp -r "$src/scripts" "$clone/"
touch "$clone/CMakeLists.txt" "$scratch/half-build/CMakeCache.txt"
for p in ostrel shard-sizes; do ln -s "$bin/$p" "$scratch/other-build/$p"; done
ln -s "$bin/ostrel" "$scratch/half-build/ostrel"
while IFS='|' read -r command ostrel message; do
  rm -rf "$scratch/clone-run"
  PATH="$scratch/slurm-bin:/usr/bin:/bin" "$clone/scripts/$command" --pellior "$bin/pellior" ${ostrel:+--ostrel "$ostrel"} \
    --degrees 3 4 --all --workdir "$scratch/clone-run" >"$scratch/clone.out" 2>&1
  status=$? want=0
  [ -z "$message" ] || want=2
  expect_status "$want" "$status" "$command in a source tree never built, --ostrel [$ostrel]"
  if [ -n "$message" ]; then
    expect_equal "$command: $message" "$(cat "$scratch/clone.out")" "$command, --ostrel [$ostrel]: the message"
  else
    expect_in "$scratch/clone.out" "CERTIFICATE SET VERIFIED: 1 required full-rank block(s)"
  fi
done <<TABLE
prove-sharded||cannot find ostrel: this source tree was not built; build the programs first (scripts/prove builds them, or: cmake -S $clone -B $clone/build -DCMAKE_BUILD_TYPE=Release && cmake --build $clone/build), or give its path with --ostrel
prove-sharded-slurm||cannot find ostrel: this source tree was not built; build the programs first (scripts/prove builds them, or: cmake -S $clone -B $clone/build -DCMAKE_BUILD_TYPE=Release && cmake --build $clone/build), or give its path with --ostrel
prove-sharded|$scratch/other-build/ostrel|
prove-sharded|$scratch/half-build/ostrel|cannot find shard-sizes beside $scratch/half-build/ostrel; build it: cmake --build $scratch/half-build --target shard-sizes
prove-sharded-slurm|$scratch/half-build/ostrel|cannot find shard-sizes beside $scratch/half-build/ostrel; build it: cmake --build $scratch/half-build --target shard-sizes
TABLE

# Only an empty directory or one marked by an earlier run is a work
# directory, and one with a symbolic link inside is refused: a user's files
# with a bin link to elsewhere; a stand-in for / (bin a link to usr/bin, a
# run directory); a marked directory with a link. Each stays as it was, and
# nothing is written where the links lead. Both commands.
standin=$scratch/standin-root
mkdir -p "$standin"/{usr/bin,run,etc,home/user}
ln -s usr/bin "$standin/bin"
echo 'root:x:0:0::/root:/bin/sh' >"$standin/etc/passwd"
mkdir -p "$scratch/users"/{dir,elsewhere}
for f in request queue summary.json; do echo "the user's $f" >"$scratch/users/dir/$f"; done
ln -s ../elsewhere "$scratch/users/dir/bin"
mark_work_dir "$scratch/marked"
mkdir -p "$scratch/marked/logs" "$scratch/marked-target"
ln -s "$scratch/marked-target" "$scratch/marked/logs/1.log"
tree_of() { find "$@" -printf '%p %y %s %T@ %l\n' | sort; }
not_ours="is not empty and is not a work directory of prove-sharded or prove-sharded-slurm (it has no .sharded-run file)"
while IFS='|' read -r command dir message; do
  tree_of "$standin" "$scratch/users" "$scratch/marked" "$scratch/marked-target" >"$scratch/before"
  PATH="$scratch/slurm-bin:$PATH" "$src/scripts/$command" --pellior "$bin/pellior" --ostrel "$bin/ostrel" \
    --degrees 1 9 --all --workdir "$dir" >"$scratch/foreign.out" 2>&1
  expect_status 2 "$?" "$command --workdir $dir"
  expect_in "$scratch/foreign.out" "$command: the work directory $dir $message"
  tree_of "$standin" "$scratch/users" "$scratch/marked" "$scratch/marked-target" >"$scratch/after"
  cmp -s "$scratch/before" "$scratch/after"
  expect_status 0 "$?" "$command --workdir $dir: every file as it was"
done <<TABLE
prove-sharded|$scratch/users/dir|$not_ours
prove-sharded-slurm|$scratch/users/dir|$not_ours
prove-sharded|$standin|$not_ours
prove-sharded-slurm|$standin|$not_ours
prove-sharded|$scratch/marked|holds a symbolic link, $scratch/marked/logs/1.log;
prove-sharded-slurm|$scratch/marked|holds a symbolic link, $scratch/marked/logs/1.log;
TABLE

# Two hosts reached through a stand-in ssh that runs the command here with the
# host's own PATH; the solver is found on that PATH by name. Like a login by
# ssh, it sets SHELL: GNU parallel runs the job with the remote $SHELL, and
# the test may itself run without one. With FAKE_NO_SHELL set, the login
# gives no shell, and every job ends with status 0 without running. The host
# named by FAKE_DOWN refuses every login (as ssh does, status 255); the host
# named by FAKE_NO_SOLVER logs in but has no solver on its PATH.
mkdir -p "$scratch/hostbin"
ln -s "$bin/ostrel" "$scratch/hostbin/ostrel"
cat >"$scratch/fake-ssh" <<SSH
#!/usr/bin/env bash
while [ \$# -gt 0 ]; do case \$1 in -o | -p | -l) shift 2 ;; -*) shift ;; *) break ;; esac; done
host=\$1; shift; [ "\${1:-}" = -- ] && shift
echo "\$host" >>"$scratch/ssh-hosts"
if [ "\$host" = "\${FAKE_DOWN:-}" ]; then echo "ssh: connect to host \$host port 22: Connection refused" >&2; exit 255; fi
if [ -n "\${FAKE_NO_SHELL:-}" ]; then unset SHELL; else export SHELL=/bin/bash; fi
path=$scratch/hostbin:/usr/bin:/bin
[ "\$host" != "\${FAKE_NO_SOLVER:-}" ] || path=/usr/bin:/bin
PATH=\$path exec bash -c "\$*"
SSH
chmod +x "$scratch/fake-ssh"
printf '2/hostA\n2/hostB\n' >"$scratch/hosts"
FAKE_NO_SHELL=1 PATH="$bin:$PATH" run no-shell --degrees 9 1 --all --workdir "$scratch/hosts-run" \
  --sshloginfile "$scratch/hosts" --ssh "$scratch/fake-ssh" --retries 1
expect_status 2 "$status" "hosts that run no job"
expect_in "$scratch/no-shell.out" "18 shard(s) ended without running"
expect_in "$scratch/no-shell.out" "shards: 0 proved, 0 not proved, 18 failed (18 in all)"
expect_in "$scratch/no-shell.out" "failed: shard 18 never finished"
expect_in "$scratch/no-shell.out" "  peak memory    not measured (no shard ran)"
# The same work directory, hosts that do run the jobs: every shard runs now.
PATH="$bin:$PATH" run hosts-run --degrees 9 1 --all --workdir "$scratch/hosts-run" \
  --sshloginfile "$scratch/hosts" --ssh "$scratch/fake-ssh"
expect_status 0 "$status" "two hosts"
expect_in "$scratch/hosts-run.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal "hostA hostB" "$(awk -F'\t' 'NR > 1 { print $2 }' "$scratch/hosts-run/joblog" | sort -u | xargs)" "hosts in the job log"
expect_in "$scratch/hosts-run/joblog" "run-shard --run "

# A host that refuses every login, or that cannot start the solver, is left
# out for the rest of the run and its shards go to the healthy host; no retry
# is spent on it (--retries 0).
for fault in FAKE_DOWN FAKE_NO_SOLVER; do
  env "$fault=hostB" PATH="$bin:$PATH" "$prove" --pellior "$bin/pellior" --degrees 1 9 --all \
    --workdir "$scratch/$fault" --sshloginfile "$scratch/hosts" --ssh "$scratch/fake-ssh" --retries 0 \
    >"$scratch/$fault.out" 2>&1
  expect_status 0 "$?" "$fault: one healthy host of two"
  expect_in "$scratch/$fault.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
  expect_in "$scratch/$fault.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
  expect_equal hostA "$(awk -F'\t' 'NR > 1 && $7 == 0 { print $2 }' "$scratch/$fault/joblog" | sort -u | xargs)" \
    "$fault: hosts that ran shards"
  expect_equal hostA "$(grep -vE '^[[:space:]]*(#|$)' "$scratch/$fault/hosts" | sed 's|^[0-9]*/||' | xargs)" \
    "$fault: the hosts left"
done
expect_in "$scratch/FAKE_DOWN.out" "for failing a login: hostB"
expect_in "$scratch/FAKE_NO_SOLVER.out" "host hostB failed to start a job (status 75): left out for the rest of the run"

# An error is retried, a block not proved is a result and runs once.
use_stub "$bin/ostrel" retry
printf '3 c2 fail-once\n4 c5 not-proved\n' >"$STUB_PLAN"
run retry --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/retry"
expect_status 1 "$status" "a block not proved"
expect_in "$scratch/retry.out" "1 shard(s) ended with an error; retrying them"
expect_in "$scratch/retry.out" "shard 18/18, "
expect_in "$scratch/retry.out" "shards: 17 proved, 1 not proved, 0 failed (18 in all)"
expect_in "$scratch/retry.out" "not proved: shard 15: --degrees 1 9 --profile baseline --m 4 --t 3 --prime 5 --mode full --orbit c5"
expect_in "$scratch/retry.out" "CERTIFICATE SET INCOMPLETE: 1 missing block(s)"
expect_in "$scratch/retry.out" "  m=4 t=3 orbit=c5 epsilon=0"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c2")" "runs of the failing block"
each_block_once start < <(pair_1_9_blocks | grep -vx '3 c2')
expect_equal "not-proved" "$(head -n 1 "$scratch/retry/results/15")" "outcome record of the block not proved"
expect_in "$scratch/retry/summary.json" '{"shard": 3, "pair": "1_9", "m": 3, "t": 3, "orbit": "c2", "epsilon": 0, "outcome": "proved", "columns": 186,'
expect_equal 1 "$(grep -c '"shard": 3, .*"attempts": 2,' "$scratch/retry/summary.json")" "attempts of the retried shard"

# An error that persists through the retries fails the run; run again
# with the fault gone, only that shard runs.
use_stub "$bin/ostrel" persist
printf '3 c0 fail\n' >"$STUB_PLAN"
run persist --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/persist" --retries 1
expect_status 2 "$status" "a shard failing through the retries"
expect_in "$scratch/persist.out" "shards: 17 proved, 0 not proved, 1 failed (18 in all)"
expect_in "$scratch/persist.out" "failed: shard 1 (failed 2), log $scratch/persist/logs/1.log"
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c0")" "runs with one retry"
: >"$STUB_PLAN"
: >"$STUB_DIR/calls"
run persist-resumed --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/persist" --retries 1
expect_status 0 "$status" "resumed after the failure"
expect_in "$scratch/persist-resumed.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal "shard 18/18," "$(grep '^shard [0-9]*/' "$scratch/persist-resumed.out" | cut -d' ' -f1,2)" \
  "the progress of a resumed run"
expect_equal "start 3 c0" "$(grep start "$STUB_DIR/calls")" "runs of the resumed run"

# Interrupted (Ctrl-C to the process group) while shard 5 runs, then resumed:
# every block ends exactly once, and only the interrupted one starts twice.
use_stub "$bin/ostrel" interrupt
printf '3 c4 hang\n' >"$STUB_PLAN"
set -m
"$prove" --pellior "$bin/pellior" --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/int" --jobs 1 \
  >"$scratch/int.out" 2>&1 &
pid=$!
set +m
await_file "$STUB_DIR/hanging" 600
kill -INT -- -"$pid"
wait "$pid"
expect_status 130 "$?" "interrupted run"
expect_in "$scratch/int.out" "interrupted; run the same command again to resume"
expect_equal "$(grep -nx 5 "$scratch/int/queue" | cut -d: -f1)" "$(grep -c start "$STUB_DIR/calls")" \
  "starts before the interruption (shard 5's place in the order)"
run int-resumed --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/int" --jobs 1
expect_status 0 "$status" "resumed after the interruption"
expect_in "$scratch/int-resumed.out" "shards: 18 proved, 0 not proved, 0 failed (18 in all)"
expect_in "$scratch/int-resumed.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
each_block_once end < <(pair_1_9_blocks | sed 's/$/ 0/')
expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c4")" "starts of the interrupted block"
each_block_once start < <(pair_1_9_blocks | grep -vx '3 c4')

# Started in the background of a non-interactive shell (SIGINT ignored from
# the start), in a process group of its own: SIGINT, SIGTERM and SIGHUP to
# the group end the run with status 130; SIGHUP lets the running shard
# finish. Resumed, every block ends exactly once.
for sig in INT TERM HUP; do
  use_stub "$bin/ostrel" sig-$sig
  printf '3 c4 block\n' >"$STUB_PLAN"
  start_as_background_job "$scratch/sig-$sig.out" \
    "$prove" --pellior "$bin/pellior" --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/sig-$sig" --jobs 1
  for _ in $(seq 600); do [ -e "$STUB_DIR/blocked" ] && break; sleep 0.05; done
  kill -"$sig" -- -"$pid"
  sleep 0.3
  touch "$STUB_DIR/release"
  wait "$pid"
  expect_status 130 "$?" "SIG$sig to the group"
  expect_in "$scratch/sig-$sig.out" "interrupted; run the same command again to resume"
  expect_not_in "$scratch/sig-$sig.out" "GNU parallel failed"
  run sig-$sig-resumed --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/sig-$sig" --jobs 1
  expect_status 0 "$status" "resumed after SIG$sig"
  expect_in "$scratch/sig-$sig-resumed.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
  each_block_once end < <(pair_1_9_blocks | grep '^3 ' | sed 's/$/ 0/')
done
expect_equal 1 "$(count_lines "$scratch/stub-sig-HUP/calls" "start 3 c4")" "starts of the shard running at SIGHUP"

# SIGKILL of the command's process group mid-run: the running shards go on
# (each in a process group of its own). A resume refuses while one still
# runs and names it; once it has finished, the resume keeps every shard that
# finished, before or after the kill: none runs twice.
use_stub "$bin/ostrel" kill
printf '3 c4 block\n' >"$STUB_PLAN"
set -m
"$prove" --pellior "$bin/pellior" --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/kill" --jobs 2 \
  >"$scratch/kill.out" 2>&1 &
pid=$!
set +m
for _ in $(seq 600); do [ -e "$STUB_DIR/blocked" ] && break; sleep 0.05; done
kill -KILL -- -"$pid"
wait "$pid" 2>/dev/null
run kill-early --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/kill" --jobs 2
expect_status 2 "$status" "a resume while a shard of the killed run runs"
expect_in "$scratch/kill-early.out" "prove-sharded: shards of an earlier run are still running in $scratch/kill:"
expect_in "$scratch/kill-early.out" "5 (host $(hostname), process "
touch "$STUB_DIR/release"
for _ in $(seq 600); do [ "$(count_lines "$STUB_DIR/calls" "end 3 c4 0")" = 1 ] && break; sleep 0.05; done
for _ in $(seq 100); do flock -n "$scratch/kill/running/5" true && break; sleep 0.05; done
run kill-resumed --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/kill" --jobs 2
expect_status 0 "$status" "resumed after SIGKILL"
expect_in "$scratch/kill-resumed.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
each_block_once end < <(pair_1_9_blocks | grep '^3 ' | sed 's/$/ 0/')

# SIGKILL of the command alone: its GNU parallel goes on. Once a resume has
# been tried (refused while shard 5 runs), the old parallel starts no shard:
# every block still runs exactly once.
use_stub "$bin/ostrel" orphan
printf '3 c4 block\n' >"$STUB_PLAN"
"$prove" --pellior "$bin/pellior" --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/orphan" --jobs 1 \
  >"$scratch/orphan.out" 2>&1 &
pid=$!
for _ in $(seq 600); do [ -e "$STUB_DIR/blocked" ] && break; sleep 0.05; done
orphan=$(pgrep -P "$pid" -x parallel)
kill -KILL "$pid"
wait "$pid" 2>/dev/null
run orphan-early --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/orphan" --jobs 1
expect_status 2 "$status" "a resume while the killed command's parallel runs a shard"
expect_in "$scratch/orphan-early.out" "5 (host $(hostname), process "
touch "$STUB_DIR/release"
for _ in $(seq 600); do kill -0 "$orphan" 2>/dev/null || break; sleep 0.05; done
expect_equal "$(grep -nx 5 "$scratch/orphan/queue" | cut -d: -f1)" "$(grep -c start "$STUB_DIR/calls")" \
  "shards started by the killed command, up to shard 5 and none after the resume was tried"
run orphan-resumed --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/orphan" --jobs 1
expect_status 0 "$status" "resumed after the orphaned parallel ended"
expect_in "$scratch/orphan-resumed.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
each_block_once start < <(pair_1_9_blocks | grep '^3 ')

# Largest shards first (by m, or by the column counts of sizes.txt when it
# lists every shard), each with the threads asked for; the listed order of
# the shard list stays. Progress lines count the shards as they finish.
use_stub "$bin/ostrel" order
mark_work_dir "$scratch/order"
for i in $(seq 9); do echo "$((i == 7 ? 900 : i)) 1 0"; done >"$scratch/order/sizes.txt"
run order --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$scratch/order" --jobs 1 --threads-per-shard 3
expect_status 0 "$status" "largest first"
expect_equal "3 c6|3 c8|3 c7" "$(grep start "$STUB_DIR/calls" | head -n 3 | cut -d' ' -f2- | paste -sd'|')" \
  "the first shards to start"
expect_equal 9 "$(count_lines "$STUB_DIR/calls" "jobs 3")" "shards given 3 threads"
expect_in "$scratch/order/shards.txt" "--m 3 --t 3 --prime 5 --mode full --orbit c0 --shard-prefix SHARD"
expect_equal 1 "$(grep -n -- '--orbit c0 ' "$scratch/order/shards.txt" | head -n 1 | cut -d: -f1)" "the listed order"
for k in 1 8 9; do
  expect_in "$scratch/order.out" "shard $k/9, "
done
# No time left before three shards are done, nor once all are; the largest
# first, so the third one gives an estimate.
expect_equal "shard 2/9, 0s elapsed|shard 9/9, 0s elapsed" \
  "$(grep -E '^shard [29]/9, ' "$scratch/order.out" | sed -E 's/[0-9]+s elapsed/0s elapsed/' | paste -sd'|')" \
  "the progress lines without an estimate"
grep -qE '^shard 3/9, [0-9]+s elapsed, about [0-9]+s left$' "$scratch/order.out"
expect_status 0 "$?" "the first progress line with an estimate"
run one-threads --degrees 1 9 --m 3 --t 3 --ostrel "$bin/ostrel" --workdir "$scratch/one-threads" --threads-per-shard 2
expect_status 0 "$status" "the solver with threads per shard"
expect_in "$scratch/one-threads.out" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"

# A full disk under the work directory (a small file system of its own, in a
# private mount namespace, filled while shard 5 runs): one line says so, and
# no shard, host or write error is reported; with room again, the same
# command resumes and proves every block. Needs root for the mount.
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
  use_stub "$bin/ostrel" full
  printf '3 c4 fill\n' >"$STUB_PLAN"
  fs=$scratch/full-fs
  mkdir -p "$fs"
  # shellcheck disable=SC2016 # the inner shell's variables
  FULL_OUT=$scratch/full FULL_DIR=$fs/w unshare -m --propagation private bash -c '
    mount -t tmpfs -o size=1m tmpfs "$1" || exit 9
    shift
    "$@" >"$FULL_OUT.1" 2>&1
    echo $? >"$FULL_OUT.1.status"
    rm -f "$FULL_DIR/filler"
    "$@" >"$FULL_OUT.2" 2>&1
    echo $? >"$FULL_OUT.2.status"
  ' _ "$fs" "$prove" --pellior "$bin/pellior" --degrees 1 9 --m 3 --t 3 --ostrel "$stub" --workdir "$fs/w" --jobs 1
  expect_equal 2 "$(cat "$scratch/full.1.status")" "a run whose disk fills"
  expect_equal "prove-sharded: the file system of the work directory $fs/w is full; free some space there, then run the same command again to resume" \
    "$(grep -i 'is full\|space\|write\|host\|without running\|failed\|error' "$scratch/full.1")" "the only line on the full disk"
  expect_equal 0 "$(cat "$scratch/full.2.status")" "resumed with room again"
  expect_in "$scratch/full.2" "shards: 9 proved, 0 not proved, 0 failed (9 in all)"
  expect_equal 2 "$(count_lines "$STUB_DIR/calls" "start 3 c4")" "starts of the shard during which the disk filled"
  each_block_once end < <(pair_1_9_blocks | grep '^3 ' | sed 's/$/ 0/')
else
  echo "not run: the full-disk test (it needs root to mount a small file system)"
fi

# A listing line of another form stops the run before any shard runs; the
# per-shard runner refuses it too and never executes it.
use_stub "$bin/ostrel" bad
STUB_LISTING=bad run bad --degrees 1 9 --all --ostrel "$stub" --workdir "$scratch/bad"
expect_status 2 "$status" "a listing line of another form"
expect_in "$scratch/bad.out" "shard list line 19 is not a shard command of the expected form"
expect_equal 0 "$(grep -c start "$STUB_DIR/calls")" "shards run after a bad listing"
mkdir -p "$scratch/direct"/{results,logs,shards}
"$src/scripts/sharding/run-shard" "$stub" "$scratch/direct" 1 \
  "ostrel --degrees 1 9 --m 3 --t 3 --prime 5 --mode full --orbit c0;touch $STUB_DIR/pwned --shard-prefix SHARD" \
  >"$scratch/direct.out" 2>&1
expect_status 2 "$?" "run-shard on a line of another form"
expect_equal "failed 2" "$(cat "$scratch/direct/results/1")" "its outcome record"
expect_equal 0 "$(grep -c start "$STUB_DIR/calls")" "solver runs for refused lines"
[ ! -e "$STUB_DIR/pwned" ]
expect_status 0 "$?" "text of a refused line executed"

finish_tests
