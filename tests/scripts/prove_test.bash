#!/usr/bin/env bash
# scripts/prove end to end, without building the project again: the scripts
# run from a scratch copy of the source tree, with stand-ins for cmake (its
# "build" links the real programs into the scratch build directory, or
# stand-ins that record their arguments), for dpkg, id and apt-get.
# Usage: prove_test.bash SOURCE_DIR PROGRAM_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 bin=$2
tree=$scratch/tree stubs=$scratch/stubs
mkdir -p "$tree/scripts" "$stubs"
cp "$src/scripts/prove" "$src/scripts/setup-packages" "$src/scripts/help-version.bash" "$src/scripts/run-record.bash" \
  "$tree/scripts/"
cp "$src/CMakeLists.txt" "$tree/"

# cmake: configuring prints a line; building prints build lines and then
# either fails (STUB_BUILD=fail) or puts ostrel and pellior into the build
# directory, the real ones (STUB_BUILD=real) or recorders of their arguments.
cat >"$stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_LOG"
if [ "$1" != --build ]; then
  printf 'compiler=GNU 12.2.0 (/usr/bin/c++)\nflags=-O3 -DNDEBUG -Wall -Wextra -std=c++20\nbuild_type=Release\n' >"$4/build-info"
  echo "-- Configuring done"
  exit 0
fi
echo "[ 50%] Building CXX object solver/ostrel.cpp.o"
echo "warning: a compiler remark" >&2
if [ "$STUB_BUILD" = fail ]; then echo "solver/ostrel.cpp:1: error: stand-in failure" >&2; exit 1; fi
for prog in ostrel pellior ostrel-crosscheck; do
  if [ "$STUB_BUILD" = real ]; then
    [ ! -e "$STUB_PROGRAMS/$prog" ] || ln -sf "$STUB_PROGRAMS/$prog" "$2/$prog"
  else
    printf '#!/usr/bin/env bash\necho "%s $*" >>"$STUB_LOG"\n' "$prog" >"$2/$prog"
    chmod +x "$2/$prog"
  fi
done
STUB
# dpkg -s PKG: installed unless PKG is in STUB_MISSING; id -u: STUB_UID.
cat >"$stubs/dpkg" <<'STUB'
#!/usr/bin/env bash
case " $STUB_MISSING " in *" $2 "*) exit 1 ;; esac
exit 0
STUB
# shellcheck disable=SC2016 # the stand-in's own variable
printf '#!/usr/bin/env bash\necho "$STUB_UID"\n' >"$stubs/id"
# apt-get: noisy on both streams, as the real one is without a terminal.
cat >"$stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_LOG"
echo "debconf: unable to initialize frontend: Dialog" >&2
echo "Setting up $*"
STUB
chmod +x "$stubs"/*
export PATH=$stubs:$PATH STUB_PROGRAMS=$bin STUB_UID=0 STUB_MISSING="" STUB_BUILD=real

# prove NAME ARGS...: runs scripts/prove in a work directory of its own,
# standard output and error apart; sets status and dir.
prove() {
  dir=$scratch/$1
  shift
  mkdir -p "$dir"
  export STUB_LOG=$dir/calls
  : >"$STUB_LOG"
  rm -rf "$tree/build"
  (cd "$dir" && "$tree/scripts/prove" "$@" >out 2>err)
  status=$?
}
log=$tree/build/prove.log

# The whole proof of a small pair: ostrel on every case in full mode, then
# pellior on its certificate; the build's lines only in the log.
prove pair-1-9 --degrees 1 9
expect_status 0 "$status" "whole proof of (1,9)"
expect_equal "CERTIFICATE SET VERIFIED: 18 required full-rank block(s), deterministic fingerprints present." \
  "$(tail -1 "$dir/out")" "last line of the whole proof"
expect_in "$dir/out" "(m,t)=(4,3): VANISHING PROVED"
expect_in "$dir/err" "m=4 t=3 chi=c8 FULL-RANK"
expect_in "$dir/err" "log: $log"
expect_not_in "$dir/err" "Building CXX"
expect_not_in "$dir/err" "compiler remark"
expect_in "$log" "[ 50%] Building CXX object"
expect_in "$log" "warning: a compiler remark"
expect_in "$dir/finite_vanishing_certificate.jsonl" '"proved":true'
# The run record beside the certificate.
record=$dir/finite_vanishing_run.json
expect_in "$dir/err" "run record: finite_vanishing_run.json"
if type -P python3 >/dev/null; then
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$record"
  expect_status 0 "$?" "the run record is JSON"
fi
expect_in "$record" '"kind": "finite-vanishing-run-record",'
expect_in "$record" "\"suite_version\": \"$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")\","
expect_in "$record" '"edition": "2.3",'
expect_in "$record" '"git_commit": null,'
expect_in "$record" '"compiler": "GNU 12.2.0 (/usr/bin/c++)",'
expect_in "$record" '"compiler_flags": "-O3 -DNDEBUG -Wall -Wextra -std=c++20",'
expect_in "$record" "\"cores\": $(nproc),"
expect_in "$record" "\"command_line\": [\"$tree/scripts/prove\",\"--degrees\",\"1\",\"9\"],"
expect_in "$record" "\"$tree/build/pellior --degrees 1 9 --strict finite_vanishing_certificate.jsonl\"]"
expect_in "$record" '"verdict": "CERTIFICATE SET VERIFIED: 18 required full-rank block(s), deterministic fingerprints present.",'
expect_in "$record" '"exit_status": 0,'
for f in finite_vanishing_certificate.jsonl finite_vanishing_report.txt; do
  expect_in "$record" "{\"path\": \"$f\", \"sha256\": \"$(sha256sum "$dir/$f" | cut -d' ' -f1)\"}"
done
expect_equal 2 "$(grep -c '^  "\(started\|ended\)": "[0-9-]*T[0-9:]*Z",$' "$record")" "start and end times"

# Without arguments: the default pair's whole range, every core.
STUB_BUILD=record prove default
expect_status 0 "$status" "default proof"
expect_equal "cmake --build $tree/build -j $(nproc) --target programs
ostrel --degrees 3 3 --all --mode full --jobs $(nproc)
pellior --degrees 3 3 --strict finite_vanishing_certificate.jsonl" "$(grep -v -e '^cmake -S' -e ' --version$' "$dir/calls")" "default proof's commands"

# With --cross-check: the proof keeps its pivot rows, pellior judges it, and
# ostrel-crosscheck's verdict ends the run.
STUB_BUILD=record prove cross-default --cross-check
expect_status 0 "$status" "default proof with the cross-check"
expect_equal "ostrel --degrees 3 3 --all --mode full --jobs $(nproc) --full-certificate
pellior --degrees 3 3 --strict finite_vanishing_certificate.jsonl
ostrel-crosscheck --jobs $(nproc) finite_vanishing_certificate.jsonl" "$(grep -v -e '^cmake' -e ' --version$' "$dir/calls")" \
  "commands of the cross-checked proof"
for args in "--cross-check --m 4" "--m 4 --cross-check"; do
  # shellcheck disable=SC2086
  STUB_BUILD=record prove cross-options $args
  expect_status 2 "$status" "--cross-check with ostrel options: $args"
  expect_in "$dir/err" "prove: --cross-check goes with a whole range: [--degrees D1 D2] [--profile NAME] [--resume] only"
  expect_not_in "$dir/calls" "ostrel "
done
if [ -x "$bin/ostrel-crosscheck" ]; then
  prove cross-1-9 --cross-check --degrees 1 9
  expect_status 0 "$status" "cross-checked proof of (1,9)"
  expect_in "$dir/out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
  expect_equal "CROSS-CHECK PASSED: 18 block(s), determinants recomputed by" \
    "$(tail -1 "$dir/out" | cut -d' ' -f1-7)" "last line of the cross-checked proof"
  expect_in "$dir/finite_vanishing_certificate.jsonl" '"pivot_rows":['
  expect_in "$dir/finite_vanishing_run.json" '"cross_check_verdict": "CROSS-CHECK PASSED: 18 block(s)'
else
  echo "ostrel-crosscheck not built: the cross-checked proof was not run"
fi

# A profile and a pair, in any order, with --resume: that range, proved and
# checked against itself.
STUB_BUILD=record prove profile --profile qvx27
expect_status 0 "$status" "proof of a profile"
expect_equal "ostrel --degrees 3 3 --profile qvx27 --all --mode full --jobs $(nproc)
pellior --degrees 3 3 --profile qvx27 --strict finite_vanishing_certificate.jsonl" "$(grep -v -e '^cmake' -e ' --version$' "$dir/calls")" \
  "commands of a profile's proof"
expect_in "$dir/err" "checking the certificate: pellior --degrees 3 3 --profile qvx27 --strict finite_vanishing_certificate.jsonl"
STUB_BUILD=record prove resumed --resume --profile qvx57 --degrees 3 3
expect_equal "ostrel --degrees 3 3 --profile qvx57 --all --mode full --jobs $(nproc) --resume
pellior --degrees 3 3 --profile qvx57 --strict finite_vanishing_certificate.jsonl" "$(grep -v -e '^cmake' -e ' --version$' "$dir/calls")" \
  "commands of a resumed proof"
expect_not_in "$dir/err" "nothing will be verified"

# A stopped whole proof goes on: the certificate cut after its first case
# line, the report after its header.
dir=$scratch/pair-1-9
head -2 "$dir/finite_vanishing_certificate.jsonl" >"$dir/cut" && mv "$dir/cut" "$dir/finite_vanishing_certificate.jsonl"
head -7 "$dir/finite_vanishing_report.txt" >"$dir/cut" && mv "$dir/cut" "$dir/finite_vanishing_report.txt"
export STUB_LOG=$dir/calls
(cd "$dir" && "$tree/scripts/prove" --degrees 1 9 --resume >out 2>err)
expect_status 0 "$?" "resumed whole proof of (1,9)"
expect_in "$dir/err" "Resuming: 0 of 2 case(s) kept"
expect_equal "CERTIFICATE SET VERIFIED: 18 required full-rank block(s), deterministic fingerprints present." \
  "$(tail -1 "$dir/out")" "last line of the resumed proof"

# Other arguments go to ostrel as they are, and the screen says that nothing
# is verified.
for args in "--m 4 --t 1 --jobs 4" "--all --mode auto" "--degrees 3" "--profile qvx27 --profile qvx57" "--resume --jobs 2"; do
  # shellcheck disable=SC2086
  STUB_BUILD=record prove passed-on $args
  expect_status 0 "$status" "ostrel options $args"
  expect_equal "ostrel $args" "$(grep -v -e '^cmake' -e ' --version$' "$dir/calls")" "commands with ostrel options $args"
  expect_in "$dir/err" "nothing will be verified"
done

# A failed build: status 2, the log named with the end of its text, no program run.
STUB_BUILD=fail prove broken
expect_status 2 "$status" "failed build"
expect_in "$dir/err" "the build failed; its output is in $log"
expect_in "$dir/err" "  solver/ostrel.cpp:1: error: stand-in failure"
expect_equal "" "$(cat "$dir/out")" "standard output of a failed build"
expect_not_in "$dir/calls" "ostrel "

# As root with a package missing: installed without a question, the package
# manager's words in the log only.
STUB_MISSING="make" STUB_BUILD=record prove install
expect_status 0 "$status" "run with an installation"
expect_in "$dir/calls" "apt-get install -y -qq make"
expect_not_in "$dir/err" "debconf"
expect_in "$log" "debconf: unable to initialize frontend"
# Only the proof's packages are asked for, never the test tools.
STUB_MISSING="libgtest-dev libpng-dev libflint-dev slurm-wlm liblinbox-dev" STUB_BUILD=record prove proof-only
expect_status 0 "$status" "run without the test tools"
expect_not_in "$dir/calls" "apt-get"
expect_in "$dir/calls" "-DBUILD_TESTING=OFF"
# The cross-check alone asks for FLINT.
STUB_MISSING="libflint-dev" STUB_BUILD=record prove cross-install --cross-check
expect_status 0 "$status" "cross-checked run with FLINT missing"
expect_in "$dir/calls" "apt-get install -y -qq libflint-dev"

# Not root and packages missing: named with the command that installs them.
STUB_UID=1000 STUB_MISSING="cmake g++" prove not-root
expect_status 2 "$status" "non-root run with packages missing"
expect_in "$dir/err" "missing packages: g++ cmake"
expect_in "$dir/err" "apt-get install g++ cmake"
expect_not_in "$dir/calls" "cmake"

finish_tests
