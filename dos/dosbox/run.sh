#!/bin/sh
# Runs DOS commands in DOSBox without a window and exits.
#   run.sh CONFIG FOLDER COMMAND...
# FOLDER is mounted as C: and made current; each COMMAND is one line typed at
# the prompt (use "PROG > OUT.TXT" to keep a program's console output). The
# run ends after the last command, or after DOSBOX_TIMEOUT seconds (default
# 300) as a guard against a hang: then the exit status is 124. DOSBox's own
# messages go to FOLDER/DOSBOX.LOG.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo "usage: run.sh CONFIG FOLDER COMMAND..." >&2; exit 2; }
config=$1
folder=$(cd "$2" && pwd)
shift 2
command -v dosbox > /dev/null || { echo "run.sh: dosbox is not installed (apt-get install dosbox)" >&2; exit 2; }
# Each command as its own -c, after the mount.
for c in "$@"; do set -- "$@" -c "$c"; shift; done
# No window; no sound unless the caller picks an audio driver (disk: SDL's
# raw capture to SDL_DISKAUDIOFILE).
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# DOSBox writes a settings file under HOME: not into the user's.
export HOME="$folder/.home"
mkdir -p "$HOME"
exec timeout -k 10 "${DOSBOX_TIMEOUT:-300}" dosbox -conf "$here/common.conf" -conf "$config" \
  -c "mount c \"$folder\"" -c "c:" "$@" -c exit > "$folder/DOSBOX.LOG" 2>&1
