# Resource classes of the Slurm runs and the rounds that submit them. Shared
# by prove-sharded-slurm and the verify job (slurm-verify), which submits the
# next round itself when a shard ran out of memory or time. Sourced after
# common.bash and account.bash, not run.
# shellcheck disable=SC2154 # the run's options are set by prove-sharded-slurm or read from slurm/settings
#
# A class is a level L = 0, 1, ... of one ladder: --mem of 256 MB * 2^L and
# --time of 10 min * 2^L (--class-minutes sets those 10 min). A shard goes
# to the lowest level that holds the size model's memory and time for its
# block, times --mem-factor and --time-factor; a shard killed for its memory
# or time runs again one level up, up to the top level.
#
# Files of the work directory:
#   slurm/settings   the run's options, for the verify jobs (declare -p)
#   slurm/round-R    "N LEVEL ARRAY-JOB" for each shard submitted in round R
#   slurm/jobs       every job id submitted, one a line
#   classes/N        line 1 "LEVEL MEM TIME" of shard N's last class, then
#                    one line for each time it was moved up
#   figures/N        shard N's figures from the job accounting (sacct)
#   slurm/report     the verify job's report and the account of the run
#   slurm/verdict    the verifier's status, written last

class_base_mb=256 class_base_minutes=10 class_top=12

# class_memory L / class_minutes L / class_text L
class_memory() { echo $((class_base_mb << $1)); }
class_minutes() { echo $((class_base_minutes << $1)); }
class_text() {
  local mb
  mb=$(class_memory "$1")
  if [ $((mb % 1024)) -eq 0 ]; then mb="$((mb / 1024))G"; else mb="${mb}M"; fi
  echo "$mb $(class_minutes "$1")min"
}

# model_levels: for each line of sizes.txt (one-thread predictions), the
# level its prediction for $shard_cpus threads needs.
model_levels() {
  local per_thread
  per_thread=$("$sizes_program" --model | awk '$1 == "memory_per_thread" { print $2 }')
  awk -v mf="$mem_factor" -v tf="$time_factor" -v bm="$class_base_mb" -v bt="$class_base_minutes" \
    -v top="$class_top" -v threads="${shard_cpus:-1}" -v per_thread="${per_thread:-0}" '{
      l = 0; mem = $2 * (1 + per_thread * (threads - 1))
      while (l < top && (bm * 2 ^ l < mem * mf || bt * 60 * 2 ^ l < $3 * tf)) l++
      print l }' "$workdir/sizes.txt"
}

# recorded_level N: the level shard N last ran in, -1 if none.
recorded_level() {
  local level=-1
  [ -f "$workdir/classes/$1" ] && read -r level _ <"$workdir/classes/$1"
  [[ $level =~ ^[0-9]+$ ]] || level=-1
  echo "$level"
}

# set_level N L: line 1 of classes/N, keeping its notes.
set_level() {
  local file="$workdir/classes/$1" tmp="$workdir/classes/.$1.$$"
  {
    echo "$2 $(class_text "$2")"
    if [ -f "$file" ]; then tail -n +2 "$file"; fi
  } >"$tmp" && mv -f "$tmp" "$file"
}

# per_class_choice MEMORY_MB ENTRY...: of the entries MIN_MB=NAME, the NAME
# with the largest MIN_MB not above MEMORY_MB; nothing when none applies.
per_class_choice() {
  local mem=$1 best=-1 name="" entry
  shift
  for entry in "$@"; do
    if [ "${entry%%=*}" -le "$mem" ] && [ "${entry%%=*}" -gt "$best" ]; then
      best=${entry%%=*} name=${entry#*=}
    fi
  done
  echo "$name"
}

# parse_class_choice OPTION VALUE: "[MEM=]NAME" as MIN_MB=NAME, MEM a size
# such as 64G or 500M (megabytes without a unit).
parse_class_choice() {
  local option=$1 value=$2 size unit
  if [[ $value =~ ^([0-9]+)([KkMmGgTt]?)=(.+)$ ]]; then
    size=${BASH_REMATCH[1]} unit=${BASH_REMATCH[2]} value=${BASH_REMATCH[3]}
    case $unit in
      K | k) size=$((size / 1024)) ;;
      G | g) size=$((size * 1024)) ;;
      T | t) size=$((size * 1024 * 1024)) ;;
    esac
  else
    size=0
  fi
  [[ $value =~ ^[A-Za-z0-9_.,-]+$ ]] || die "$option needs [MEM=]NAME: $2"
  echo "$size=$value"
}

# check_factor NAME VALUE: a positive decimal number.
check_factor() {
  { [[ $2 =~ ^[0-9]*\.?[0-9]+$ ]] && awk -v f="$2" 'BEGIN { exit !(f > 0 && f <= 1000) }'; } ||
    die "$1 needs a number above 0 and at most 1000: $2"
}

# 1 2 3 5 7 8 -> 1-3,5,7-8
array_ranges() {
  local out="" first="" last="" n
  for n in "$@"; do
    if [ -n "$last" ] && [ "$n" -eq $((last + 1)) ]; then
      last=$n
      continue
    fi
    [ -z "$first" ] || out+="${out:+,}$first$([ "$first" = "$last" ] || echo "-$last")"
    first=$n last=$n
  done
  [ -z "$first" ] || out+="${out:+,}$first$([ "$first" = "$last" ] || echo "-$last")"
  echo "$out"
}

# slurm_output NAME: the path of the job output file DIR/slurm/NAME (NAME
# with sbatch's patterns such as %A), as sbatch takes it: a % of the work
# directory's path doubled, so that it stays itself (check_slurm_path has
# refused a backslash, which would turn every pattern off).
slurm_output() {
  local dir="$workdir/slurm/"
  printf '%s%s' "${dir//%/%%}" "$1"
}

# check_slurm_path PATH: the work directory's path PATH can name the jobs'
# output files.
check_slurm_path() {
  [[ $1 != *\\* ]] || die "the work directory $1 has a backslash in its path, \
which sbatch's output file names cannot hold; use another --workdir"
}

submit() {
  local id
  id=$(sbatch --parsable "$@") || die "sbatch failed"
  id=${id%%;*}
  echo "$id" >>"$workdir/slurm/jobs" || die "cannot record job $id in $workdir/slurm/jobs"
  echo "$id"
}

# class_options L: the sbatch options of level L.
class_options() {
  local mem part acct
  mem=$(class_memory "$1")
  part=$(per_class_choice "$mem" ${partitions[@]+"${partitions[@]}"})
  acct=$(per_class_choice "$mem" ${accounts[@]+"${accounts[@]}"})
  echo "--mem=${mem}M --time=$(class_minutes "$1") --cpus-per-task=$shard_cpus${part:+ --partition=$part}${acct:+ --account=$acct}"
}

# submit_round R SHARD...: one job array per class for the shards (none: the
# verify job only), then the verify job of round R after all of them.
submit_round() {
  local round=$1 n level id deps="" options
  shift
  local -a levels
  mapfile -t levels < <(model_levels)
  local -A members=()
  : >"$workdir/slurm/round-$round" || die "cannot write $workdir/slurm/round-$round"
  for n in "$@"; do
    level=${levels[n - 1]}
    [ "$(recorded_level "$n")" -le "$level" ] || level=$(recorded_level "$n")
    set_level "$n" "$level" || die "cannot write $workdir/classes/$n"
    members[$level]+=" $n"
  done
  # The largest class first: the scheduler starts jobs of one priority in
  # the order they were submitted, and the largest shards take longest.
  for level in $(printf '%s\n' "${!members[@]}" | sort -rn); do
    read -r -a shards <<<"${members[$level]}"
    options=$(class_options "$level")
    # shellcheck disable=SC2086 # the class options are plain words
    id=$(submit --array="$(array_ranges "${shards[@]}")%$max_running" $options \
      --output="$(slurm_output 'shard-%A_%a.out')" ${sbatch_extra[@]+"${sbatch_extra[@]}"} \
      "$helpers/slurm-task" "$workdir" "$ostrel" "$retries") || exit 2
    for n in "${shards[@]}"; do echo "$n $level $id"; done >>"$workdir/slurm/round-$round"
    say "submitted job array $id ($options): ${#shards[@]} of $shard_count shards, at most $max_running at once"
    deps+=":$id"
  done
  local -a verify_options=(--output="$(slurm_output 'verify-%j.out')")
  [ -z "$deps" ] || verify_options+=(--dependency="afterany$deps")
  local part acct
  part=$(per_class_choice 0 ${partitions[@]+"${partitions[@]}"})
  acct=$(per_class_choice 0 ${accounts[@]+"${accounts[@]}"})
  [ -z "$part" ] || verify_options+=(--partition="$part")
  [ -z "$acct" ] || verify_options+=(--account="$acct")
  id=$(submit "${verify_options[@]}" ${sbatch_extra[@]+"${sbatch_extra[@]}"} \
    "$helpers/slurm-verify" "$workdir" "$round") || exit 2
  say "submitted verify job $id"
}

# kill_reason N ARRAY: why task N of ARRAY ended without an outcome: memory,
# time or other. The job accounting's state where there is one, else what
# slurmstepd wrote into the task's output (shard-sizes reads both).
kill_reason() {
  local state
  state=$(sacct -n -P -X -j "$2_$1" -o State 2>/dev/null | tail -n 1)
  "$sizes_program" --kill-reason "$state" "$workdir/slurm/shard-$2_$1.out" 2>/dev/null || echo other
}

# out_of_budget N: the last attempt of shard N ended with the solver's own
# error for a memory budget (the node's memory, or the job's control group
# limit where the cluster sets one) that cannot hold the block.
out_of_budget() {
  "$sizes_program" --out-of-memory "$workdir/logs/$1.log" 2>/dev/null
}

# move_up_killed R: the shards of round R that ran out of memory or time
# (killed by the cluster, or failed with the solver's memory error), each
# moved one level up (and noted in classes/N); prints them.
move_up_killed() {
  local n level array reason what
  [ -f "$workdir/slurm/round-$1" ] || return 0
  while read -r n level array; do
    case $(outcome "$n") in
      none) reason=$(kill_reason "$n" "$array") ;;
      failed) if out_of_budget "$n"; then reason=memory; else continue; fi ;;
      *) continue ;;
    esac
    case $reason in
      memory) what="out of memory" ;;
      time) what="out of time" ;;
      *) continue ;;
    esac
    if [ "$level" -ge "$class_top" ]; then
      echo "$what with $(class_text "$level"), the largest class (job $array, task $n)" >>"$workdir/classes/$n"
      echo "shard $n ran $what in the largest class" >&2
      continue
    fi
    echo "$what with $(class_text "$level") (job $array, task $n): rerun with $(class_text $((level + 1)))" \
      >>"$workdir/classes/$n"
    set_level "$n" $((level + 1))
    echo "shard $n ran $what with $(class_text "$level"); moved up to $(class_text $((level + 1)))" >&2
    echo "$n"
  done <"$workdir/slurm/round-$1"
}

# await_accounting [SECONDS]: waits, at most SECONDS (default 60), until the
# job accounting has recorded the end of the last task that ran each shard.
# The controller sends those records to the accounting database after the
# tasks end, and the verify job may start before they arrive: read then,
# the database gives no figures or those of a task still running. Returns
# at once where sacct cannot answer (no accounting).
await_accounting() {
  local limit=${1:-60} start=$SECONDS ids table="$workdir/.sacct-states.txt"
  ids=$(awk '{ print $3 }' "$workdir"/slurm/round-* 2>/dev/null | sort -u | paste -sd , -)
  [ -n "$ids" ] || return 0
  # Every shard's last task named, in a state that is final (shard-sizes
  # reads the states).
  while sacct -n -P -X -j "$ids" -o JobID,State >"$table" 2>/dev/null; do
    "$sizes_program" --accounting-complete "$workdir" <"$table" && break
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "the job accounting lacks the end of some tasks after $("$sizes_program" --duration "$limit")"
      break
    fi
    sleep 1
  done
  rm -f "$table"
}

# accounting_figures: figures/N of every shard from sacct, where the cluster
# keeps job accounting (the last task that ran each shard); nothing otherwise.
accounting_figures() {
  local ids table="$workdir/.sacct.txt"
  ids=$(awk '{ print $3 }' "$workdir"/slurm/round-* 2>/dev/null | sort -u | paste -sd , -)
  [ -n "$ids" ] || return 0
  if sacct -n -P -j "$ids" -o JobID,ElapsedRaw,TotalCPU,MaxRSS,NodeList >"$table" 2>/dev/null && [ -s "$table" ] &&
    "$sizes_program" --sacct-figures "$workdir" <"$table"; then
    echo "figures from the job accounting (sacct)"
  fi
  rm -f "$table"
}

# array_state: one line on the shards of the run: finished, running, to run.
array_state() {
  local finished=0 running ids i left
  for ((i = 1; i <= shard_count; i++)); do
    [ "$(outcome "$i")" = none ] || finished=$((finished + 1))
  done
  ids=$(paste -sd '|' "$workdir/slurm/jobs")
  running=$(squeue -h -o '%i %T' -j "${ids//|/,}" 2>/dev/null | awk -v ids="^($ids)_" '$1 ~ ids && $2 == "RUNNING"' | wc -l)
  left=$("$sizes_program" --time-left "$workdir" "$run_start" 2>/dev/null)
  echo "slurm: $finished of $shard_count shards finished, $running running ($("$sizes_program" --duration $(($(date +%s) - ${run_start%.*}))) since the submission${left:+, $left})"
}

# jobs_alive: some job of the run is still queued or running. One squeue
# call for all of them (it ignores the ids it no longer knows, and fails with
# "Invalid job id" when it knows none); when squeue cannot answer at all, the
# jobs count as alive, to be asked again later.
jobs_alive() {
  local ids out
  ids=$(paste -sd , "$workdir/slurm/jobs") || return 0
  if out=$(squeue -h -o %i -j "$ids" 2>&1); then
    [ -n "$out" ]
    return
  fi
  [[ $out != *"Invalid job id"* ]]
}
