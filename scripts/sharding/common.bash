# Shared by prove-sharded (GNU parallel) and prove-sharded-slurm: the listing
# options, the work directory and its shard list, the outcome records and the
# final tally and verification. Sourced, not run.
#
# A work directory holds one run:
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

die() {
  echo "$(basename "$0"): $*" >&2
  exit 2
}

# help_or_version NAME USAGE ARG: for ARG --help or -h, prints the text of
# the function USAGE and exits; for --version, the version line of the
# command NAME. help-version.bash lies in this file's directory (installed)
# or the one above it (the source tree's scripts/).
help_or_version() {
  local dir
  case $3 in --help | -h | --version) ;; *) return 0 ;; esac
  dir=$(dirname "${BASH_SOURCE[0]}")
  if [ -f "$dir/help-version.bash" ]; then source "$dir/help-version.bash"
  else source "$dir/../help-version.bash"; fi
  if [ "$3" = --version ]; then print_version "$1"; else print_text "$2"; fi
}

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

# program_in NAME DIR...: the absolute path of the first DIR/NAME that is
# an executable file; false when there is none.
program_in() {
  local name=$1 dir
  shift
  for dir in "$@"; do
    if [ -x "$dir/$name" ] && [ -f "$dir/$name" ]; then
      echo "$(cd "$dir" && pwd -P)/$name"
      return 0
    fi
  done
  return 1
}

# Absolute path of program NAME: beside the calling script (an installed
# tree), in the source tree's build/, or on PATH.
find_program() {
  local here=$1 name=$2 p
  program_in "$name" "$here" "$here/../build" && return 0
  p=$(type -P -- "$name") || die "cannot find $name (give its path with --$name)"
  echo "$p"
}

# An explicit program path, made absolute.
absolute_program() {
  local p=$1
  [ -x "$p" ] && [ -f "$p" ] || die "not an executable program: $p"
  echo "$(cd "$(dirname "$p")" && pwd -P)/$(basename "$p")"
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
# array listing_args. parse_listing_option returns the number of words it
# took (in consumed), 0 when the word is not a listing option.
d1=3 d2=3 profile="" prime="" scope="" m="" t=""
parse_listing_option() {
  consumed=0
  case $1 in
    --degrees) [ $# -ge 3 ] || die "--degrees needs two values"; d1=$2 d2=$3 consumed=3 ;;
    --profile) [ $# -ge 2 ] || die "--profile needs a value"; profile=$2 consumed=2 ;;
    --prime) [ $# -ge 2 ] || die "--prime needs a value"; prime=$2 consumed=2 ;;
    --m) [ $# -ge 2 ] || die "--m needs a value"; m=$2 consumed=2 ;;
    --t) [ $# -ge 2 ] || die "--t needs a value"; t=$2 consumed=2 ;;
    --all) scope=all consumed=1 ;;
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
  [[ $value =~ ^[0-9]{1,9}$ ]] && [ $((10#$value)) -ge "$min" ] && [ $((10#$value)) -le "$max" ] ||
    die "$name needs a count from $min to $max: $value"
}

# open_work_dir DIR: refuses an empty or unusable DIR, creates it if needed,
# sets workdir to its absolute path and takes its lock on descriptor 9, all
# before anything inside it is read or written: two runs over one directory
# would run the same shards twice and overwrite each other's helpers. The
# lock is held until the command ends; its jobs must not inherit it.
open_work_dir() {
  local dir=$1
  [ -n "$dir" ] || die "--workdir needs a directory name"
  if [ -e "$dir" ] || [ -L "$dir" ]; then
    [ -d "$dir" ] || die "the work directory $dir is not a directory"
  else
    mkdir -p -- "$dir" || die "cannot create the work directory $dir"
  fi
  [ -w "$dir" ] && [ -x "$dir" ] || die "the work directory $dir is not writable"
  workdir=$(cd -- "$dir" && pwd -P) || die "cannot enter the work directory $dir"
  { exec 9>>"$workdir/.lock"; } 2>/dev/null || die "cannot open the lock file $workdir/.lock"
  flock -n 9 || die "another run holds the work directory $workdir; wait for it to end or use another --workdir"
}

# install_file SOURCE DEST: copies under a temporary name and renames, so a
# shard still running DEST keeps reading the file it started with.
install_file() {
  local tmp="$2.new.$$"
  cp -- "$1" "$tmp" && mv -f -- "$tmp" "$2" || {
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
    mv -f "$listing" "$workdir/shards.txt" || die "cannot write the shard list $workdir/shards.txt"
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
      proved | not-proved) ;;
      *) echo "$i" ;;
    esac
  done
}

# tally: prints the counts and the shards that were not proved or failed;
# sets proved_count not_proved_count failed_count.
tally() {
  local i word line lines
  proved_count=0 not_proved_count=0 failed_count=0
  mapfile -t lines <"$workdir/shards.txt"
  for ((i = 1; i <= shard_count; i++)); do
    word=$(outcome "$i")
    line=${lines[i - 1]#ostrel }
    line=${line% --shard-prefix SHARD}
    case $word in
      proved) proved_count=$((proved_count + 1)) ;;
      not-proved)
        not_proved_count=$((not_proved_count + 1))
        echo "not proved: shard $i: $line"
        ;;
      *)
        failed_count=$((failed_count + 1))
        if [ "$word" = none ]; then
          echo "failed: shard $i never finished: $line"
        else
          echo "failed: shard $i ($(head -n 1 "$workdir/results/$i")), log $workdir/logs/$i.log: $line"
        fi
        ;;
    esac
  done
  echo "shards: $proved_count proved, $not_proved_count not proved, $failed_count failed ($shard_count in all)"
}

# verify_work_dir PELLIOR: the tally, then the verifier on every certificate
# of a whole finite range. Returns the verifier's status, or 2 when a shard
# failed. A single case is judged by its shards alone (0 all proved, 1 some
# not proved, 2 an error): the verifier requires a whole finite range.
verify_work_dir() {
  local pellior=$1 status certs
  tally
  if [ "$scope" = single ]; then
    echo "one case: the verifier judges whole finite ranges and is not run"
    [ "$failed_count" -eq 0 ] || return 2
    [ "$not_proved_count" -eq 0 ] || return 1
    return 0
  fi
  shopt -s nullglob
  certs=("$workdir"/shards/*.jsonl)
  shopt -u nullglob
  if [ ${#certs[@]} -eq 0 ]; then
    echo "no certificate was written"
    return 2
  fi
  local verifier_args=(--degrees "$d1" "$d2")
  [ -z "$profile" ] || verifier_args+=(--profile "$profile")
  "$pellior" "${verifier_args[@]}" --strict "${certs[@]}"
  status=$?
  [ "$failed_count" -eq 0 ] || return 2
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
    mv -f "$hosts_file.new" "$hosts_file"
  fi
}
# live_hosts: the user's list less the hosts left out.
live_hosts() {
  awk -v outfile="$hosts_file.out" '
    BEGIN { while ((getline name < outfile) > 0) out[name] = 1 }
    { line = $0; sub(/^[[:space:]]*[0-9]+\//, "", line) } !(line in out)' "$hosts_source"
}
# live_host_count < LIST: the host lines of LIST.
live_host_count() {
  grep -cvE '^[[:space:]]*(#|$)'
}
