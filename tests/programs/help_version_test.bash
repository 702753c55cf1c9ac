#!/usr/bin/env bash
# --help and --version of every program and script, as one table. --help prints a usage
# text ("Usage:" first) on standard output with status 0 and nothing on
# standard error; --version prints exactly one line, the program's name and
# the version that CMake sets (the solver adds its certificate version); and
# when standard output is full or closed both end with an "ERROR:" line and
# status 2 instead of reporting success. CITATION.cff names the same version.
# Usage: help_version_test.bash SOURCE_DIR PROGRAM_DIR VERSION
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 bin=$2 version=$3

# check_program COMMAND VERSION_LINE: one row of the table.
check_program() {
  local cmd=$1 want=$2 name out err status option
  name=$(basename "$cmd")
  out=$scratch/$name.out err=$scratch/$name.err
  "$cmd" --help >"$out" 2>"$err"
  expect_status 0 "$?" "$name --help"
  expect_equal "Usage:" "$(head -c 6 "$out")" "$name --help begins with"
  expect_equal "" "$(cat "$err")" "$name --help on standard error"
  "$cmd" --version >"$out" 2>"$err"
  expect_status 0 "$?" "$name --version"
  expect_equal "$want" "$(cat "$out")" "$name --version"
  expect_equal 1 "$(wc -l <"$out")" "$name --version line count"
  expect_equal "" "$(cat "$err")" "$name --version on standard error"
  for option in --help --version; do
    "$cmd" "$option" >/dev/full 2>"$err"
    status=$?
    expect_status 2 "$status" "$name $option >/dev/full"
    expect_equal "ERROR: " "$(head -c 7 "$err")" "$name $option >/dev/full on standard error"
    "$cmd" "$option" >&- 2>"$err"
    status=$?
    expect_status 2 "$status" "$name $option with standard output closed"
    expect_equal "ERROR: " "$(head -c 7 "$err")" "$name $option with standard output closed on standard error"
  done
}

certificate_version="certificate version 2.3-degree-one-lines)"
check_program "$bin/ostrel" "ostrel $version (edition 2.3, $certificate_version"
check_program "$bin/ostrel-2.3-naming" "ostrel $version (edition 2.3-naming, $certificate_version"
check_program "$bin/ostrel-2.0" "ostrel $version (edition 2.0, certificate version 2.0-general-pairs)"
check_program "$bin/pellior" "pellior $version"
check_program "$bin/tessant" "tessant $version"
check_program "$bin/ostrel-export" "ostrel-export $version"
check_program "$bin/shard-sizes" "shard-sizes $version"
if [ -x "$bin/linbox-rank" ]; then
  check_program "$bin/linbox-rank" "linbox-rank $version"
else
  echo "linbox-rank not built: its row was not checked"
fi
if [ -x "$bin/ostrel-crosscheck" ]; then
  check_program "$bin/ostrel-crosscheck" "ostrel-crosscheck $version"
else
  echo "ostrel-crosscheck not built: its row was not checked"
fi

# The scripts of the source tree (the installed ones read the version that
# the installation writes beside their helpers; see the installation test).
for script in prove test test-heavy bench fuzz test-sanitizers test-compilers test-slurm test-cluster setup-packages setup-bench-packages \
  prove-sharded prove-sharded-slurm lint-shell; do
  check_program "$src/scripts/$script" "$script $version"
done

# A cited proof names the software and the version that produced it.
expect_in "$src/CITATION.cff" "version: $version"
expect_in "$src/CITATION.cff" "title: "
expect_in "$src/CITATION.cff" "cff-version: 1.2.0"

finish_tests
