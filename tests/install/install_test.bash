#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every program under its own name in
# bin/, the helpers in libexec/finite-vanishing/, the manual pages in
# share/man/man1/; the installed programs run, the edition pages resolve, and
# the installed prove-sharded finds its helpers and programs beside it.
# Usage: install_test.bash SOURCE_DIR PROGRAM_DIR BUILD_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
build=$3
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

finish_tests
