# The project's version for the scripts' --version lines. It is set once, in
# the project() line of CMakeLists.txt: the installation puts a file "version"
# written by CMake beside this one, and the source tree's scripts read the
# project() line itself. Sourced.

fv_version_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

# The version number, e.g. 2.4.0; empty when it cannot be found.
fv_version() {
  if [ -f "$fv_version_dir/version" ]; then
    cat "$fv_version_dir/version"
  else
    sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$fv_version_dir/../CMakeLists.txt" 2>/dev/null | head -1
  fi
}

# print_version NAME: the --version line of the script NAME.
print_version() {
  echo "$1 $(fv_version)"
}
