#!/bin/sh
# Contact sheet of the whole show from a headless run at ten frames a second.
# At render scale 1: one frame every two seconds, 160 x 120 each, ten to a
# row. At a finer SCALE: one frame every six seconds, 480 x 360 each (enough
# to see the finer picture), five to a row, taken from a recording.
# usage: tools/contact_sheet.sh DEMO OUT.jpg [SCALE]
set -e
demo=$1
out=$2
scale=${3:-1}
if [ -z "$demo" ] || [ -z "$out" ]; then
  echo "usage: $0 DEMO OUT.jpg [SCALE]" >&2
  exit 2
fi
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
if [ "$scale" = 1 ]; then
  "$demo" --headless --fps 10 --dump-frames "$frames" > /dev/null
  count=$(ls "$frames" | wc -l)
  rows=$(( (count / 20 + 9) / 10 ))
  ffmpeg -loglevel error -y -framerate 10 -start_number 1 -i "$frames/frame%06d.png" \
    -vf "select='not(mod(n\,20))',scale=160:120:flags=area,tile=10x$rows" \
    -frames:v 1 -q:v 3 "$out"
  echo "wrote $out ($count frames, one every 2 s)"
else
  "$demo" --headless --fps 10 --render-scale "$scale" --record "$frames/show.mkv" > /dev/null
  count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$frames/show.mkv")
  rows=$(( (count / 60 + 4) / 5 ))
  ffmpeg -loglevel error -y -i "$frames/show.mkv" \
    -vf "select='not(mod(n\,60))',scale=480:360:flags=area,tile=5x$rows" \
    -frames:v 1 -q:v 3 "$out"
  echo "wrote $out ($count frames at ${scale}x, one every 6 s)"
fi
