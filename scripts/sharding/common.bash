# Shared by prove-sharded (GNU parallel) and prove-sharded-slurm: the listing
# options, the work directory and its shard list, the outcome records and the
# final tally and verification. Sourced, not run.
#
# A work directory holds one run:
#   .sharded-run  the marker: the directory was empty when a run took it
#   request       the listing command that produced the shard list
#   shards.txt    the shard list, one validated `ostrel --list-shards` line each
#   bin/          copies of the helpers, for every host that shares the directory
#   results/N     the outcome of line N: proved, not-proved or "failed STATUS",
#                 then the figures of its last attempt (run-shard)
#   logs/N.log    the solver's output of every attempt of line N
#   running/N     the lock that line N's runner holds while it runs (run-shard)
#   run           the id of the prove-sharded run whose jobs may start
#   shards/       the certificates and reports the shards write
# Line numbers are the shard numbers everywhere (job log, results, array tasks).
#
# Strict mode, the convention of every script of the project (scripts/ and
# tests/), checked by scripts/lint-shell with shellcheck:
#   - Every script that is run starts with `set -uo pipefail`: an unset
#     variable is an error, and a pipeline fails when any of its commands
#     does. Sourced files (this one, account.bash, slurm.bash, test-lib.bash)
#     set nothing and rely on the script that sources them.
#   - The straight-line scripts (building, testing, package set-up, bench,
#     scripts/prove) add -e: any step that fails ends them.
#   - The sharded commands, their helpers and the test scripts run without -e
#     and check every command whose failure matters, with `|| die MESSAGE`
#     (naming what failed) or an explicit status: they must go on past the
#     solver's and the verifier's statuses, past shards that fail, and past a
#     failed check of a test, and errexit is silently off inside functions
#     called in a condition, which these scripts do throughout.
#
# The state these files share, set by the commands (and by the helpers that
# source them) and read by the functions below; everything else is local:
#   workdir          absolute path of the work directory (open_work_dir)
#   shard_count      lines of shards.txt (prepare_work_dir)
#   d1 d2 profile prime scope m t listing_args
#                    the listing options (parse_listing_option,
#                    finish_listing_options)
#   hosts_file hosts_source
#                    the run's host list and the user's (GNU parallel hosts)
#   work_dir_taken stdout_lost
#                    the state of the work directory and standard output
# A helper may set workdir before it sources this file (slurm-verify).
workdir=${workdir-} shard_count=${shard_count-0} hosts_file=${hosts_file-} hosts_source=${hosts_source-}

# die MESSAGE: the message on standard error, status 2. Once the work
# directory is taken (work_dir_taken, set by open_work_dir), a failure on a
# full file system there says so plainly instead; before, nothing is written.
work_dir_taken=""
die() {
  if [ -n "$work_dir_taken" ] && work_dir_full; then
    echo "$(basename "$0"): $(full_message)" >&2
  else
    echo "$(basename "$0"): $*" >&2
  fi
  exit 2
}

# work_dir_full: the work directory's file system has no room for a shard's
# files: a 64 KiB probe cannot be written there (a full disk, or a quota).
work_dir_full() {
  local probe="$workdir/.room.$$"
  if { head -c 65536 /dev/zero >"$probe"; } 2>/dev/null; then
    rm -f "$probe"
    return 1
  fi
  rm -f "$probe"
  return 0
}
full_message() {
  echo "the file system of the work directory $workdir is full; free some space there, then run the same command again to resume"
}

# say TEXT: one line on standard output. A failed write (standard output
# lost: a full disk, a closed descriptor) is remembered in stdout_lost, so
# that the command does not end as if it had been heard, and later lines are
# not tried.
stdout_lost=""
say() {
  [ -z "$stdout_lost" ] || return 1
  printf '%s\n' "$*" 2>/dev/null || stdout_lost=1
}

# refuse_full_work_dir: stops the command, in one line, when the work
# directory's file system is full: the shards could record nothing.
refuse_full_work_dir() {
  ! work_dir_full || die "$(full_message)"
}

# refuse_closed_stdout: a command whose standard output is closed could
# never report its verdict; it stops before doing anything.
refuse_closed_stdout() {
  # Copying descriptor 1 fails when it is closed (1>&1 would not).
  { true 3>&1; } 2>/dev/null || die "standard output is closed; nothing would be reported"
}

# help_or_version NAME USAGE ARG: for ARG --help or -h, prints the text of
# the function USAGE and exits; for --version, the version line of the
# command NAME. help-version.bash lies in this file's directory (installed)
# or the one above it (the source tree's scripts/).
help_or_version() {
  local dir
  case $3 in --help | -h | --version) ;; *) return 0 ;; esac
  dir=$(dirname "${BASH_SOURCE[0]}")
  if [ -f "$dir/help-version.bash" ]; then
    # shellcheck source=../help-version.bash # the installed copy of the same file
    source "$dir/help-version.bash"
  else
    # shellcheck source=../help-version.bash
    source "$dir/../help-version.bash"
  fi
  if [ "$3" = --version ]; then print_version "$1"; else print_text "$2"; fi
}

# run-shard's exit statuses for a job that ran no shard and recorded nothing,
# which the job runner, ssh-watch and prove-sharded tell apart from a
# shard's own status: this host cannot run it (the solver is missing there:
# try another host), or it is not to run (already running, or queued by a
# run that has ended: no fault of the host).
# shellcheck disable=SC2034 # read by the scripts that source this file
STATUS_HOST_CANNOT_RUN=75
# shellcheck disable=SC2034 # as above
STATUS_NOT_RUN=76

# Helper directory of the calling script: scripts/sharding in the source tree,
# libexec/finite-vanishing in an installed tree.
helper_dir() {
  local here=$1
  if [ -f "$here/sharding/run-shard" ]; then
    echo "$here/sharding"
  elif [ -f "$here/../libexec/finite-vanishing/run-shard" ]; then
    (cd "$here/../libexec/finite-vanishing" && pwd -P)
  else
    die "cannot find the helper scripts (run-shard) beside $here"
  fi
}

# physical_dir NAME DIR: sets the variable NAME to the absolute physical
# path of the directory DIR; false when DIR cannot be entered. A newline at
# the end of a directory's name is kept, which $(cd DIR && pwd -P) strips.
physical_dir() {
  local out
  out=$(cd -- "$2" 2>/dev/null && pwd -P && echo .) || return 1
  out=${out%.}
  printf -v "$1" '%s' "${out%$'\n'}"
}

# split_path PATH: sets path_dir and path_base to the directory and the last
# part of PATH ("." for a bare name), by expansion: dirname and basename in
# $(...) would lose a newline at the end of the directory's name.
split_path() {
  case $1 in
    */*) path_dir=${1%/*} path_base=${1##*/} ;;
    *) path_dir=. path_base=$1 ;;
  esac
  [ -n "$path_dir" ] || path_dir=/
}

# program_in NAME DIR...: the absolute path of the first DIR/NAME that is
# an executable file; false when there is none.
program_in() {
  local name=$1 dir real
  shift
  for dir in "$@"; do
    if [ -x "$dir/$name" ] && [ -f "$dir/$name" ] && physical_dir real "$dir"; then
      printf '%s\n' "$real/$name"
      return 0
    fi
  done
  return 1
}

# Absolute path of program NAME: beside the calling script (an installed
# tree), in the source tree's build/, or on PATH. In a source tree that was
# never built, the message says how to build.
find_program() {
  local here=$1 name=$2 p
  program_in "$name" "$here" "$here/../build" && return 0
  if ! p=$(type -P -- "$name"); then
    if [ -f "$here/../CMakeLists.txt" ]; then
      p=$(cd "$here/.." && pwd -P)
      die "cannot find $name: this source tree was not built; build the programs first \
(scripts/prove builds them, or: cmake -S $p -B $p/build -DCMAKE_BUILD_TYPE=Release && cmake --build $p/build), \
or give its path with --$name"
    fi
    die "cannot find $name (give its path with --$name)"
  fi
  echo "$p"
}

# An explicit program path, made absolute.
absolute_program() {
  local p=$1 path_dir path_base real
  { [ -x "$p" ] && [ -f "$p" ]; } || die "not an executable program: $p"
  split_path "$p"
  physical_dir real "$path_dir" || die "cannot enter the directory of $p"
  printf '%s\n' "$real/$path_base"
}

# resolve_program HERE NAME GIVEN: the absolute path of GIVEN (the user's
# --NAME) when it is not empty, else program NAME found by find_program.
resolve_program() {
  if [ -n "$3" ]; then
    absolute_program "$3"
  else
    find_program "$1" "$2"
  fi
}

# Listing options: fills d1 d2 profile prime scope (all|single) m t and the
# array listing_args. parse_listing_option ARGS... returns the number of
# words it took as its status, 0 when the word is not a listing option.
d1=3 d2=3 profile="" prime="" scope="" m="" t=""
parse_listing_option() {
  case $1 in
    --degrees) [ $# -ge 3 ] || die "--degrees needs two values"; d1=$2 d2=$3; return 3 ;;
    --profile) [ $# -ge 2 ] || die "--profile needs a value"; profile=$2; return 2 ;;
    --prime) [ $# -ge 2 ] || die "--prime needs a value"; prime=$2; return 2 ;;
    --m) [ $# -ge 2 ] || die "--m needs a value"; m=$2; return 2 ;;
    --t) [ $# -ge 2 ] || die "--t needs a value"; t=$2; return 2 ;;
    --all) scope=all; return 1 ;;
  esac
  return 0
}

# Checks the listing options and builds listing_args.
finish_listing_options() {
  if [ "$scope" = all ]; then
    [ -z "$m$t" ] || die "give either --all or one case --m M --t T, not both"
  elif [ -n "$m" ] && [ -n "$t" ]; then
    scope=single
  else
    die "give --all or one case --m M --t T"
  fi
  listing_args=(--degrees "$d1" "$d2")
  [ -z "$profile" ] || listing_args+=(--profile "$profile")
  [ -z "$prime" ] || listing_args+=(--prime "$prime")
  if [ "$scope" = all ]; then
    listing_args+=(--all)
  else
    listing_args+=(--m "$m" --t "$t")
  fi
  # Shard lines always prove in full mode; the listing of the unsplit pair
  # also insists on it.
  listing_args+=(--mode full --list-shards)
}

# restore_signals SCRIPT ARGS...: a command started in the background of a
# non-interactive shell inherits SIGINT ignored (nohup ignores SIGHUP), and
# bash can neither trap nor reset a signal that was ignored when it started,
# while GNU parallel still catches it and stops its jobs. The script is then
# started again with HUP, INT and TERM at their defaults, so that its traps
# see every interruption. Called before anything else is done.
restore_signals() {
  local script=$1
  shift
  case $(trap -p HUP INT TERM) in
    *"''"*) ;;
    *) return 0 ;;
  esac
  env --default-signal=HUP,INT,TERM true 2>/dev/null || return 0
  exec env --default-signal=HUP,INT,TERM "$BASH" "$script" "$@"
}

# check_count NAME VALUE MIN MAX: VALUE is a decimal count from MIN to MAX.
check_count() {
  local name=$1 value=$2 min=$3 max=$4
  { [[ $value =~ ^[0-9]{1,9}$ ]] && [ $((10#$value)) -ge "$min" ] && [ $((10#$value)) -le "$max" ]; } ||
    die "$name needs a count from $min to $max: $value"
}

# The file that makes a directory a work directory of these commands. It is
# written first, into an empty directory, and looked for before anything
# else is read or written: a directory holding other files (a home
# directory, /, a typo's neighbour) is never taken for one.
work_dir_marker=.sharded-run
work_dir_marker_text="work directory of prove-sharded and prove-sharded-slurm"

# open_work_dir DIR: refuses an empty or unusable DIR, creates it if needed,
# sets workdir to its absolute path, takes it for this run only when it is
# empty or carries the marker, refuses a symbolic link anywhere inside it and
# takes its lock on descriptor 9; all before anything else inside it is read
# or written: two runs over one directory would run the same shards twice and
# overwrite each other's helpers, and a link would send the writes elsewhere.
# The lock is held until the command ends; its jobs must not inherit it.
open_work_dir() {
  local dir=$1 link
  [ -n "$dir" ] || die "--workdir needs a directory name"
  if [ -e "$dir" ] || [ -L "$dir" ]; then
    [ -d "$dir" ] || die "the work directory $dir is not a directory"
  else
    mkdir -p -- "$dir" || die "cannot create the work directory $dir"
  fi
  physical_dir workdir "$dir" || die "cannot enter the work directory $dir"
  { [ -w "$workdir" ] && [ -x "$workdir" ]; } || die "the work directory $workdir is not writable"
  claim_work_dir
  link=$(find "$workdir" -type l -print -quit 2>/dev/null) || die "cannot read the work directory $workdir"
  [ -z "$link" ] || die "the work directory $workdir holds a symbolic link, $link; \
a work directory holds none: remove it, or use another --workdir"
  { exec 9>>"$workdir/.lock"; } 2>/dev/null || die "cannot open the lock file $workdir/.lock"
  flock -n 9 || die "another run holds the work directory $workdir; wait for it to end or use another --workdir"
  work_dir_taken=1
}

# claim_work_dir: the work directory carries the marker, or is empty and
# gets it now; anything else is refused, naming why.
claim_work_dir() {
  local marker="$workdir/$work_dir_marker" line="" entry
  if [ -L "$marker" ] || { [ -e "$marker" ] && [ ! -f "$marker" ]; }; then
    die "the work directory $workdir is not one of prove-sharded or prove-sharded-slurm: \
its $work_dir_marker is not a plain file"
  fi
  if [ -f "$marker" ]; then
    read -r line <"$marker" 2>/dev/null
    [ "$line" = "$work_dir_marker_text" ] ||
      die "the work directory $workdir is not one of prove-sharded or prove-sharded-slurm: \
its $work_dir_marker holds something else"
    return 0
  fi
  entry=$(find "$workdir" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null) ||
    die "cannot read the work directory $workdir"
  [ -z "$entry" ] || die "the work directory $workdir is not empty and is not a work directory of \
prove-sharded or prove-sharded-slurm (it has no $work_dir_marker file): give a new or empty directory, \
or the work directory of an earlier run"
  # noclobber: created here, never opened through a link put in its place.
  (set -o noclobber && printf '%s\n' "$work_dir_marker_text" >"$marker") 2>/dev/null ||
    die "cannot write $marker"
}

# install_file SOURCE DEST: copies under a temporary name and renames, so a
# shard still running DEST keeps reading the file it started with.
install_file() {
  local tmp="$2.new.$$"
  { cp -- "$1" "$tmp" && mv -fT -- "$tmp" "$2"; } || {
    rm -f -- "$tmp"
    return 1
  }
}

# prepare_work_dir OSTREL HELPERS: in the locked work directory, writes the
# shard list or checks that it is the one already there, and copies the
# helpers into bin/.
prepare_work_dir() {
  local ostrel=$1 helpers=$2 listing f
  mkdir -p "$workdir"/{bin,results,logs,running,shards} || die "cannot create the subdirectories of $workdir"
  listing="$workdir/.shards.txt.new"
  "$ostrel" "${listing_args[@]}" >"$listing" ||
    die "the shard listing failed: $ostrel ${listing_args[*]}"
  "$helpers/run-shard" --validate <"$listing" || die "the solver's shard list was not used"
  if [ -f "$workdir/shards.txt" ]; then
    # Resuming relies on line N meaning the same shard as before.
    cmp -s "$listing" "$workdir/shards.txt" ||
      die "$workdir holds a run of a different shard list; use another --workdir"
    rm -f "$listing" || die "cannot remove $listing"
  else
    { printf '%q ' "$ostrel" "${listing_args[@]}" && echo; } >"$workdir/request" ||
      die "cannot write $workdir/request"
    mv -fT "$listing" "$workdir/shards.txt" || die "cannot write the shard list $workdir/shards.txt"
  fi
  for f in run-shard common.bash; do
    install_file "$helpers/$f" "$workdir/bin/$f" || die "cannot copy the helpers to $workdir/bin"
  done
  shard_count=$(wc -l <"$workdir/shards.txt") || die "cannot read $workdir/shards.txt"
}

# outcome N: the recorded outcome of shard N (first word), "none" if it never finished.
outcome() {
  local word=none
  [ -f "$workdir/results/$1" ] && read -r word _ <"$workdir/results/$1"
  echo "${word:-none}"
}

# pending_shards: the numbers of the shards without a result (never run,
# unfinished or failed), one per line.
pending_shards() {
  local i
  for ((i = 1; i <= shard_count; i++)); do
    case $(outcome "$i") in
      proved | not-proved | cross-check-failed) ;;
      *) echo "$i" ;;
    esac
  done
}

# tally: prints the counts and the shards that were not proved or failed;
# sets proved_count not_proved_count failed_count.
tally() {
  local i word line lines
  proved_count=0 not_proved_count=0 failed_count=0 cross_failed_count=0
  mapfile -t lines <"$workdir/shards.txt"
  for ((i = 1; i <= shard_count; i++)); do
    word=$(outcome "$i")
    line=${lines[i - 1]#ostrel }
    line=${line% --shard-prefix SHARD}
    case $word in
      proved) proved_count=$((proved_count + 1)) ;;
      cross-check-failed)
        proved_count=$((proved_count + 1)) cross_failed_count=$((cross_failed_count + 1))
        echo "cross-check failed: shard $i, log $workdir/logs/$i.log: $line"
        ;;
      not-proved)
        not_proved_count=$((not_proved_count + 1))
        say "not proved: shard $i: $line"
        ;;
      *)
        failed_count=$((failed_count + 1))
        if [ "$word" = none ]; then
          say "failed: shard $i never finished: $line"
        else
          say "failed: shard $i ($(head -n 1 "$workdir/results/$i")), log $workdir/logs/$i.log: $line"
        fi
        ;;
    esac
  done
  say "shards: $proved_count proved, $not_proved_count not proved, $failed_count failed ($shard_count in all)"
}

# verify_work_dir PELLIOR: the tally, then the verifier on every certificate
# of a whole finite range. Returns the verifier's status, or 2 when a shard
# failed. A single case is judged by its shards alone (0 all proved, 1 some
# not proved, 2 an error): the verifier requires a whole finite range.
verify_work_dir() {
  local pellior=$1 status certs
  tally
  if [ "$scope" = single ]; then
    say "one case: the verifier judges whole finite ranges and is not run"
    status=0
    [ "$not_proved_count" -eq 0 ] || status=1
    [ "$failed_count" -eq 0 ] || status=2
    if [ -e "$workdir/cross-check" ]; then
      cross_check_verdict "$status" "the shards"
      status=$?
    fi
    return "$status"
  fi
  shopt -s nullglob
  certs=("$workdir"/shards/*.jsonl)
  shopt -u nullglob
  if [ ${#certs[@]} -eq 0 ]; then
    say "no certificate was written"
    return 2
  fi
  local verifier_args=(--degrees "$d1" "$d2")
  [ -z "$profile" ] || verifier_args+=(--profile "$profile")
  "$pellior" "${verifier_args[@]}" --strict "${certs[@]}"
  status=$?
  [ "$failed_count" -eq 0 ] || status=2
  if [ -e "$workdir/cross-check" ]; then
    cross_check_verdict "$status" pellior
    status=$?
  fi
  return "$status"
}

# mark_cross_check FLAG OSTREL: with FLAG 1 the shards of this run are
# cross-checked (DIR/cross-check, which run-shard reads), by the
# ostrel-crosscheck beside OSTREL; with 0 they are not.
mark_cross_check() {
  if [ "$1" -eq 0 ]; then
    rm -f "$workdir/cross-check" || die "cannot write $workdir"
    return
  fi
  case $2 in
    */*) [ -x "$(dirname "$2")/ostrel-crosscheck" ] || die "no ostrel-crosscheck beside $2 (it needs FLINT)" ;;
  esac
  : >"$workdir/cross-check" || die "cannot write $workdir/cross-check"
}

# cross_check_verdict STATUS WHO: with --cross-check, the final line with
# both verdicts: WHO's (pellior's or the shards' of one case; STATUS 0, 1 or
# 2 as verify_work_dir returns it) and the
# cross-check's over every proved shard, summed from the verdict line each
# shard's check left in its log. Returns STATUS, or 1 when it was 0 and a
# proved shard was not cross-checked or its check found a difference.
cross_check_verdict() {
  local status=$1 who=$2 i word figures blocks=0 flint=0 linbox=0 shards=0 unchecked=0 verdict v
  for ((i = 1; i <= shard_count; i++)); do
    word=$(outcome "$i")
    [ "$word" = proved ] || continue
    figures=$(sed -n 2p "$workdir/results/$i")
    v=$(grep '^CROSS-CHECK PASSED: ' "$workdir/logs/$i.log" 2>/dev/null | tail -n 1)
    if [[ " $figures " != *" cross_check=passed "* ]] ||
       ! [[ $v =~ ^CROSS-CHECK\ PASSED:\ ([0-9]+)\ block\(s\),\ determinants\ recomputed\ by\ FLINT\ \(([0-9]+)\)\ and\ LinBox\ \(([0-9]+)\)$ ]]; then
      unchecked=$((unchecked + 1))
      continue
    fi
    shards=$((shards + 1)) blocks=$((blocks + BASH_REMATCH[1]))
    flint=$((flint + BASH_REMATCH[2])) linbox=$((linbox + BASH_REMATCH[3]))
  done
  case $who:$status in
    pellior:0) verdict=verified ;;
    pellior:1) verdict=incomplete ;;
    *:0) verdict="all proved" ;;
    *:1) verdict="some not proved" ;;
    *) verdict="failed (status $status)" ;;
  esac
  if [ "$cross_failed_count" -gt 0 ]; then
    v="CROSS-CHECK FAILED: $cross_failed_count shard(s) differ (see above)"
  elif [ "$unchecked" -gt 0 ]; then
    v="CROSS-CHECK INCOMPLETE: $unchecked proved shard(s) not cross-checked (proved without --cross-check?)"
  else
    v="CROSS-CHECK PASSED: $blocks block(s) in $shards shard(s), determinants recomputed by FLINT ($flint) and LinBox ($linbox)"
  fi
  echo "$who: $verdict; $v"
  [ "$status" -ne 0 ] || [[ $v == "CROSS-CHECK PASSED: "* ]] || status=1
  return "$status"
}

# wait_for PID: waits until the child PID has ended, also when a trapped
# signal interrupts the wait; returns its status.
wait_for() {
  local status
  while :; do
    wait "$1"
    status=$?
    kill -0 "$1" 2>/dev/null || return "$status"
  done
}

# running_shards: the shards whose runner still holds its lock (started by an
# earlier command that was killed, say), one "N (host H, process P)" a line.
running_shards() {
  local f
  for f in "$workdir"/running/*; do
    [ -f "$f" ] || continue
    flock -n "$f" true 2>/dev/null || echo "${f##*/} ($(cat "$f" 2>/dev/null))"
  done
}

# refuse_running_shards: stops the command while shards of an earlier one
# still run: running them again would run them twice at once.
refuse_running_shards() {
  local running
  running=$(running_shards)
  [ -z "$running" ] || die "shards of an earlier run are still running in $workdir:
$running
wait for them to end (or stop them), then run this command again"
}

# sizes_complete: DIR/sizes.txt exists and has a line for every shard.
sizes_complete() {
  [ -f "$workdir/sizes.txt" ] && [ "$(wc -l <"$workdir/sizes.txt")" -eq "$shard_count" ]
}

# order_shards N...: the shard numbers given, largest first: by the column
# counts of sizes.txt when it lists every shard, else by m; ties in list order.
order_shards() {
  local file="$workdir/shards.txt" sizes=0
  if sizes_complete; then
    file="$workdir/sizes.txt" sizes=1
  fi
  awk -v list="$*" -v sizes="$sizes" '
    BEGIN { n = split(list, w, " "); for (i = 1; i <= n; i++) rank[w[i]] = i }
    FNR in rank {
      key = 0
      if (sizes) key = $1 + 0
      else for (i = 1; i < NF; i++) if ($i == "--m") key = $(i + 1) + 0
      print key, rank[FNR], FNR
    }' "$file" | sort -k1,1nr -k2,2n | cut -d' ' -f3
}

# This run's host list: hosts_file is the user's list hosts_source less the
# hosts left out (named in hosts_file.out), made again from the user's list
# whenever it changes, so that a host added during a run is used.
#
# refresh_hosts: remakes hosts_file (replaced only when it changes: GNU
# parallel reads it again when it changes). drop_host HOST: leaves HOST (a
# line HOST or N/HOST) out; false when it was out already. Both under a lock:
# several jobs may fail at once.
refresh_hosts() {
  (
    flock 7 || exit 1
    make_host_list
  ) 7>>"$hosts_file.lock"
}
drop_host() {
  (
    flock 7 || exit 1
    ! grep -qxF -- "$1" "$hosts_file.out" 2>/dev/null || exit 1
    echo "$1" >>"$hosts_file.out" && make_host_list
  ) 7>>"$hosts_file.lock"
}
make_host_list() {
  live_hosts >"$hosts_file.new" || return 1
  # An empty list would make GNU parallel run the jobs on this machine: the
  # last host stays in it, and the command sees that no host is left.
  if [ "$(live_host_count <"$hosts_file.new")" -eq 0 ] && [ -f "$hosts_file" ] ||
    cmp -s "$hosts_file" "$hosts_file.new"; then
    rm -f "$hosts_file.new"
  else
    mv -fT "$hosts_file.new" "$hosts_file"
  fi
}
# live_hosts: the user's list less the hosts left out.
live_hosts() {
  # The path reaches awk through the environment: -v would read its
  # backslashes as escapes.
  HOSTS_OUT=$hosts_file.out awk '
    BEGIN { outfile = ENVIRON["HOSTS_OUT"]; while ((getline name < outfile) > 0) out[name] = 1 }
    { line = $0; sub(/^[[:space:]]*[0-9]+\//, "", line) } !(line in out)' "$hosts_source"
}
# live_host_count < LIST: the host lines of LIST.
live_host_count() {
  grep -cvE '^[[:space:]]*(#|$)'
}
