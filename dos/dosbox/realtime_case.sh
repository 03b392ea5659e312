#!/bin/sh
# The show in real time in DOSBox (headless), with DOSBox's sound card,
# adapter and timer, in the configuration `make dos-run` uses:
#   realtime_case.sh BUILD_DIR NATIVE_BIN_DIR CASE
#   part1       part 1 and the first frame of part 2 (KESTRIN /PARTS 1)
#   show        the whole show
#   noultrasnd  no ULTRASND, then one with an interrupt the card cannot use:
#               the message, the closing line, a clean exit, twice
# Every case: the 16 hardware vectors and both controller masks after the
# run equal those before it (VECSNAP), DOS takes the next command, the
# closing line is printed. part1 and show also check, against the native
# build (NATIVE_BIN_DIR: its demo, onsets_compare, runlog_check and
# shots_compare):
#  - the frame counts after the closing line;
#  - the run's log: every part and every sync value in the timeline's order;
#  - the sound DOSBox played (SDL's disk audio driver, raw 16-bit stereo at
#    the mixer's 44,100 Hz) against `demo --headless --wav`: the same onsets
#    within 30 ms once the starts are aligned (85 % of each side's onsets:
#    DOSBox's card is another implementation, whose volume curve makes some
#    fades audible a row sooner or later, and it adds a few clicks of its
#    own) and, for the whole show, the same length within 1 s;
#  - the first frame of each part against the native run's first frame of
#    the same part (PSNR, printed only: a real-time frame comes as late as
#    the machine allows, so its picture may have moved on).
# Frame rates depend on the machine's load and are printed, never checked.
# Prints PASS or FAIL with the reasons and the output.
set -u
[ $# -eq 3 ] || { echo "usage: realtime_case.sh BUILD_DIR NATIVE_BIN_DIR part1|show|noultrasnd" >&2; exit 2; }
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
case=$3
here=$(cd "$(dirname "$0")" && pwd)
work="$build/dosbox-realtime-$case"
rm -rf "$work"
mkdir -p "$work"
cp "$build/KESTRIN.EXE" "$build/VECSNAP.COM" "$work/"
# The shipped configuration without its start commands; for the capture, a
# mixer that makes exactly 44,100 frames a second of DOSBox's own time
# (prebuffer 0: with a prebuffer it speeds up when its reader is ahead) in
# large blocks (4,096 frames: 186 ms of slack before it squeezes what its
# reader left too long), read by the disk driver faster than DOSBox makes it
# (a block every 40 ms of 93): where DOSBox had nothing ready, SDL writes a
# block of exact zeros, which the comparison leaves out. What remains is
# DOSBox's sound on its own clock, however the machine's load slowed it.
sed '/^\[autoexec\]/,$d' "$here/kestrin.conf" | sed 's/^prebuffer=.*/prebuffer=0/; s/^blocksize=.*/blocksize=4096/' \
  > "$work/kestrin-test.conf"

fail=""
note() { fail="$fail
  $1"; }
has() { tr -d '\r' < "$work/$1" 2>/dev/null | grep -qF -- "$2"; }

case $case in
  part1) run="KESTRIN /PARTS 1 /LOG RUN.LOG /SHOTS > OUT.TXT" ;;
  show) run="KESTRIN /LOG RUN.LOG /SHOTS > OUT.TXT" ;;
  noultrasnd) run="" ;;
  *) echo "realtime_case.sh: unknown case $case" >&2; exit 2 ;;
esac

start=$(date +%s)
if [ "$case" = noultrasnd ]; then
  "$here/run.sh" "$work/kestrin-test.conf" "$work" \
    "VECSNAP S > BEFORE.TXT" \
    "SET ULTRASND=" \
    "KESTRIN > NONE.TXT" \
    "SET ULTRASND=240,3,3,9,9" \
    "KESTRIN > BADIRQ.TXT" \
    "VECSNAP C > AFTER.TXT" \
    "echo back at the prompt > DONE.TXT"
  status=$?
else
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/capture.raw" SDL_DISKAUDIODELAY=40 \
  DOSBOX_TIMEOUT=${DOSBOX_TIMEOUT:-3600} "$here/run.sh" "$work/kestrin-test.conf" "$work" \
    "VECSNAP S > BEFORE.TXT" "$run" "VECSNAP C > AFTER.TXT" "echo back at the prompt > DONE.TXT"
  status=$?
fi
echo "DOSBox ran the $case case in $(( $(date +%s) - start )) s (load average: $(cut -d' ' -f1-3 /proc/loadavg))"

[ $status -eq 124 ] && note "DOSBox did not finish within the guard time"
has DONE.TXT "back at the prompt" || note "DOS did not take the next command"
has AFTER.TXT "vectors and masks unchanged" || note "vectors or masks differ after the run"
closing="Thank you for watching another ZOT production (party ver.)."

if [ "$case" = noultrasnd ]; then
  for out in NONE.TXT BADIRQ.TXT; do
    has $out "Correct ULTRASND variable not found." || note "$out: no 'Correct ULTRASND variable not found.'"
    has $out "$closing" || note "$out: no closing line"
    has $out "Found GUS" && note "$out: the card was touched"
  done
else
  has OUT.TXT "Found ULTRASND variable. Port 240h, interrupt 5" || note "ULTRASND not found"
  has OUT.TXT "Found GUS with 1024 K RAM onboard" || note "the card's memory not found"
  has OUT.TXT "$closing" || note "no closing line"
  # The counts follow the closing line.
  counts=$(tr -d '\r' < "$work/OUT.TXT" 2>/dev/null | sed -n "/$closing/,\$p" | grep '^Frames shown: ')
  [ -n "$counts" ] || note "no frame counts after the closing line"
  echo "$counts"

  parts=""
  [ "$case" = part1 ] && parts="--parts 1"
  # shellcheck disable=SC2086
  "$native/runlog_check" "$work/RUN.LOG" $parts > "$work/runlog.txt" 2>&1 || note "the run's log: $(grep -E 'FAULT|runlog' "$work/runlog.txt" | head -3)"
  cat "$work/runlog.txt"

  # The native sound: the whole show, or part 1 and some of part 2 (the DOS
  # run stops at part 2's first frame; only what both hold is compared).
  frames=""
  length=1
  if [ "$case" = part1 ]; then frames="--frames 700"; length=0; fi
  # shellcheck disable=SC2086
  "$native/demo" --headless --wav "$work/native.wav" $frames > /dev/null 2>&1 || note "the native run failed"
  "$native/onsets_compare" "$work/native.wav" "$work/capture.raw" --raw-rate 44100 --silent-blocks 4096 \
    --min-matched 0.85 --min-other 0.85 --length-tolerance $length \
    > "$work/onsets.txt" 2>&1 || note "the sound does not follow the native run's: $(tail -n 2 "$work/onsets.txt" | head -n 1)"
  cat "$work/onsets.txt"

  "$native/shots_compare" "$work/RUN.LOG" "$work" > "$work/shots.txt" 2>&1 || note "the shots differ from the native frames"
  cat "$work/shots.txt"
fi

if [ -z "$fail" ]; then
  echo "PASS realtime $case"
  exit 0
fi
echo "FAIL realtime $case:$fail"
for f in OUT.TXT NONE.TXT BADIRQ.TXT; do
  [ -f "$work/$f" ] && { echo "--- $f:"; tr -d '\r' < "$work/$f"; }
done
echo "--- VECSNAP after:"
tr -d '\r' < "$work/AFTER.TXT" 2>/dev/null
exit 1
