#!/bin/sh
# Contact sheets of the show from a headless run.
# At render scale 1: one frame every two seconds, 160 x 120 each, ten to a
# row. At a finer SCALE: one frame every six seconds, 480 x 360 each (enough
# to see the finer picture), five to a row, taken from a recording.
# With --parts FIRST-LAST: one sheet a part, DIR/partNN.png, four frames a
# second, 240 x 180 each, eight (two seconds) to a row, each marked with its
# time in the show: for looking at the direction shot by shot.
# usage: tools/contact_sheet.sh DEMO OUT.jpg [SCALE]
#        tools/contact_sheet.sh DEMO DIR --parts FIRST-LAST
set -e
demo=$1
out=$2
scale=${3:-1}
if [ -z "$demo" ] || [ -z "$out" ]; then
  echo "usage: $0 DEMO OUT.jpg [SCALE]" >&2
  echo "       $0 DEMO DIR --parts FIRST-LAST" >&2
  exit 2
fi
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
if [ "$scale" = --parts ]; then
  range=$4
  first=${range%-*}
  last=${range#*-}
  report="$(dirname "$demo")/direction_report"
  if [ -z "$first" ] || [ -z "$last" ] || ! [ -x "$report" ]; then
    echo "$0: --parts needs FIRST-LAST and direction_report beside the demo" >&2
    exit 2
  fi
  mkdir -p "$out"
  # 20 frames a second, every fifth on the sheet.
  total=$("$report" --frames-of-part "$first-$last" 20)
  "$demo" --headless --fps 20 --part "$first" --frames "$total" --dump-frames "$frames" > /dev/null
  font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  before=0
  [ "$first" -gt 1 ] && before=$("$report" --frames-of-part "1-$((first - 1))" 20)
  offset=0
  part=$first
  while [ "$part" -le "$last" ]; do
    count=$("$report" --frames-of-part "$part" 20)
    rows=$(( (count / 5 + 7) / 8 ))
    name=$(printf 'part%02d.png' "$part")
    cs=$(( (before + offset) * 5 ))  # the part's first frame, in hundredths of a second
    time="%{eif\\:trunc(($cs+n*25)/100)\\:d}.%{eif\\:mod($cs+n*25\\,100)\\:d\\:2} s"
    ffmpeg -loglevel error -y -framerate 20 -start_number $((offset + 1)) -i "$frames/frame%06d.png" \
      -vf "trim=end_frame=$count,select='not(mod(n\,5))',scale=240:180:flags=area,drawtext=fontfile=$font:text='$time':x=3:y=h-17:fontsize=13:fontcolor=yellow:box=1:boxcolor=black@0.5,tile=8x$rows" \
      -frames:v 1 "$out/$name"
    echo "wrote $out/$name (part $part, $count frames at 20 fps, four a second shown)"
    offset=$((offset + count))
    part=$((part + 1))
  done
elif [ "$scale" = 1 ]; then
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
