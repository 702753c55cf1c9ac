# Helpers of the sharded-run tests: checks that report and count failures, a
# scratch directory, and the stand-in solver's set-up. Sourced by scripts
# that set the strict mode (set -uo pipefail) first.
failures=0 checks=0

fail_check() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect_status WANT GOT WHAT
expect_status() {
  checks=$((checks + 1))
  [ "$1" = "$2" ] || fail_check "$3: status $2, expected $1"
}

# expect_in FILE TEXT: FILE has a line containing TEXT.
expect_in() {
  checks=$((checks + 1))
  grep -qF -- "$2" "$1" || { fail_check "$(basename "$1") lacks: $2"; sed 's/^/  | /' "$1" >&2; }
}

expect_not_in() {
  checks=$((checks + 1))
  ! grep -qF -- "$2" "$1" || fail_check "$(basename "$1") has: $2"
}

# expect_equal WANT GOT WHAT
expect_equal() {
  checks=$((checks + 1))
  [ "$1" = "$2" ] || fail_check "$3: got [$2], expected [$1]"
}

# count_lines FILE LINE: how many lines of FILE are exactly LINE.
count_lines() {
  grep -cxF -- "$2" "$1" 2>/dev/null || true
}

finish_tests() {
  echo "$((checks - failures)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fv-sharding.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The stand-in solver: STUB_DIR holds its call log; a plan is set per test.
use_stub() {
  export STUB_REAL=$1 STUB_DIR=$scratch/stub-$2 STUB_PLAN=$scratch/stub-$2/plan
  mkdir -p "$STUB_DIR"
  : >"$STUB_DIR/calls"
  : >"$STUB_PLAN"
}

# mark_work_dir DIR: DIR made a work directory of the sharded commands, as
# their first run in it does, for a test that puts files into it beforehand.
mark_work_dir() {
  mkdir -p "$1"
  bash -c 'source "$1" && printf "%s\n" "$work_dir_marker_text" >"$2/$work_dir_marker"' _ \
    "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sharding/common.bash" "$1"
}

# await_file FILE TENTHS: waits until FILE exists, at most TENTHS tenths of
# a second.
await_file() {
  local i
  for ((i = 0; i < $2; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
}

# Every block of the (1,9) pair at (m, orbit): 3 c0 ... 4 c8.
pair_1_9_blocks() {
  local m c
  for m in 3 4; do for c in 0 1 2 3 4 5 6 7 8; do echo "$m c$c"; done; done
}

# start_as_background_job OUT COMMAND...: starts COMMAND the way a script
# starts a background job (SIGINT ignored from the start), output in OUT,
# in a process group of its own whose id is left in $pid; `wait "$pid"`
# then gives COMMAND's status.
start_as_background_job() {
  local out=$1
  shift
  set -m
  bash -c 'trap : INT TERM HUP; "$@" & p=$!
    while :; do wait $p; s=$?; kill -0 $p 2>/dev/null || exit $s; done' _ "$@" >"$out" 2>&1 &
  # shellcheck disable=SC2034 # read by the caller
  pid=$!
  set +m
}
