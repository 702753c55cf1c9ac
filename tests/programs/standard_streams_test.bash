#!/usr/bin/env bash
# The standard streams of every program. A closed descriptor 0, 1 or 2 is
# never taken by a file the program opens (so no verdict or progress line
# lands in a certificate), and output that cannot be written (/dev/full, a
# closed standard output) ends with "ERROR: cannot write standard output" and
# status 2 instead of success.
# Usage: standard_streams_test.bash SOURCE_DIR PROGRAM_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
bin=$(cd "$2" && pwd)
cd "$scratch" || exit 2

# A proved one-block set for pellior: the (3,4) pair at (3,3).
"$bin/ostrel" --degrees 3 4 --m 3 --t 3 --mode full --certificate set.jsonl --report set.txt >/dev/null 2>&1
expect_status 0 "$?" "the (3,4) certificate for pellior"

# Commands whose results go to standard output, one per line.
commands=(
  "$bin/ostrel --m 2 --t 1 --certificate c.jsonl --report r.txt"
  "$bin/ostrel --all --list-shards"
  "$bin/ostrel --estimate-only --m 5 --t 2"
  "$bin/ostrel --self-test"
  "$bin/pellior --degrees 3 4 set.jsonl"
  "$bin/tessant"
  "$bin/ostrel-export --m 2 --t 1 --orbit 00 --epsilon 1"
)
for command in "${commands[@]}"; do
  read -ra argv <<<"$command"
  name="$(basename "${argv[0]}") ${argv[*]:1}"
  "${argv[@]}" >/dev/full 2>err.txt
  expect_status 2 "$?" "$name >/dev/full"
  expect_in err.txt "ERROR: cannot write standard output"
  "${argv[@]}" >&- 2>err.txt
  expect_status 2 "$?" "$name >&-"
  expect_in err.txt "ERROR: cannot write standard output"
done

# A proving run keeps its certificate to its two lines (run header, case line)
# whichever standard stream is closed; the verdict and the progress lines
# never get into it.
certificate_lines() {
  expect_equal 2 "$(grep -c '^{"kind":"finite-vanishing-' c.jsonl)" "$1: certificate lines"
  expect_equal 2 "$(wc -l <c.jsonl)" "$1: lines in the certificate"
  expect_equal "" "$(grep -v '^{"kind":"finite-vanishing-' c.jsonl)" "$1: foreign lines in the certificate"
}
run=("$bin/ostrel" --m 2 --t 1 --certificate c.jsonl --report r.txt)
rm -f c.jsonl r.txt
(exec 1>&-; "${run[@]}" 2>err.txt)
expect_status 2 "$?" "a proving run with standard output closed"
expect_in err.txt "ERROR: cannot write standard output"
certificate_lines "standard output closed"

rm -f c.jsonl r.txt
(exec 2>&-; "${run[@]}" >out.txt)
expect_status 0 "$?" "a proving run with standard error closed"
expect_equal "(m,t)=(2,1): VANISHING PROVED" "$(cat out.txt)" "its verdict"
certificate_lines "standard error closed"
expect_equal 0 "$(grep -c '===' r.txt)" "progress lines in the report"

rm -f c.jsonl r.txt
(exec 0<&-; "${run[@]}" >out.txt 2>err.txt)
expect_status 0 "$?" "a proving run with standard input closed"
certificate_lines "standard input closed"

# pellior reads its files on descriptors that are not 0, 1 or 2 even when
# those are closed; with standard error closed the verdict still comes.
(exec 2>&-; "$bin/pellior" --degrees 3 4 set.jsonl >out.txt)
expect_status 0 "$?" "pellior with standard error closed"
expect_in out.txt "CERTIFICATE SET VERIFIED: 1 required"

finish_tests
