#!/bin/sh
# One start-up case of the extender in DOSBox, checked from its captured
# console output:  run_case.sh CASE BUILD_DIR
#   normal     XMS on: every check of EXTTEST passes
#   noxms      XMS off: A20 by the program, memory from interrupt 15h
#   exception  a divide error: message with vector and address, exit code 1
#   gpfault    a general protection fault on the vector shared with line 5
#   leave      exit with lines hooked and masks changed
# In every case the 16 hardware vectors, Ctrl-Break and both controller masks
# after the run equal those before it (VECSNAP), and DOS takes the next
# command. Prints PASS or FAIL with the reasons and the output. (DOSBox's
# shell creates a redirection's file even when IF skips the command, so the
# exit code is read from the file's text.)
set -u
case=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work="$build/dosbox-$case"
rm -rf "$work"
mkdir -p "$work"
cp "$build/EXTTEST.EXE" "$build/VECSNAP.COM" "$work/"

config=$here/normal.conf
args=""
case $case in
  normal) ;;
  noxms) config=$here/noxms.conf ;;
  exception) args=" div0" ;;
  gpfault) args=" gp" ;;
  leave) args=" leave" ;;
  *) echo "run_case.sh: unknown case $case" >&2; exit 2 ;;
esac

"$here/run.sh" "$config" "$work" \
  "VECSNAP S > BEFORE.TXT" \
  "EXTTEST$args > OUT.TXT" \
  "if errorlevel 1 echo exit code not 0 > CODE.TXT" \
  "VECSNAP C > AFTER.TXT" \
  "echo back at the prompt > DONE.TXT"
status=$?

fail=""
note() { fail="$fail
  $1"; }
has() { tr -d '\r' < "$work/$1" 2>/dev/null | grep -qF -- "$2"; }

[ $status -eq 124 ] && note "DOSBox did not finish within the guard time"
has OUT.TXT "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo" || note "no banner"
has DONE.TXT "back at the prompt" || note "DOS did not take the next command"
has AFTER.TXT "vectors and masks unchanged" || note "vectors or masks differ after the run"
if grep -q FAIL "$work/OUT.TXT" 2>/dev/null; then note "a check of EXTTEST failed"; fi
case $case in
  normal)
    has OUT.TXT "extended memory: XMS" || note "extended memory not from XMS"
    has OUT.TXT "EXTTEST: all checks passed" || note "EXTTEST did not finish its checks"
    has CODE.TXT "exit code" && note "exit code not 0" ;;
  noxms)
    has OUT.TXT "extended memory: BIOS" || note "extended memory not from interrupt 15h"
    has OUT.TXT "A20 by port 0x92" || note "A20 not turned on through port 0x92"
    has OUT.TXT "EXTTEST: all checks passed" || note "EXTTEST did not finish its checks"
    has CODE.TXT "exit code" && note "exit code not 0" ;;
  exception)
    has OUT.TXT "Processor exception 00 (divide error) at 0008:" || note "no divide error message"
    has OUT.TXT "error code 0000" || note "no error code in the message"
    has CODE.TXT "exit code" || note "exit code 0 after an exception" ;;
  gpfault)
    has OUT.TXT "Processor exception 0D (general protection) at 0008:" || note "no general protection message"
    has OUT.TXT "error code 0078" || note "error code is not the selector"
    has CODE.TXT "exit code" || note "exit code 0 after an exception" ;;
  leave)
    has OUT.TXT "leaving with lines 0 and 1 hooked" || note "EXTTEST did not reach its exit"
    has CODE.TXT "exit code" && note "exit code not 0" ;;
esac

if [ -z "$fail" ]; then
  echo "PASS $case"
  exit 0
fi
echo "FAIL $case:$fail"
echo "--- console output ($work/OUT.TXT):"
tr -d '\r' < "$work/OUT.TXT" 2>/dev/null
echo "--- VECSNAP after:"
tr -d '\r' < "$work/AFTER.TXT" 2>/dev/null
exit 1
