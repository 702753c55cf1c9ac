# The run record of a proof: a small JSON file beside the certificate that
# names what produced it and how (the suite's version, the solver's edition,
# the git commit of the source tree, the compiler and its flags, the CPU and
# its cores, the command line, the start and end times), what the verifier
# said, and the SHA-256 of every file it judged. Sourced.
# shellcheck disable=SC2154 # the record_* settings are the sourcing script's

# json_string TEXT: TEXT as a JSON string (other control characters dropped).
json_string() {
  local s
  s=$(printf '%s' "$1" | LC_ALL=C tr -d '\000-\010\013\014\016-\037')
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\t'/\\t}
  s=${s//$'\r'/\\r}
  printf '"%s"' "$s"
}

# json_or_null TEXT: json_string TEXT, or null when TEXT is empty.
json_or_null() {
  if [ -n "$1" ]; then json_string "$1"; else printf 'null'; fi
}

# json_array WORD...: the words as a JSON array of strings.
json_array() {
  local first=1 word
  printf '['
  for word in "$@"; do
    [ $first -eq 1 ] || printf ','
    first=0
    json_string "$word"
  done
  printf ']'
}

# utc_now: the time in ISO 8601, UTC, to the second.
utc_now() { date -u +%Y-%m-%dT%H:%M:%SZ; }

# build_info BUILD_DIR KEY: a line "KEY=value" of BUILD_DIR/build-info, which
# CMake writes when it configures; empty when there is none.
build_info() {
  [ -f "$1/build-info" ] && sed -n "s/^$2=//p" "$1/build-info" | head -1
}

# write_run_record FILE: writes the record from these variables:
#   record_root (source tree), record_build (build directory), record_solver
#   (the solver program), record_started, record_ended, record_command (an
#   array: the command line), record_steps (an array: the commands run),
#   record_verdict (the verifier's verdict line), record_cross_verdict (the
#   cross-check's, empty when there was none), record_status (the exit
#   status), record_files (an array: the files judged).
write_run_record() {
  local file=$1 commit="" modified=null cpu sep="" f sum solver_version
  solver_version=$("$record_solver" --version 2>/dev/null) || solver_version=""
  if [ -e "$record_root/.git" ] && type -P git >/dev/null; then
    commit=$(git -C "$record_root" rev-parse HEAD 2>/dev/null) || commit=""
    if [ -n "$commit" ]; then
      if [ -n "$(git -C "$record_root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        modified=true
      else
        modified=false
      fi
    fi
  fi
  cpu=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -1)
  {
    printf '{\n  "kind": "finite-vanishing-run-record",\n'
    printf '  "suite_version": %s,\n' "$(json_or_null "$(fv_version)")"
    printf '  "solver_version": %s,\n' "$(json_or_null "$solver_version")"
    printf '  "edition": %s,\n' "$(json_or_null "$(sed -n 's/.*(edition \([^,]*\),.*/\1/p' <<<"$solver_version")")"
    printf '  "git_commit": %s,\n  "git_modified": %s,\n' "$(json_or_null "$commit")" "$modified"
    printf '  "compiler": %s,\n' "$(json_or_null "$(build_info "$record_build" compiler)")"
    printf '  "compiler_flags": %s,\n' "$(json_or_null "$(build_info "$record_build" flags)")"
    printf '  "build_type": %s,\n' "$(json_or_null "$(build_info "$record_build" build_type)")"
    printf '  "cpu": %s,\n  "cores": %s,\n' "$(json_or_null "$cpu")" "$(nproc)"
    printf '  "host": %s,\n' "$(json_or_null "$(uname -srm)")"
    printf '  "command_line": %s,\n' "$(json_array "${record_command[@]}")"
    printf '  "commands": %s,\n' "$(json_array "${record_steps[@]}")"
    printf '  "started": %s,\n  "ended": %s,\n' "$(json_string "$record_started")" "$(json_string "$record_ended")"
    printf '  "verdict": %s,\n' "$(json_or_null "$record_verdict")"
    printf '  "cross_check_verdict": %s,\n' "$(json_or_null "${record_cross_verdict-}")"
    printf '  "exit_status": %s,\n' "$record_status"
    printf '  "files": ['
    for f in "${record_files[@]}"; do
      sum=""
      [ -f "$f" ] && sum=$(sha256sum "$f" | cut -d' ' -f1)
      printf '%s\n    {"path": %s, "sha256": %s}' "$sep" "$(json_string "$f")" "$(json_or_null "$sum")"
      sep=,
    done
    printf '\n  ]\n}\n'
  } >"$file"
}
