# The account of a sharded run: the size of every shard, what each one cost,
# DIR/summary.json, the short table at the end and the --plot picture.
# Shared by prove-sharded and prove-sharded-slurm (and the Slurm verify job).
# Sourced after common.bash, not run. shard-sizes reads the files below and
# writes the account (tools/export/shard_account.hpp); the scripts only
# write them.
#
# The caller's settings it reads: workdir and shard_count (common.bash),
# sizes_program, ostrel, run_start and command_line (the commands, or the
# Slurm run's settings).
# shellcheck disable=SC2154 # those settings are the caller's
#
# Files of the work directory:
#   sizes.txt     line N: COLUMNS MEMORY_MB SECONDS of shard N (shard-sizes:
#                 exact columns, the size model's memory and time)
#   results/N     line 2: the figures run-shard measured (wall= cpu= rss_kb=
#                 host= attempts= start=)
#   figures/N     the same figures from the cluster's job accounting, which
#                 take precedence where present
#   classes/N     Slurm: the resource class shard N ran in last, and notes of
#                 the retries in a larger class

# write_sizes SHARD_SIZES: DIR/sizes.txt from the shard list, once per work
# directory (the list never changes in it).
write_sizes() {
  local tool=$1 tmp="$workdir/.sizes.txt.new"
  ! sizes_complete || return 0
  "$tool" <"$workdir/shards.txt" >"$tmp" || die "cannot size the shards: $tool"
  [ "$(wc -l <"$tmp")" -eq "$shard_count" ] || die "$tool sized $(wc -l <"$tmp") of $shard_count shards"
  mv -f "$tmp" "$workdir/sizes.txt"
}

# find_sizes_program HERE HELPERS OSTREL: the shard-sizes program beside the
# solver OSTREL (a build directory), among the helpers (an installed tree) or
# in the source tree's build/.
find_sizes_program() {
  local beside=${3%/*}
  program_in shard-sizes "$beside" "$2" "$1/../build" && return 0
  if [ -f "$beside/CMakeCache.txt" ]; then
    die "cannot find shard-sizes beside $3; build it: cmake --build $beside --target shard-sizes"
  fi
  die "cannot find shard-sizes beside $3 nor among the helpers in $2 (it is built and installed with the programs)"
}

# absolute_output FILE: FILE as an absolute path, its directory existing.
absolute_output() {
  local dir path_dir path_base
  split_path "$1"
  physical_dir dir "$path_dir" || die "no directory for $1"
  printf '%s\n' "$dir/$path_base"
}

# account_run COMMAND START PLOT [STATUS VERDICT-FILE]: writes
# DIR/summary.json, prints the table, and draws PLOT (a PNG) when it is not
# empty. START is the run's start in seconds since 1970 ($EPOCHREALTIME);
# STATUS and the last line of VERDICT-FILE are the run's verdict. The files
# of the work directory are read by shard-sizes --account alone.
account_run() {
  local command=$1 start=$2 plot=$3 status
  local -a verdict=()
  [ $# -lt 5 ] || verdict=("$4" "$5")
  rm -f "$workdir/.plot.gp"
  # Status 1: the account is written, but no shard was measured to plot.
  "$sizes_program" --account "$workdir" "$command" "$start" ${verdict[@]+"${verdict[@]}"} ${plot:+"$plot"}
  status=$?
  [ "$status" -le 1 ] || return 2
  [ -z "$plot" ] || { [ "$status" -eq 0 ] && plot_run "$plot"; } || echo "$(basename "$0"): no plot drawn" >&2
}

# plot_run PNG: draws the plot whose data and gnuplot script shard-sizes
# --account wrote into the work directory.
plot_run() {
  local png=$1 data="$workdir/.plot.dat" script="$workdir/.plot.gp"
  [ -f "$script" ] || return 1
  type -P gnuplot >/dev/null || { echo "$(basename "$0"): gnuplot is not installed (Debian package gnuplot-nox)" >&2; return 1; }
  gnuplot "$script" 2>"$workdir/.plot.err" || { cat "$workdir/.plot.err" >&2; return 1; }
  rm -f "$data" "$script" "$workdir/.plot.err"
  echo "plot: $png"
}

# write_run_record VERDICT-FILE STATUS: DIR/shards/run_record.json, beside
# the certificates: the build, this machine, the command ($command_line),
# its start ($run_start) and end, the verdict (STATUS and the last line of
# VERDICT-FILE) and the SHA-256 of every certificate and report in shards/.
write_run_record() {
  local version
  version=$("$ostrel" --version 2>/dev/null | head -n 1)
  "$sizes_program" --run-record "$workdir/shards/run_record.json" "$run_start" "$2" "$1" "$version" \
    "$workdir/shards" -- "${command_line[@]}" || echo "$(basename "$0"): no run record written" >&2
}
