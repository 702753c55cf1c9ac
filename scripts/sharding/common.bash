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
#   shards/       the certificates and reports the shards write
# Line numbers are the shard numbers everywhere (job log, results, array tasks).

die() {
  echo "$(basename "$0"): $*" >&2
  exit 2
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

# Absolute path of program NAME: beside the calling script (an installed
# tree), in the source tree's build/, or on PATH.
find_program() {
  local here=$1 name=$2 p
  for p in "$here/$name" "$here/../build/$name"; do
    if [ -x "$p" ] && [ -f "$p" ]; then
      echo "$(cd "$(dirname "$p")" && pwd -P)/$name"
      return 0
    fi
  done
  p=$(type -P -- "$name") || die "cannot find $name (give its path with --$name)"
  echo "$p"
}

# An explicit program path, made absolute.
absolute_program() {
  local p=$1
  [ -x "$p" ] && [ -f "$p" ] || die "not an executable program: $p"
  echo "$(cd "$(dirname "$p")" && pwd -P)/$(basename "$p")"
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
  mkdir -p "$workdir"/{bin,results,logs,shards} || die "cannot create the subdirectories of $workdir"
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

# forget_unrecorded_jobs: a job logged with status 0 but no recorded outcome
# never ran its shard (a host whose login gave the job no shell, say, ends it
# with status 0 before run-shard starts). Its job-log line is dropped so that
# --resume-failed runs it again; prints how many lines were dropped.
forget_unrecorded_jobs() {
  local log="$workdir/joblog" kept="$workdir/.joblog.new" line seq exitval dropped=0
  if [ ! -f "$log" ]; then
    echo 0
    return 0
  fi
  {
    IFS= read -r line && printf '%s\n' "$line"
    while IFS= read -r line; do
      IFS=$'\t' read -r seq _ _ _ _ _ exitval _ <<<"$line"
      if [ "$exitval" = 0 ] && [ ! -f "$workdir/results/$seq" ]; then
        dropped=$((dropped + 1))
      else
        printf '%s\n' "$line"
      fi
    done
  } <"$log" >"$kept" || die "cannot rewrite the job log $log"
  mv -f "$kept" "$log" || die "cannot rewrite the job log $log"
  echo "$dropped"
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
  "$pellior" "${verifier_args[@]}" "${certs[@]}"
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
