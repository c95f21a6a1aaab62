#!/usr/bin/env bash
# The manual pages render with man -l without a warning, and korvanto-batch(1) says what
# korvanto-batch --help says: the same synopsis, options, formats and exit statuses.
#   man_pages.sh KORVANTO_BATCH MAN_DIR
set -euo pipefail
tool="$1"
mandir="$2"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

render() {  # render PAGE: the page as man shows it, wide and without overstrikes
  MANWIDTH=200 man --warnings -E UTF-8 -l "$1" 2>"$tmp/warnings" | col -b
  if [ -s "$tmp/warnings" ]; then
    fail "$(basename "$1") renders with warnings:"
    cat "$tmp/warnings" >&2
  fi
}
section() {  # section NAME: the lines of that section of the page on stdin
  sed -n "/^$1\$/,/^[A-Z]/p" | sed '1d;$d'
}
same() {  # same WHAT FILE1 FILE2
  if ! diff -u --label "korvanto-batch --help" --label "korvanto-batch(1)" "$2" "$3" >&2; then
    fail "$1 differ"
  fi
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

for page in korvanto.1.gz korvanto-batch.1.gz; do
  render "$mandir/$page" >"$tmp/$page.txt"
  name="${page%.1.gz}"
  grep -q "^NAME" "$tmp/$page.txt" || fail "$page has no NAME section"
  section NAME <"$tmp/$page.txt" | grep -q "^ *$name - " || fail "$page does not name $name"
  section SYNOPSIS <"$tmp/$page.txt" | grep -q "^ *$name\b" || fail "$page has no synopsis for $name"
done

"$tool" --help >"$tmp/help.txt"
page="$tmp/korvanto-batch.1.gz.txt"

# Options with their values: "-f, --format FORMAT", "--soundfont FILE".
grep -oE '^ +(-[a-zA-Z0-9], )?--[a-z0-9-]+( [A-Z]+)?' "$tmp/help.txt" | sed 's/^ *//' | sort >"$tmp/help-options"
section OPTIONS <"$page" | grep -E '^ {7}-' | sed 's/^ *//; s/ *$//' | sort >"$tmp/man-options"
[ -s "$tmp/help-options" ] || fail "no options found in --help"
same "the options" "$tmp/help-options" "$tmp/man-options"

# The synopsis: the help's usage (its indented continuation lines joined) with FORMAT for the
# list of formats, and the page's (which man may wrap as well).
awk '/^Usage: /{sub(/^Usage: /, ""); u=$0; next} u!="" && /^ +[^ -]/{sub(/^ +/, " "); u=u $0; next} u!=""{print u; exit}' \
  "$tmp/help.txt" | sed -E 's/-f [a-z0-9|]+/-f FORMAT/' >"$tmp/help-usage"
section SYNOPSIS <"$page" | awk '/ -f /{u=$0; next} u!="" && /^ +[^ ]/ && !/korvanto-batch/{u=u " " $0; next} u!=""{print u; u=""}' \
  | sed -E 's/^ *//; s/ +/ /g; s/ *$//' >"$tmp/man-usage"
same "the synopses" "$tmp/help-usage" "$tmp/man-usage"

# The formats -f takes.
grep -E -- '^ +-f, --format' "$tmp/help.txt" | sed 's/.*format: //' | tr -c 'a-z0-9\n' ' ' | tr ' ' '\n' \
  | grep -vE '^(or|)$' | sort >"$tmp/help-formats"
section OPTIONS <"$page" | grep -A1 -E '^ {7}-f, --format' | tail -1 | sed 's/.*format: //; s/\. .*//' \
  | tr -c 'a-z0-9\n' ' ' | tr ' ' '\n' | grep -vE '^(or|)$' | sort >"$tmp/man-formats"
[ "$(wc -l <"$tmp/help-formats")" -ge 8 ] || fail "fewer than eight formats in --help: $(cat "$tmp/help-formats")"
same "the formats" "$tmp/help-formats" "$tmp/man-formats"

# Exit statuses: every number the help's paragraph names, and the page's EXIT STATUS section.
sed -n '/Exit status/,$p' "$tmp/help.txt" | grep -oE '\b[0-9]{1,3}\b' | sort -un >"$tmp/help-status"
section 'EXIT STATUS' <"$page" | grep -oE '\b[0-9]{1,3}\b' | sort -un >"$tmp/man-status"
same "the exit statuses" "$tmp/help-status" "$tmp/man-status"

[ "$failed" = 0 ] && echo "manual pages render and agree with --help ($(wc -l <"$tmp/help-options") options)"
exit "$failed"
