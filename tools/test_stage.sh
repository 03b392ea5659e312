#!/bin/sh
# One stage of `make test`: one line with the stage's name and its result.
# Everything the stage prints goes to LOG_DIR/<name>.log; only when it fails
# is the log shown (its last MAX_LINES lines), and the stage's exit status is
# passed on, so that make, and CI after it, stop there.
#
# usage: test_stage.sh LOG_DIR NAME COMMAND [ARGUMENT...]
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 LOG_DIR NAME COMMAND [ARGUMENT...]" >&2
  exit 2
fi
dir=$1
name=$2
shift 2
MAX_LINES=${MAX_LINES:-2000}
mkdir -p "$dir" || exit 1
log="$dir/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_').log"

printf '%-40s ' "$name"
start=$(date +%s)
"$@" > "$log" 2>&1
status=$?
took=$(( $(date +%s) - start ))
if [ "$took" -ge 60 ]; then took="$((took / 60)) min $((took % 60)) s"; else took="$took s"; fi

# What the stage did, from its own lines: the tests CTest ran, the runs the
# fuzzers made.
summary=""
tests=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' "$log" |
        awk '{ total += $1; failed += $2 } END { if (NR) printf "%d tests, %d failed", total, failed }')
[ -n "$tests" ] && summary="$tests"
runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" |
       awk '{ total += $1 } END { if (NR) printf "%d fuzz runs in %d targets", total, NR }')
[ -n "$runs" ] && summary="$runs"
skipped=$(grep -c '\*\*\*Skipped' "$log")
[ "$skipped" -gt 0 ] && summary="$summary, $skipped skipped"

if [ "$status" -eq 0 ]; then
  echo "ok    (${summary:+$summary; }$took)"
  exit 0
fi
echo "FAILED (exit status $status after $took${summary:+; $summary})"
lines=$(wc -l < "$log")
if [ "$lines" -gt "$MAX_LINES" ]; then
  echo "---- the last $MAX_LINES of the $lines lines of $log:"
  tail -n "$MAX_LINES" "$log"
else
  echo "---- $log:"
  cat "$log"
fi
echo "---- end of $log"
exit "$status"
