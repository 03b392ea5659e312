#!/bin/sh
# The DOS platform's checks in DOSBox:
#   plattest_case.sh BUILD_DIR [NATIVE_BIN_DIR [FRAMES|show]]
# Runs PLATTEST.EXE with ULTRASND set and the show's module beside it; passes
# when every check passes and, given the native build's folder, when the
# deterministic mode's sound (every frame's sound hash and the whole sound's)
# equals `demo --headless --hashes --frames N`'s: N = FRAMES (600 by
# default), or with "show" as many as the whole show has. Prints PASS or FAIL
# with the reasons and the output.
set -u
[ $# -ge 1 ] || { echo "usage: plattest_case.sh BUILD_DIR [NATIVE_BIN_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
native=${2:-}
frames=${3:-600}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work="$build/dosbox-plattest-$frames"
rm -rf "$work"
mkdir -p "$work"
cp "$build/PLATTEST.EXE" "$work/"
cp "$root/data/minds.xm" "$work/MINDS.XM"
if [ "$frames" = show ]; then
  [ -n "$native" ] || { echo "plattest_case.sh: 'show' needs the native build's folder" >&2; exit 2; }
  "$native/demo" --headless --hashes "$work/native.txt" > /dev/null || { echo "FAIL platform: the native run failed"; exit 1; }
  frames=$(grep -c -v '^sound' "$work/native.txt")
fi

start=$(date +%s)
DOSBOX_TIMEOUT=${DOSBOX_TIMEOUT:-3600} "$here/run.sh" "$here/show.conf" "$work" "SET ULTRASND=240,5,5,11,11" \
  "PLATTEST $frames > OUT.TXT"
status=$?
echo "DOSBox ran PLATTEST with $frames frames of music in $(( $(date +%s) - start )) s"
status=$?

fail=""
note() { fail="$fail
  $1"; }
[ $status -eq 124 ] && note "DOSBox did not finish within the guard time"
tr -d '\r' < "$work/OUT.TXT" 2>/dev/null | grep -q "PLATTEST: all checks passed" || note "a check failed or PLATTEST did not finish"
if [ -n "$native" ] && [ -s "$work/SOUND.TXT" ]; then
  frames=$(grep -c -v '^sound' "$work/SOUND.TXT")
  "$native/demo" --headless --hashes "$work/native.txt" --frames "$frames" > /dev/null || note "the native run failed"
  # Frame number, sound frames and sound hash of every line; the closing
  # line whole. The pictures differ: PLATTEST shows none.
  cut -d' ' -f1,3,4 "$work/native.txt" > "$work/native-sound.txt"
  cut -d' ' -f1,3,4 "$work/SOUND.TXT" > "$work/dos-sound.txt"
  cmp -s "$work/native-sound.txt" "$work/dos-sound.txt" ||
    note "the deterministic mode's sound differs from the native run's (first: $(diff "$work/native-sound.txt" "$work/dos-sound.txt" | sed -n 2p))"
elif [ -n "$native" ]; then
  note "no SOUND.TXT"
fi

if [ -z "$fail" ]; then
  echo "PASS platform${native:+ (and $(grep -c -v '^sound' "$work/SOUND.TXT") frames of sound as the native run's)}"
  exit 0
fi
echo "FAIL platform:$fail"
echo "--- console output ($work/OUT.TXT):"
tr -d '\r' < "$work/OUT.TXT" 2>/dev/null
exit 1
