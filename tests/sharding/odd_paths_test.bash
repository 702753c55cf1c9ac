#!/usr/bin/env bash
# scripts/prove-sharded with work directories whose names hold GNU parallel's
# replacement strings, shell syntax and other odd characters: each one proves
# and verifies, its files land in that directory, and no text of the name is
# run (the payloads would create files in the current directory). Locally,
# and once over two hosts reached through a stand-in ssh.
# Usage: odd_paths_test.bash SOURCE_DIR PROGRAM_DIR
set -uo pipefail
# shellcheck source=test-lib.bash
source "$(dirname "$0")/test-lib.bash"
src=$1 bin=$2
prove=$src/scripts/prove-sharded
cwd=$scratch/cwd
mkdir -p "$cwd"
cd "$cwd" || exit 1

# Relative names, so that a leading dash and a bare ::: reach the command as
# they are.
# shellcheck disable=SC2016 # literal names: their $ and ` must not expand
names=(
  'a{}b'
  'run{#}'
  'x{/}y'
  'x{=system("touch PERL_RAN")=}'
  '{.}{//}{/.}{%}{1}{}'
  'with space'
  $'new\nline'
  $'ends in a newline\n'
  $'tab\there'
  "it's"
  'say "hi"'
  '$HOME$(touch DOLLAR_RAN)'
  'back\slash\n\t'
  '`touch BACKQUOTE_RAN`'
  '*?[a-z]'
  '-leading-dash'
  ':::'
  '::::'
  'ünïcödé ✓'
)

# check_run NAME: the run in NAME proved and verified its one shard.
check_run() {
  local name=$1 what="work directory [$1]" entries
  expect_status 0 "$status" "$what"
  expect_in "$scratch/out" "CERTIFICATE SET VERIFIED: 1 required full-rank block(s)"
  checks=$((checks + 1))
  [ -s "$name/shards/shard_d3_4_m3_t3_p5.jsonl" ] || fail_check "$what: no certificate in it"
  expect_equal proved "$(head -n 1 <"$name/results/1" 2>/dev/null)" "$what: the outcome record"
  # Only the work directory (its first component) appeared here.
  shopt -s dotglob nullglob
  entries=(*)
  shopt -u dotglob nullglob
  expect_equal "${name%%/*}" "${entries[*]}" "$what: what the run created in the current directory"
}

for name in "${names[@]}"; do
  "$prove" --pellior "$bin/pellior" --ostrel "$bin/ostrel" --degrees 3 4 --all --workdir "$name" \
    >"$scratch/out" 2>&1
  status=$?
  check_run "$name"
  rm -rf -- "${name%%/*}"
done

# Two hosts through a stand-in ssh that runs the command here: the paths
# (the work directory's and the solver's, given in a directory of an odd
# name with shard-sizes beside it) travel in the jobs' environment to the
# other host and to ssh-watch.
cat >"$scratch/fake-ssh" <<'SSH'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do case $1 in -o | -p | -l) shift 2 ;; -*) shift ;; *) break ;; esac; done
shift
[ "${1:-}" = -- ] && shift
SHELL=/bin/bash exec bash -c "$*"
SSH
chmod +x "$scratch/fake-ssh"
printf '1/hostA\n1/hostB\n' >"$scratch/hosts"
name=$'-x{}{#}{/}{=system("touch PERL_RAN")=} \t\n\'"$(touch DOLLAR_RAN)\\`touch BACKQUOTE_RAN`*?[]:::ü'
solver_dir=$scratch/$'bin {} {#} $(touch SOLVER_RAN) \'"\n'
mkdir -p "$solver_dir"
for p in ostrel shard-sizes; do ln -s "$bin/$p" "$solver_dir/$p"; done
"$prove" --pellior "$bin/pellior" --ostrel "$solver_dir/ostrel" --degrees 3 4 --all --workdir "$name" \
  --sshloginfile "$scratch/hosts" --ssh "$scratch/fake-ssh" >"$scratch/out" 2>&1
status=$?
check_run "$name"
expect_in "$scratch/out" "shards: 1 proved, 0 not proved, 0 failed (1 in all)"

finish_tests
