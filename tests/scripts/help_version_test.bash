#!/usr/bin/env bash
# --help and --version of every script: the usage text on standard output
# with status 0 and nothing on standard error; one line "NAME VERSION" with
# the project's version as CMake sets it. Neither builds, installs or runs
# anything else.
# Usage: help_version_test.bash SOURCE_DIR PROGRAM_DIR BUILD_DIR
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 build=$3
version=$(cat "$build/version")
expect_equal 1 "$(grep -cE '^[0-9]+\.[0-9]+\.[0-9]+$' <<<"$version")" "CMake's project version"

# name | command
table="
prove                | $src/scripts/prove
test                 | $src/scripts/test
bench                | $src/scripts/bench
fuzz                 | $src/scripts/fuzz
test-sanitizers      | $src/scripts/test-sanitizers
test-slurm           | $src/scripts/test-slurm
setup-packages       | $src/scripts/setup-packages
setup-bench-packages | $src/scripts/setup-bench-packages
prove-sharded        | $src/scripts/prove-sharded
prove-sharded-slurm  | $src/scripts/prove-sharded-slurm
"
while IFS='|' read -r name command; do
  name=$(xargs <<<"$name") command=$(xargs <<<"$command")
  [ -n "$name" ] || continue
  (cd "$scratch" && "$command" --help >"$scratch/out" 2>"$scratch/err")
  expect_status 0 "$?" "$name --help"
  expect_equal "Usage" "$(head -c 5 "$scratch/out")" "$name --help: the usage text on standard output"
  expect_equal "" "$(cat "$scratch/err")" "$name --help: standard error"
  (cd "$scratch" && "$command" --version >"$scratch/out" 2>"$scratch/err")
  expect_status 0 "$?" "$name --version"
  expect_equal "$name $version" "$(cat "$scratch/out")" "$name --version"
  expect_equal "" "$(cat "$scratch/err")" "$name --version: standard error"
done <<<"$table"
# Nothing was built or written where the scripts ran.
expect_equal "err out" "$(cd "$scratch" && echo *)" "files left by --help and --version"

finish_tests
