# The account of a sharded run: the size of every shard, what each one cost,
# DIR/summary.json, the short table at the end and the --plot picture.
# Shared by prove-sharded and prove-sharded-slurm (and the Slurm verify job).
# Sourced after common.bash, not run.
# shellcheck disable=SC2154 # the run's state (workdir, shard_count, ...) is set by the commands, see common.bash
#
# Files of the work directory it reads:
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

# figure NAME LINE: the value of NAME=VALUE in a figures line, empty if none.
figure() {
  local word
  for word in $2; do
    case $word in "$1"=*) echo "${word#*=}"; return 0 ;; esac
  done
}

# account_rows: one tab-separated row per shard: seq pair m t orbit epsilon
# outcome columns wall cpu rss_kb host attempts class notes source ("-" for a
# value not known; source: where the figures come from, shard or sacct). Shell builtins only, as it reads a few files for every shard.
account_rows() {
  local i j line word fig columns class notes pair item source
  local -a lines sizes words note_lines
  local -A opt fields
  mapfile -t lines <"$workdir/shards.txt"
  mapfile -t sizes <"$workdir/sizes.txt"
  for ((i = 1; i <= shard_count; i++)); do
    line=${lines[i - 1]}
    read -r -a words <<<"$line"
    opt=([--orbit]=all [--epsilon]=0 [--m]=- [--t]=-)
    pair=-
    for ((j = 1; j + 1 < ${#words[@]}; j++)); do
      case ${words[j]} in
        --degrees) pair="${words[j + 1]}_${words[j + 2]}" ;;
        --m | --t | --orbit | --epsilon) opt[${words[j]}]=${words[j + 1]} ;;
      esac
    done
    columns=-
    [ -z "${sizes[i - 1]:-}" ] || read -r columns _ <<<"${sizes[i - 1]}"
    word=none fig="" source=-
    if [ -f "$workdir/results/$i" ]; then
      { read -r word _; read -r fig; } <"$workdir/results/$i"
      [ -z "$fig" ] || source=shard
    fi
    if [ -f "$workdir/figures/$i" ]; then read -r fig <"$workdir/figures/$i" && source=sacct; fi
    fields=()
    for item in $fig; do
      [[ $item == *=?* ]] && fields[${item%%=*}]=${item#*=}
    done
    class=- notes=-
    if [ -f "$workdir/classes/$i" ]; then
      { read -r _ class; mapfile -t note_lines; } <"$workdir/classes/$i"
      if [ ${#note_lines[@]} -gt 0 ]; then
        notes=${note_lines[0]}
        for ((j = 1; j < ${#note_lines[@]}; j++)); do notes+=";${note_lines[j]}"; done
      fi
    fi
    printf '%s\t' "$i" "$pair" "${opt[--m]}" "${opt[--t]}" "${opt[--orbit]}" "${opt[--epsilon]}" \
      "${word:-none}" "${columns:--}" "${fields[wall]:--}" "${fields[cpu]:--}" "${fields[rss_kb]:--}" \
      "${fields[host]:--}" "${fields[attempts]:--}" "${class:--}"
    printf '%s\t%s\n' "$notes" "$source"
  done
}

# account_run COMMAND START PLOT: writes DIR/summary.json, prints the table,
# and draws PLOT (a PNG) when it is not empty. START is the run's start in
# seconds since 1970 ($EPOCHREALTIME), for its wall time.
account_run() {
  local command=$1 start=$2 plot=$3 rows="$workdir/.account.tsv" now=$EPOCHREALTIME model
  account_rows >"$rows" || return 2
  model=$("$sizes_program" --model 2>/dev/null | paste -sd ' ' -)
  # Paths reach awk through the environment: -v would read their backslashes
  # as escapes.
  ACCOUNT_DIR=$workdir ACCOUNT_JSON=$workdir/.summary.json.new awk -F'\t' -v command="$command" \
    -v wall="$(awk -v a="$start" -v b="$now" 'BEGIN { print b - a }')" -v model="$model" "$account_awk" "$rows" ||
    return 2
  mv -f "$workdir/.summary.json.new" "$workdir/summary.json"
  if [ -n "$plot" ]; then
    plot_run "$rows" "$plot" "$model" || echo "$(basename "$0"): no plot drawn" >&2
  fi
  rm -f "$rows"
}

# The awk program of account_run: DIR/summary.json and the table from the
# rows of account_rows ("-" for a figure not known).
# shellcheck disable=SC2016 # awk's fields, not the shell's
account_awk='
BEGIN { dir = ENVIRON["ACCOUNT_DIR"]; json = ENVIRON["ACCOUNT_JSON"] }
function num(v) { return v == "-" ? "null" : v + 0 }
function str(v) { gsub(/\\/, "&&", v); gsub(/"/, "\\\"", v); return "\"" v "\"" }
function opt(v) { return v == "-" ? "null" : str(v) }
function mb(kb) { return kb == "-" ? "-" : sprintf("%.1f", kb / 1024) }
function duration(s,  h, m) {
  if (s < 60) return sprintf("%.1f s", s)
  h = int(s / 3600); m = int((s - 3600 * h) / 60)
  return h > 0 ? sprintf("%d h %02d min", h, m) : sprintf("%d min %02d s", m, s - 60 * m)
}
{
  n++
  row = sprintf("    {\"shard\": %d, \"pair\": %s, \"m\": %d, \"t\": %d, \"orbit\": %s, \"epsilon\": %d, ", \
    $1, str($2), $3, $4, str($5), $6)
  row = row sprintf("\"outcome\": %s, \"columns\": %s, \"wall_seconds\": %s, \"cpu_seconds\": %s, ", \
    str($7), num($8), num($9), num($10))
  row = row sprintf("\"peak_memory_mb\": %s, \"host\": %s, \"attempts\": %s, \"class\": %s, \"retries\": %s, \"figures_from\": %s}", \
    $11 == "-" ? "null" : mb($11), opt($12), num($13), opt($14), opt($15), opt($16))
  rows = rows (n > 1 ? ",\n" : "") row
  if ($7 == "proved") proved++; else if ($7 == "not-proved") not_proved++; else failed++
  if ($10 != "-") cpu += $10
  if ($9 != "-") shard_wall += $9
  if ($8 != "-" && (largest == "" || $8 + 0 > largest_columns)) {
    largest = $1; largest_columns = $8 + 0; largest_wall = $9; largest_rss = $11
    largest_what = "m=" $3 " t=" $4 " orbit=" $5 " epsilon=" $6
  }
  if ($11 != "-" && $11 + 0 > peak) { peak = $11 + 0; peak_shard = $1 }
  if ($15 != "-") { k = split($15, parts, ";"); for (j = 1; j <= k; j++) retried = retried "  retried: shard " $1 ": " parts[j] "\n" }
}
END {
  k = split(model, w, " ")
  for (j = 1; j + 1 <= k; j += 2) constants = constants (j > 1 ? ", " : "") str(w[j]) ": " w[j + 1]
  printf "{\n  \"command\": %s,\n  \"work_directory\": %s,\n", str(command), str(dir) > json
  printf "  \"size_model\": {%s},\n", constants > json
  printf "  \"shards\": [\n%s\n  ],\n", rows > json
  printf "  \"totals\": {\"shards\": %d, \"proved\": %d, \"not_proved\": %d, \"failed\": %d, ", \
    n, proved, not_proved, failed > json
  printf "\"cpu_hours\": %.6f, \"shard_wall_hours\": %.6f, \"wall_seconds\": %.1f, ", cpu / 3600, shard_wall / 3600, wall > json
  printf "\"largest_shard\": %s, \"largest_columns\": %s, ", largest == "" ? "null" : largest, \
    largest == "" ? "null" : largest_columns > json
  printf "\"peak_memory_mb\": %s, \"peak_memory_shard\": %s}\n}\n", peak ? sprintf("%.1f", peak / 1024) : "null", \
    peak ? peak_shard : "null" > json
  close(json)
  print "account of the run (" dir "/summary.json):"
  printf "  shards         %d: %d proved, %d not proved, %d failed\n", n, proved, not_proved, failed
  printf "  CPU hours      %.4f (shards together %s of wall time)\n", cpu / 3600, duration(shard_wall)
  printf "  wall time      %s\n", duration(wall)
  if (largest != "")
    printf "  largest shard  %d (%s): %d columns, %s, %s MB\n", largest, largest_what, largest_columns, \
      largest_wall == "-" ? "time not known" : duration(largest_wall), mb(largest_rss)
  if (peak) printf "  peak memory    %.1f MB (shard %d)\n", peak / 1024, peak_shard
  else print "  peak memory    not measured (GNU time is not installed where the shards ran)"
  printf "%s", retried
}'

# gp_quote TEXT: TEXT as a gnuplot string in single quotes, which read no
# escapes; a single quote inside is doubled.
gp_quote() {
  printf "'%s'" "${1//\'/\'\'}"
}

# plot_run ROWS PNG MODEL: time and memory of each shard against its columns,
# one colour per case, with the size model's curves.
plot_run() {
  local rows=$1 png=$2 data="$workdir/.plot.dat" script="$workdir/.plot.gp"
  local -A model=()
  local name value
  while read -r name value; do model[$name]=$value; done < <("$sizes_program" --model)
  type -P gnuplot >/dev/null || { echo "$(basename "$0"): gnuplot is not installed (Debian package gnuplot-nox)" >&2; return 1; }
  # One data block per case (blocks separated by two blank lines), in shard order.
  awk -F'\t' '$8 != "-" && $9 != "-" {
      key = "(" $3 "," $4 ")"
      if (!(key in block)) { block[key] = ++n; name[n] = key }
      rows[block[key]] = rows[block[key]] $8 " " ($9 < 0.001 ? 0.001 : $9) " " ($11 == "-" ? "nan" : $11 / 1024) "\n"
    }
    END { for (i = 1; i <= n; i++) printf "\"%s\"\n%s\n\n", name[i], rows[i] }' "$rows" >"$data"
  local cases
  cases=$(grep -c '^"' "$data")
  [ "$cases" -gt 0 ] || { echo "$(basename "$0"): no measured shard to plot" >&2; return 1; }
  cat >"$script" <<GP
set terminal pngcairo size 1200,560 font ",10"
set output $(gp_quote "$png")
set multiplot layout 1,2 title $(gp_quote "$workdir: $shard_count shards; the size model against the shards as measured")
set logscale xy
set xlabel "columns of the block"
set xrange [1:*]
set key left top font ",8" maxrows 12
set grid
set format y "%g"
# One hue per case, spread over the palette's range.
set palette model HSV defined (0 0 0.9 0.8, 1 0.85 0.9 0.8)
unset colorbox
memory(c) = ${model[memory_base]} + ${model[memory_coeff]} * c**${model[memory_power]}
seconds(c) = ${model[time_coeff]} * c**${model[time_power]}
set ylabel "peak memory (MB)"
plot for [i=0:$((cases - 1))] $(gp_quote "$data") index i using 1:3 with points pt 7 ps 0.8 lc palette frac (i / ($cases - 0.99)) title columnheader(1), \\
  memory(x) with lines lw 2 lc "black" title "model"
set ylabel "wall time (s; under 1 ms shown as 1 ms)"
set yrange [0.001:*]
plot for [i=0:$((cases - 1))] $(gp_quote "$data") index i using 1:2 with points pt 7 ps 0.8 lc palette frac (i / ($cases - 0.99)) title columnheader(1), \\
  seconds(x) with lines lw 2 lc "black" title "model"
unset multiplot
GP
  gnuplot "$script" 2>"$workdir/.plot.err" || { cat "$workdir/.plot.err" >&2; return 1; }
  rm -f "$data" "$script" "$workdir/.plot.err"
  echo "plot: $png"
}
