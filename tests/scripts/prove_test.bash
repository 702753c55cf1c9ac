#!/usr/bin/env bash
# scripts/prove end to end, without building the project again: the scripts
# run from a scratch copy of the source tree, with stand-ins for cmake (its
# "build" links the real programs into the scratch build directory, or
# stand-ins that record their arguments), for dpkg, id and apt-get.
# Usage: prove_test.bash SOURCE_DIR PROGRAM_DIR
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 bin=$2
tree=$scratch/tree stubs=$scratch/stubs
mkdir -p "$tree/scripts" "$stubs"
cp "$src/scripts/prove" "$src/scripts/setup-packages" "$src/scripts/help-version.bash" "$tree/scripts/"
cp "$src/CMakeLists.txt" "$tree/"

# cmake: configuring prints a line; building prints build lines and then
# either fails (STUB_BUILD=fail) or puts ostrel and pellior into the build
# directory, the real ones (STUB_BUILD=real) or recorders of their arguments.
cat >"$stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_LOG"
[ "$1" = --build ] || { echo "-- Configuring done"; exit 0; }
echo "[ 50%] Building CXX object solver/ostrel.cpp.o"
echo "warning: a compiler remark" >&2
if [ "$STUB_BUILD" = fail ]; then echo "solver/ostrel.cpp:1: error: stand-in failure" >&2; exit 1; fi
for prog in ostrel pellior; do
  if [ "$STUB_BUILD" = real ]; then
    ln -sf "$STUB_PROGRAMS/$prog" "$2/$prog"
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

# Without arguments: the default pair's whole range, every core.
STUB_BUILD=record prove default
expect_status 0 "$status" "default proof"
expect_equal "cmake --build $tree/build -j $(nproc) --target programs
ostrel --degrees 3 3 --all --mode full --jobs $(nproc)
pellior --degrees 3 3 --strict finite_vanishing_certificate.jsonl" "$(grep -v '^cmake -S' "$dir/calls")" "default proof's commands"

# Other arguments go to ostrel as they are, and nothing is verified.
STUB_BUILD=record prove passed-on --m 4 --t 1 --jobs 4
expect_status 0 "$status" "ostrel options"
expect_equal "ostrel --m 4 --t 1 --jobs 4" "$(grep -v '^cmake' "$dir/calls")" "commands with ostrel options"

# A failed build: status 2, the log named with the end of its text, no program run.
STUB_BUILD=fail prove broken
expect_status 2 "$status" "failed build"
expect_in "$dir/err" "the build failed; its output is in $log"
expect_in "$dir/err" "  solver/ostrel.cpp:1: error: stand-in failure"
expect_equal "" "$(cat "$dir/out")" "standard output of a failed build"
expect_not_in "$dir/calls" "ostrel "

# As root with a package missing: installed without a question, the package
# manager's words in the log only.
STUB_MISSING="libpng-dev" STUB_BUILD=record prove install
expect_status 0 "$status" "run with an installation"
expect_in "$dir/calls" "apt-get install -y -qq libpng-dev"
expect_not_in "$dir/err" "debconf"
expect_in "$log" "debconf: unable to initialize frontend"
# Only the proof's packages are asked for, never the test tools.
STUB_MISSING="libgtest-dev slurm-wlm liblinbox-dev" STUB_BUILD=record prove proof-only
expect_status 0 "$status" "run without the test tools"
expect_not_in "$dir/calls" "apt-get"
expect_in "$dir/calls" "-DFV_BUILD_TESTS=OFF"

# Not root and packages missing: named with the command that installs them.
STUB_UID=1000 STUB_MISSING="cmake libpng-dev" prove not-root
expect_status 2 "$status" "non-root run with packages missing"
expect_in "$dir/err" "missing packages: cmake libpng-dev"
expect_in "$dir/err" "apt-get install cmake libpng-dev"
expect_not_in "$dir/calls" "cmake"

finish_tests
