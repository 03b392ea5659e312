#!/bin/bash
# xmplay --hq against openmpt123 and xmp on real XM modules: the music of
# Debian's game packages (never committed; fetched into DIR with apt-get
# download, the .xm files taken out of the packages).
#
# Per module: loads?, length (ours, openmpt123, xmp), integrated loudness
# (LUFS) and clipped samples of each render; then the share of modules
# whose length is within 0.5 s of the nearer of the two others, whose
# loudness lies within their spread +-1.5 dB, and which clip only where one
# of them does too.
#
# usage: tools/xm_corpus.sh DIR [BIN]   (BIN: the built programs, default build/bin)
# Needs: apt-get (and network to Debian's mirror), openmpt123, xmp.
set -u
DIR=${1:?usage: tools/xm_corpus.sh DIR [BIN]}
BIN=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
# The packages that ship .xm files (apt-file search -x -i '\.xm(\.gz)?$'),
# less those whose files are no music (a test suite, a compiler's tests).
PACKAGES="pekka-kana-2-data heroes-sound-tracks flobopuyo rafkill-data bomberclone-data vodovod solarwolf
sludge-doc ri-li-data njam-data gemdropx dodgindiamond2 vor gambas3-examples fb-music-high criticalmass-data
clanlib-doc ceferino-data ballz-data"

for p in openmpt123 xmp; do
  command -v $p > /dev/null || { echo "xm_corpus: $p is not installed" >&2; exit 1; }
done
for p in xmplay wav_measure; do
  [ -x "$BIN/$p" ] || { echo "xm_corpus: $BIN/$p is not built" >&2; exit 1; }
done
mkdir -p "$DIR/debs" "$DIR/xm" "$DIR/wav" || exit 1
DIR=$(cd "$DIR" && pwd)

# Fetch: each package once.
for p in $PACKAGES; do
  ls "$DIR/debs/${p}"_*.deb > /dev/null 2>&1 && continue
  echo "fetching $p" >&2
  (cd "$DIR/debs" && apt-get download "$p" > /dev/null 2>&1) || echo "xm_corpus: cannot fetch $p" >&2
done
# Take the modules out, named PACKAGE__FILE.xm.
for deb in "$DIR"/debs/*.deb; do
  p=$(basename "$deb" | cut -d_ -f1)
  ls "$DIR/xm/${p}__"* > /dev/null 2>&1 && continue
  tmp=$(mktemp -d)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" --wildcards '*.xm' '*.XM' '*.Xm' '*.xm.gz' 2> /dev/null
  find "$tmp" -type f -iname '*.xm' | while read -r f; do cp "$f" "$DIR/xm/${p}__$(basename "$f")"; done
  # Compressed ones are named by their folder too (they share names).
  find "$tmp" -type f -iname '*.xm.gz' | while read -r f; do
    gzip -dc "$f" > "$DIR/xm/${p}__$(basename "$(dirname "$f")")-$(basename "$f" .gz)"
  done
  rm -rf "$tmp"
done

REPORT="$DIR/report.tsv"
printf 'module\tloads\tours_s\topenmpt_s\txmp_s\tours_lufs\topenmpt_lufs\txmp_lufs\tours_clip\topenmpt_clip\txmp_clip\n' > "$REPORT"
measure() {  # FILE -> "seconds lufs clipped", or "- - -"
  local m
  m=$("$BIN/wav_measure" "$1" 2> /dev/null) || { echo "- - -"; return; }
  echo "$m" | sed -E 's/.*seconds=([^ ]+) lufs=([^ ]+) clipped=([^ ]+).*/\1 \2 \3/'
}
n=0
total=$(ls "$DIR"/xm/*.xm 2> /dev/null | wc -l)
for xm in "$DIR"/xm/*.xm; do
  n=$((n + 1))
  name=$(basename "$xm" .xm)
  echo "[$n/$total] $name" >&2
  w="$DIR/wav/$name"
  loads=no
  "$BIN/xmplay" --hq --info "$xm" > /dev/null 2> "$w.err" && loads=yes
  [ -s "$w.ours.wav" ] || "$BIN/xmplay" --hq --wav "$w.ours.wav" "$xm" 2>> "$w.err"
  [ -s "$w.openmpt.wav" ] || { cp "$xm" "$w.in.xm" && openmpt123 -q --render --force --no-float --dither 0 \
      --samplerate 44100 "$w.in.xm" > /dev/null 2>&1; mv "$w.in.xm.wav" "$w.openmpt.wav" 2> /dev/null; rm -f "$w.in.xm"; }
  [ -s "$w.xmp.wav" ] || xmp -q -f 44100 -o "$w.xmp.wav" "$xm" > /dev/null 2>&1
  read -r os ol oc <<< "$(measure "$w.ours.wav")"
  read -r ms ml mc <<< "$(measure "$w.openmpt.wav")"
  read -r xs xl xc <<< "$(measure "$w.xmp.wav")"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" $loads $os $ms $xs $ol $ml $xl $oc $mc $xc >> "$REPORT"
done

# The goals, over the modules both other players render.
awk -F'\t' 'NR > 1 && $4 != "-" && $5 != "-" {
  n++; loads += $2 == "yes"
  if ($3 == "-") next
  d1 = $3 - $4; if (d1 < 0) d1 = -d1; d2 = $3 - $5; if (d2 < 0) d2 = -d2
  d = d1 < d2 ? d1 : d2; len += d <= 0.5
  if (d > 0.5) printf "length off by %.2f s: %s (ours %.2f, openmpt123 %.2f, xmp %.2f)\n", d, $1, $3, $4, $5
  lo = $7 < $8 ? $7 : $8; hi = $7 < $8 ? $8 : $7
  ok = $6 >= lo - 1.5 && $6 <= hi + 1.5; loud += ok
  if (!ok) printf "loudness %.1f LUFS outside %.1f .. %.1f: %s\n", $6, lo - 1.5, hi + 1.5, $1
  spread += hi - lo
  dev = $6 < lo ? $6 - lo : ($6 > hi ? $6 - hi : 0); sumdev += dev
  bad = $9 > 0 && $10 == 0 && $11 == 0; clip += !bad
  if (bad) printf "clips (%d samples) where neither other player does: %s\n", $9, $1
}
END {
  if (n == 0) { print "no modules measured"; exit 1 }
  printf "modules %d, load %d (%.0f %%)\n", n, loads, 100 * loads / n
  printf "length within 0.5 s of the nearer other player: %d (%.1f %%; goal >= 95 %%)\n", len, 100 * len / n
  printf "loudness within the others'"'"' spread +-1.5 dB: %d (%.1f %%; goal >= 90 %%); mean spread %.1f dB, mean outside it %.2f dB\n", loud, 100 * loud / n, spread / n, sumdev / n
  printf "no clipping where neither other player clips: %d (%.1f %%; goal 100 %%)\n", clip, 100 * clip / n
}' "$REPORT"
