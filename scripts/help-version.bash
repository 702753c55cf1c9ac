# --help and --version of the scripts. The version is set once, in the
# project() line of CMakeLists.txt: the installation puts a file "version"
# written by CMake beside this one, and the source tree's scripts read the
# project() line itself. A text that cannot be written (standard output full
# or closed) ends the script with an "ERROR:" line and status 2, as the
# programs do. Sourced.

fv_version_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

# The version number, e.g. 2.4.0; empty when it cannot be found.
fv_version() {
  if [ -f "$fv_version_dir/version" ]; then
    cat "$fv_version_dir/version"
  else
    sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$fv_version_dir/../CMakeLists.txt" 2>/dev/null | head -1
  fi
}

# print_text COMMAND...: runs COMMAND, which writes a text on standard output,
# and exits with status 0, or with 2 when the text could not be written.
print_text() {
  if ! "$@" 2>/dev/null; then
    echo "ERROR: cannot write standard output" >&2
    exit 2
  fi
  exit 0
}

# print_version NAME: the --version line of the script NAME, then exit.
print_version() {
  local version
  version=$(fv_version)
  print_text echo "$1 $version"
}
