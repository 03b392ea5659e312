#!/bin/sh
# Contact sheet of the whole show: one frame every two seconds, 160 x 120
# each, ten to a row, from a headless run at ten frames a second.
# usage: tools/contact_sheet.sh DEMO OUT.jpg
set -e
demo=$1
out=$2
if [ -z "$demo" ] || [ -z "$out" ]; then
  echo "usage: $0 DEMO OUT.jpg" >&2
  exit 2
fi
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$demo" --headless --fps 10 --dump-frames "$frames" > /dev/null
count=$(ls "$frames" | wc -l)
rows=$(( (count / 20 + 9) / 10 ))
ffmpeg -loglevel error -y -framerate 10 -start_number 1 -i "$frames/frame%06d.png" \
  -vf "select='not(mod(n\,20))',scale=160:120:flags=area,tile=10x$rows" \
  -frames:v 1 -q:v 3 "$out"
echo "wrote $out ($count frames, one every 2 s)"
