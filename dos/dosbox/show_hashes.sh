#!/bin/sh
# The DOS program's deterministic run in DOSBox against the native headless
# run, frame by frame:  show_hashes.sh BUILD_DIR NATIVE_BIN_DIR FRAMES
#   FRAMES  the first FRAMES frames of the show (0: the whole show)
# Runs KESTRIN.EXE /HASHES in DOSBox (headless), `demo --headless --hashes`
# for as many frames, and compares the two with hashes_compare, which prints
# the identical pictures and sound part by part. Prints the DOSBox run time.
# Exit status 0 when every frame's picture and sound and the whole sound
# are identical.
set -u
[ $# -eq 3 ] || { echo "usage: show_hashes.sh BUILD_DIR NATIVE_BIN_DIR FRAMES" >&2; exit 2; }
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
frames=$3
here=$(cd "$(dirname "$0")" && pwd)
work="$build/dosbox-show-$frames"
rm -rf "$work"
mkdir -p "$work"
cp "$build/KESTRIN.EXE" "$work/"

limit=""
native_limit=""
if [ "$frames" -gt 0 ]; then
  limit=" /FRAMES $frames"
  native_limit="--frames $frames"
fi

start=$(date +%s)
# The guard only stops a hang: two hours, or DOSBOX_TIMEOUT if set.
DOSBOX_TIMEOUT=${DOSBOX_TIMEOUT:-7200} "$here/run.sh" "$here/show.conf" "$work" \
  "KESTRIN.EXE /HASHES HASHES.TXT$limit > OUT.TXT"
status=$?
seconds=$(( $(date +%s) - start ))
if [ "$frames" -gt 0 ]; then what="the show's first $frames frames"; else what="the whole show"; fi
echo "DOSBox ran $what in $seconds s"
if [ $status -eq 124 ]; then
  echo "FAIL: DOSBox did not finish within the guard time"
  exit 1
fi

# shellcheck disable=SC2086
"$native/demo" --headless --hashes "$work/native.txt" $native_limit > "$work/native-console.txt" || {
  echo "FAIL: the native run failed"
  exit 1
}
if [ ! -s "$work/HASHES.TXT" ]; then
  echo "FAIL: the DOS program wrote no hashes; its console:"
  tr -d '\r' < "$work/OUT.TXT" 2>/dev/null
  exit 1
fi
"$native/hashes_compare" "$work/native.txt" "$work/HASHES.TXT"
result=$?
[ $result -eq 0 ] && echo "PASS: every frame and the sound identical" || echo "FAIL: the runs differ (see above)"
exit $result
