#!/usr/bin/env bash
# The manual pages against the programs: every option that a program's usage
# text names is an item of its page's option list and vice versa, every
# program has a page, and the pages format without warnings.
# Usage: man_pages_test.bash SOURCE_DIR PROGRAM_DIR
source "$(dirname "$0")/../sharding/test-lib.bash"
src=$1 bin=$2
man=$src/man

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
# that starts with a dash. A page that is only ".so" uses the page it names.
page_options() {
  local page=$1 first
  read -r first <"$page"
  [[ $first == .so\ * ]] && page=$man/${first#.so man1/}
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

# (Not in a pipeline: compare counts its failures in this shell.)
compare ostrel "$man/ostrel.1" < <("$bin/ostrel" --help)
compare ostrel-2.3-naming "$man/ostrel-2.3-naming.1" < <("$bin/ostrel-2.3-naming" --help)
compare ostrel-2.0 "$man/ostrel-2.0.1" < <("$bin/ostrel-2.0" --help)
compare pellior "$man/pellior.1" < <("$bin/pellior" 2>&1)
compare prove-sharded "$man/prove-sharded.1" < <("$src/scripts/prove-sharded" --help)
compare prove-sharded-slurm "$man/prove-sharded-slurm.1" < <("$src/scripts/prove-sharded-slurm" --help)
# tessant takes no options, and its page lists none.
compare tessant "$man/tessant.1" </dev/null

# The option extraction itself, on a known text.
expect_equal "--all --m --prime --t" "$(printf 'Usage: x --all\n  x --m M --t T  one case\n  --prime P  the (--zzz) prime\n                        with --nope\nNot --this\n' |
  usage_options | xargs)" "options of a sample usage text"

# One page per installed program, each with the sections a reader looks for.
for prog in ostrel ostrel-2.3-naming ostrel-2.0 pellior tessant prove-sharded prove-sharded-slurm; do
  checks=$((checks + 1))
  [ -f "$man/$prog.1" ] || fail_check "no manual page for $prog"
done
for page in ostrel pellior tessant prove-sharded prove-sharded-slurm; do
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    expect_in "$man/$page.1" ".SH $section"
  done
done

if type -P groff >/dev/null; then
  for page in "$man"/*.1; do
    [[ $(head -1 "$page") == .so\ * ]] && continue
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    expect_equal "" "$warnings" "groff warnings of $(basename "$page")"
  done
else
  echo "groff not installed: the pages were not formatted"
fi

finish_tests
