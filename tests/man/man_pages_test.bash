#!/usr/bin/env bash
# The manual pages against the programs: every program that the installation
# puts into bin/ has a page, every option that its usage text names is an
# item of its page's option list and vice versa, and every page of the source
# tree formats without warnings and reads with man -l.
# Usage: man_pages_test.bash SOURCE_DIR PROGRAM_DIR BUILD_DIR
set -uo pipefail
# shellcheck source=../sharding/test-lib.bash
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 build=$3
man=$src/man
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.out" 2>&1
expect_status 0 "$?" "cmake --install"

# Options named by a usage text on standard input: on its "Usage:" line and on
# the lines indented like option entries (not the deeper continuation lines),
# in the part before the gap that starts the description.
usage_options() {
  local line head
  while IFS= read -r line; do
    if [[ $line == Usage:* ]]; then
      head=${line#Usage:}
    elif [[ $line =~ ^\ {1,7}[^\ ] ]]; then
      head=${line#"${line%%[! ]*}"}
      head=${head%%  *}
    else
      continue
    fi
    grep -oE '(^|[][ (|])--?[a-z][a-z0-9-]*' <<<"$head" | sed 's/^[][ (|]//'
  done | sort -u
}

# Options that a page lists as items: the first word of each .TP/.TQ tag line
# that starts with a dash.
page_options() {
  local page=$1
  awk '/^\.T[PQ]/ { getline tag; print tag }' "$page" |
    sed -e 's/\\-/-/g' -e 's/^\.[A-Z]* *//' -e 's/^"//' -e 's/[ "].*//' |
    grep -E '^--?[a-z]' | sort -u
}

# compare NAME PAGE: usage text on standard input against the page's items.
compare() {
  local name=$1 page=$2 from_usage from_page
  from_usage=$(usage_options)
  from_page=$(page_options "$page")
  checks=$((checks + 1))
  if [ -z "$from_usage" ] && [ "$name" != tessant ]; then
    fail_check "$name: no option found in its usage text"
  elif [ "$from_usage" != "$from_page" ]; then
    fail_check "$name: usage text and $(basename "$page") differ (< usage, > page):"
    diff <(echo "$from_usage") <(echo "$from_page") | grep '^[<>]' >&2
  fi
}

# Every installed program against its page, the usage text from --help
# (standard error too: the verifier's usage text used to go there).
installed=$(cd "$prefix/bin" && echo *)
for prog in ostrel ostrel-2.3-naming ostrel-2.0 pellior tessant ostrel-export prove-sharded prove-sharded-slurm; do
  expect_equal 1 "$(grep -cx -- "$prog" <<<"${installed// /$'\n'}")" "$prog installed"
done
for prog in $installed; do
  checks=$((checks + 1))
  if [ ! -f "$man/$prog.1" ]; then
    fail_check "no manual page for $prog"
    continue
  fi
  # (Not in a pipeline: compare counts its failures in this shell.)
  if [ "$prog" = tessant ]; then
    # tessant takes no options, and its page lists none.
    compare tessant "$man/tessant.1" </dev/null
  else
    compare "$prog" "$man/$prog.1" < <(PATH=/usr/bin:/bin "$prefix/bin/$prog" --help 2>&1)
  fi
done

# The option extraction itself, on a known text.
expect_equal "--all --m --prime --t" "$(printf 'Usage: x --all\n  x --m M --t T  one case\n  --prime P  the (--zzz) prime\n                        with --nope\nNot --this\n' |
  usage_options | xargs)" "options of a sample usage text"

# Every page is a page of its own (no ".so" request, which man -l cannot
# follow from the source tree) with the sections a reader looks for, and
# formats without a warning; its footer carries the version.
for page in "$man"/*.1; do
  name=$(basename "$page")
  expect_equal "" "$(grep -m1 '^\.so' "$page")" "$name: no .so request"
  # The footer names the suite's version, as --version and CITATION.cff do.
  expect_equal "\"finite vanishing $(cat "$build/version")\"" \
    "$(sed -n '1s/^\.TH [^ ]* 1 "[^"]*" \("[^"]*"\).*/\1/p' "$page")" "$name: version in the footer"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    expect_in "$page" ".SH $section"
  done
  if type -P groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    expect_equal "" "$warnings" "groff warnings of $name"
  fi
  if type -P man >/dev/null; then
    (cd "$scratch" && MANPAGER="cat" man -l "$page" >"$scratch/page.txt" 2>&1)
    expect_status 0 "$?" "man -l $name"
    expect_in "$scratch/page.txt" "NAME"
  fi
done
type -P groff >/dev/null || echo "groff not installed: the pages were not formatted"

finish_tests
