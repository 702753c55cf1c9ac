#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every program under its own name in
# bin/, the helpers in libexec/finite-vanishing/, the manual pages in
# share/man/man1/; the installed programs run, the edition pages resolve, and
# the installed prove-sharded finds its helpers and programs beside it.
# Usage: install_test.bash SOURCE_DIR PROGRAM_DIR BUILD_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 build=$3
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.out" 2>&1
expect_status 0 "$?" "cmake --install"

programs=(ostrel ostrel-2.3-naming ostrel-2.0 pellior tessant ostrel-export prove-sharded prove-sharded-slurm)
[ ! -x "$build/linbox-rank" ] || programs+=(linbox-rank)
[ ! -x "$build/ostrel-crosscheck" ] || programs+=(ostrel-crosscheck)
for prog in "${programs[@]}"; do
  checks=$((checks + 1))
  [ -x "$prefix/bin/$prog" ] || fail_check "bin/$prog not installed"
  checks=$((checks + 1))
  [ -f "$prefix/share/man/man1/$prog.1" ] || fail_check "share/man/man1/$prog.1 not installed"
done
for helper in run-shard ssh-watch slurm-task slurm-verify common.bash help-version.bash version account.bash slurm.bash shard-sizes; do
  checks=$((checks + 1))
  [ -f "$prefix/libexec/finite-vanishing/$helper" ] || fail_check "libexec/finite-vanishing/$helper not installed"
done

# The three editions are distinct programs: edition 2.0 has its own usage line.
"$prefix/bin/ostrel-2.0" --help >"$scratch/help-2.0.txt"
expect_in "$scratch/help-2.0.txt" "  --profile baseline|qvx57|qvx27  cubic finite-range profile"
"$prefix/bin/ostrel-2.3-naming" --help >"$scratch/help-naming.txt"
expect_in "$scratch/help-naming.txt" "  --profile baseline|qvx38|qvx23|qvx57|qvx27"
# The installed scripts know the version without the source tree.
expect_equal "prove-sharded $(cat "$build/version")" "$(PATH=/usr/bin:/bin "$prefix/bin/prove-sharded" --version)" \
  "installed prove-sharded --version"
"$prefix/bin/tessant" >"$scratch/tessant.out"
expect_status 0 "$?" "installed tessant"

if type -P man >/dev/null; then
  MANPATH=$prefix/share/man MANPAGER=cat man ostrel-2.0 >"$scratch/man-2.0.txt" 2>/dev/null
  expect_in "$scratch/man-2.0.txt" "edition 2.0 of ostrel(1)"
fi

# Run from the installed tree alone: nothing of the build or source tree on
# PATH, so the programs and helpers must be found beside the command.
if type -P parallel >/dev/null; then
  (cd "$scratch" && PATH=/usr/bin:/bin "$prefix/bin/prove-sharded" --degrees 1 9 --all --workdir run) \
    >"$scratch/run.out" 2>&1
  expect_status 0 "$?" "installed prove-sharded"
  expect_in "$scratch/run.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
  expect_in "$scratch/run/request" "$prefix/bin/ostrel"
else
  echo "GNU parallel not installed: the installed prove-sharded was not run"
fi

# Another layout (GNUInstallDirs' variables) on a machine without GoogleTest
# and libpng: the configuration succeeds and says what it leaves out, and the
# installed commands are told where their helpers lie. Configured only.
alt=$scratch/alt
cmake -S "$src" -B "$alt" -DCMAKE_INSTALL_BINDIR=b -DCMAKE_INSTALL_LIBEXECDIR=lib/x -DCMAKE_INSTALL_MANDIR=doc/man \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$scratch/alt.out" 2>&1
expect_status 0 "$?" "configuring another layout without GoogleTest and libpng"
expect_in "$scratch/alt.out" "-- GoogleTest not found (libgtest-dev): the tests are not built"
expect_in "$scratch/alt.out" "-- libpng not found (libpng-dev): ostrel-export is built without --png"
checks=$((checks + 1))
[ ! -e "$alt/tests" ] || fail_check "tests configured without GoogleTest"
# shellcheck disable=SC2016 # the scripts' own text, looked for as it is
expect_in "$alt/installed-scripts/prove-sharded" '"$here/../lib/x/finite-vanishing/common.bash"'
# shellcheck disable=SC2016 # as above
expect_in "$alt/installed-scripts/prove-sharded-slurm" '"$here/../lib/x/finite-vanishing/common.bash"'
# shellcheck disable=SC2016 # as above
expect_in "$alt/installed-scripts/common.bash" '"$here/../lib/x/finite-vanishing/run-shard"'
expect_not_in "$alt/installed-scripts/common.bash" "../libexec/"
for dir in b lib/x/finite-vanishing doc/man/man1; do
  expect_in "$alt/cmake_install.cmake" "\${CMAKE_INSTALL_PREFIX}/$dir\""
done
# Asked for, the tests need GoogleTest.
cmake -S "$src" -B "$scratch/asked" -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/asked.out" 2>&1
expect_status 1 "$?" "tests asked for without GoogleTest"

finish_tests
