#!/usr/bin/env bash
# The live status line of ostrel. Off a terminal nothing changes: the known
# streams of a small case, byte for byte. On a terminal (a pseudo-terminal
# from script(1)) the same lines appear, each whole, with the status line
# drawn below them and erased before every other line, at the end and when
# SIGINT or SIGTERM ends the run; a standard output that is a file stays
# exactly as off the terminal, and a terminal whose TERM is dumb or unset
# gets no control code at all.
# Usage: status_line_test.bash SOURCE_DIR PROGRAM_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
bin=$2
if ! type -P script >/dev/null; then
  echo "script(1) not installed: the terminal path was not run"
  exit 77
fi
cd "$scratch" || exit 2
run="$bin/ostrel --m 3 --t 1 --jobs 1"

$run >out 2>err
expect_status 0 "$?" "ostrel off a terminal"
expect_equal "(m,t)=(3,1): VANISHING PROVED" "$(cat out)" "standard output off a terminal"
expect_equal "=== finite vanishing m=3 t=1 mod 5 ===
m=3 t=1 chi=00 eps=-1 FULL-RANK
m=3 t=1 chi=00 eps=1 FULL-RANK
m=3 t=1 chi=11 eps=-1 DEFICIENT
m=3 t=1 chi=11 eps=1 FULL-RANK
m=3 t=1 chi=22 eps=-1 DEFICIENT
m=3 t=1 chi=22 eps=1 FULL-RANK
m=3 t=1 chi=01 eps=-1 DEFICIENT
m=3 t=1 chi=01 eps=1 DEFICIENT
m=3 t=1 chi=02 eps=-1 FULL-RANK
m=3 t=1 chi=02 eps=1 FULL-RANK
m=3 t=1 chi=12 eps=-1 DEFICIENT
m=3 t=1 chi=12 eps=1 DEFICIENT
Diagonal test deficient in 6 block(s); building the exact full transformation." "$(cat err)" \
  "standard error off a terminal"
expect_equal 0 "$(cat err out | grep -c $'\r')" "carriage returns off a terminal"
$run >both 2>&1

# Both streams on the terminal. The terminal turns each line end into
# carriage return and line feed.
script -qec "$run" /dev/null >./tty
expect_status 0 "$?" "ostrel on a terminal"
erase=$'\r\e[K'
sed 's/\r$//' tty >tty.lines
# Erased at the end: the last bytes are the erase sequence.
expect_equal "$erase" "$(tail -c 4 tty)" "the status line erased at the end"
# Every status line names the blocks done of all 12; the last one all 12.
grep -o '\[[0-9]*/[0-9]* blocks\][^'$'\r'']*' tty >statuses
expect_equal 0 "$(grep -vc '^\[[0-9]*/12 blocks\] [0-9]*s elapsed' statuses)" "status lines of 12 blocks"
expect_in statuses "[12/12 blocks]"
expect_in statuses ", about "
expect_in statuses "(case m=3 t=1)"
# Every status line is erased before anything else is written: it is
# followed by the erase sequence, never by other text.
expect_equal "$(perl -0ne 'print scalar(() = /\[\d+\/\d+ blocks\][^\r\n]*/g)' tty)" \
  "$(perl -0ne 'print scalar(() = /\[\d+\/\d+ blocks\][^\r\n]*\r\e\[K/g)' tty)" "status lines erased"
# Without the status lines and their erasures, the text is that of both
# streams off a terminal.
perl -pe 's/\[\d+\/\d+ blocks\][^\r\n]*//g; s/\r\e\[K//g' tty.lines >tty.text
expect_equal "$(cat both)" "$(cat tty.text)" "the solver's lines on a terminal"

# Standard output to a file while standard error is the terminal.
script -qec "$run >tty.out" /dev/null >/dev/null
expect_equal "$(cat out)" "$(cat tty.out)" "standard output in a file"
cmp -s out tty.out || fail_check "standard output in a file differs byte for byte"

# A terminal that takes no control codes: the streams as off a terminal.
for term in dumb ""; do
  TERM=$term script -qec "$run" /dev/null >tty.dumb
  expect_equal 0 "$(grep -c $'\e' tty.dumb)" "escape sequences with TERM=$term"
  expect_equal "$(cat both)" "$(sed 's/\r$//' tty.dumb)" "the solver's lines with TERM=$term"
done
env -u TERM script -qec "$run" /dev/null >tty.unset
expect_equal 0 "$(grep -c $'\e' tty.unset)" "escape sequences without TERM"

# Stopped by a signal while the line is shown: the line is erased and the
# run still ends by the signal. (A job in the background of a shell without
# job control starts with SIGINT ignored: perl puts it back to the default.)
for sig in INT TERM; do
  script -qec "perl -e '\$SIG{INT} = \"DEFAULT\"; exec @ARGV' $bin/ostrel --m 11 --t 2 --mode full --jobs 1 &
    pid=\$!; sleep 1.5; kill -$sig \$pid; wait \$pid; echo \"status \$?\"" /dev/null >tty.$sig
  expect_equal "status $((128 + $(kill -l $sig)))" "$(grep -ao "status [0-9]*" tty.$sig)" "status after SIG$sig"
  expect_in tty.$sig "[0/12 blocks]"
  expect_equal "$(perl -0ne 'print scalar(() = /\[\d+\/\d+ blocks\][^\r\n]*/g)' tty.$sig)" \
    "$(perl -0ne 'print scalar(() = /\[\d+\/\d+ blocks\][^\r\n]*\r\e\[K/g)' tty.$sig)" "status lines erased at SIG$sig"
done

finish_tests
