#!/usr/bin/env bash
# End-to-end tests of scripts/prove-sharded (GNU parallel) over three real
# ssh hosts (ssh-hosts.bash), each a network namespace with its own sshd,
# all sharing this machine's file system as the work directory: the set
# proved across them, one host's network cut mid-run, and a host whose link
# is slow.
# Usage: ssh_hosts_test.bash SOURCE_DIR PROGRAM_DIR
# Exits 77 (skipped) without root or without the programs it needs.
# With FV_KEEP=1 the scratch directory (logs, work directories) is kept.
here=$(cd "$(dirname "$0")" && pwd)
for p in parallel ssh ssh-keygen /usr/sbin/sshd nft vde_switch wirefilter nsenter unshare ip; do
  if ! type -P "$p" >/dev/null; then
    echo "skipped: $p not installed (scripts/setup-packages --cluster)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test hosts' namespaces and daemons need root"
  exit 77
fi
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$here/../sharding/test-lib.bash"
source "$here/hosts.bash"
source "$here/ssh-hosts.bash"
src=$1 bin=$2
prove=$src/scripts/prove-sharded
stub=$src/tests/sharding/stub-ostrel
trap 'ssh_hosts_stop; [ -n "${FV_KEEP:-}" ] || rm -rf "$scratch"' EXIT
# Everything is gone within 8 minutes, whatever becomes of this shell.
# shellcheck disable=SC2016 # the inner shell's arguments
hosts_watchdog 480 bash -c 'source "$1"; hosts_cleanup "$2"; [ -n "${FV_KEEP:-}" ] || rm -rf "$3"' _ \
  "$here/hosts.bash" "$scratch/ssh/hosts" "$scratch"
SECONDS=0
ssh_hosts_start "$scratch/ssh" h1 h2 h3 || exit 1
echo "ssh hosts up in $SECONDS s"
printf '2/h1\n2/h2\n2/h3\n' >"$scratch/hosts"

# run NAME ARGS...: prove-sharded on the head host over the three hosts,
# output in $scratch/NAME.out, status in $status.
run() {
  local name=$1
  shift
  host_run head "$prove" --pellior "$bin/pellior" --sshloginfile "$scratch/hosts" --ssh "ssh -F $ssh_config" \
    "$@" >"$scratch/$name.out" 2>&1
  status=$?
}

# shard_field FILE NAME: NAME's value for every shard of summary.json, in shard order.
shard_field() {
  grep '^ *{"shard": ' "$1" | grep -o "\"$2\": [^,}]*" | sed 's/^[^:]*: //; s/"//g'
}

# joblog_hosts DIR [STATUS]: the hosts of the job log (with that exit status).
joblog_hosts() {
  awk -F'\t' -v s="${2-}" 'NR > 1 && (s == "" || $7 == s) { print $2 }' "$1/joblog" | sort -u | xargs
}

# The (1,9) set across the three hosts.
run d19 --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/d19"
expect_status 0 "$status" "(1,9) --all over three ssh hosts"
expect_in "$scratch/d19.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal "h1 h2 h3" "$(joblog_hosts "$scratch/d19" 0)" "hosts in the job log"
expect_equal 18 "$(awk -F'\t' 'NR > 1 && $7 == 0' "$scratch/d19/joblog" | wc -l)" "jobs logged with status 0"
# Each shard ran where the job log says, by the hostname the shard saw.
expect_equal "h1 h2 h3" "$(shard_field "$scratch/d19/summary.json" host | sort -u | xargs)" "hosts in summary.json"

# One host's network cut mid-run: every block waits (the stand-in's block)
# until h2's link drops every packet (nftables in its namespace) and ssh has
# given up on it; then the blocks go on.
# The stand-in's settings do not travel over ssh: a wrapper holds them.
stub_wrapper() { # stub_wrapper NAME: after use_stub, the solver to give the hosts
  printf '#!/bin/sh\nexport STUB_REAL=%q STUB_DIR=%q STUB_PLAN=%q\nexec %q "$@"\n' \
    "$STUB_REAL" "$STUB_DIR" "$STUB_PLAN" "$stub" >"$STUB_DIR/ostrel"
  chmod +x "$STUB_DIR/ostrel"
}
use_stub "$bin/ostrel" cut
stub_wrapper
pair_1_9_blocks | sed 's/$/ block/' >"$STUB_PLAN"
run_bg() { # run_bg NAME ARGS...: run in the background, status in $scratch/NAME.status
  local name=$1
  shift
  ( run "$name" "$@"; echo "$status" >"$scratch/$name.status" ) &
}
run_bg cut --degrees 1 9 --all --ostrel "$STUB_DIR/ostrel" --workdir "$scratch/cut"
cut_pid=$!
# Until the six slots (two on each host) hold a block.
for _ in $(seq 600); do
  [ "$(grep -c '^start' "$STUB_DIR/calls")" -ge 6 ] && break
  sleep 0.1
done
on_h2=$(grep -l '^host h2,' "$scratch/cut/running/"* 2>/dev/null | xargs -n 1 basename | sort -n | xargs)
host_cut h2
# Until ssh has given up on h2 and the command has left it out, and h2's
# sshd, which no longer hears its client, has ended the sessions and with
# them the jobs (its processes but the listener gone).
h2_jobs() { ip netns pids "$(hosts_ns h2)" | xargs -r ps -o args= -p | grep -v '^sshd: '; }
for _ in $(seq 300); do
  grep -qx h2 "$scratch/cut/hosts.out" 2>/dev/null && [ -z "$(h2_jobs)" ] && break
  sleep 0.1
done
touch "$STUB_DIR/release"
wait "$cut_pid"
expect_equal 0 "$(cat "$scratch/cut.status")" "a host cut off mid-run"
expect_in "$scratch/cut.out" "host h2 failed to start a job (status 255): left out for the rest of the run"
expect_in "$scratch/cut.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_equal "h1 h3" "$(grep -vE '^[[:space:]]*(#|$)' "$scratch/cut/hosts" | sed 's|^[0-9]*/||' | xargs)" "the hosts left"
expect_equal 2 "$(wc -w <<<"$on_h2")" "shards running on h2 when it was cut"
# The shards of h2 ran again elsewhere: two attempts in their logs, the
# second on another host, which the job log and summary.json name; every
# block ran to its end exactly once.
for n in $on_h2; do
  expect_equal "h2 other" "$(sed -n 's/^=== [0-9-]* [0-9:]* on \([^:]*\): ostrel .*/\1/p' "$scratch/cut/logs/$n.log" |
    sed '2s/^h[13]$/other/' | xargs)" "the attempts of shard $n"
  expect_equal 1 "$(grep -c "{\"shard\": $n, .*\"host\": \"h[13]\", \"attempts\": 2, " "$scratch/cut/summary.json")" \
    "shard $n in summary.json"
  expect_equal 1 "$(awk -F'\t' -v n="$n" 'NR > 1 && $7 == 0 && $NF ~ (" " n "$") && $2 != "h2"' "$scratch/cut/joblog" | wc -l)" \
    "shard $n in the job log"
done
expect_equal 18 "$(grep -c '^end [34] c[0-8] 0$' "$STUB_DIR/calls")" "blocks run to their end"
expect_equal 18 "$(grep '^end' "$STUB_DIR/calls" | sort -u | wc -l)" "blocks run to their end, each once"
expect_equal 20 "$(grep -c '^start' "$STUB_DIR/calls")" "block starts in all"
expect_equal 18 "$(awk -F'\t' 'NR > 1 && $7 == 0' "$scratch/cut/joblog" | wc -l)" "jobs logged with status 0"
expect_equal "" "$(h2_jobs)" "processes left on h2"

# A host slow to answer: h2 back on the network, h3's link delayed by 100 ms
# each way. Every host runs shards, none is left out, the set verifies.
nsenter --net="/run/netns/$(hosts_ns h2)" nft delete table inet fvcut
host_delay h3 100 || fail_check "delaying the link of h3"
start=$EPOCHREALTIME
host_run head ssh -F "$ssh_config" h3 true
expect_equal 1 "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print (b - a >= 0.4) }')" "a login to h3 takes 0.4 s or more"
run slow --degrees 1 9 --all --ostrel "$bin/ostrel" --workdir "$scratch/slow"
expect_status 0 "$status" "a host slow to answer"
expect_in "$scratch/slow.out" "CERTIFICATE SET VERIFIED: 18 required full-rank block(s)"
expect_not_in "$scratch/slow.out" "left out"
expect_equal "h1 h2 h3" "$(joblog_hosts "$scratch/slow" 0)" "hosts that ran shards with h3 slow"
expect_equal 18 "$(awk -F'\t' 'NR > 1 && $7 == 0' "$scratch/slow/joblog" | wc -l)" "jobs logged with status 0, h3 slow"

finish_tests
