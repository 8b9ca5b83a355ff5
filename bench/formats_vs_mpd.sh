#!/usr/bin/env bash
# A folder of every format ffmpeg writes, the odd ones of real collections (written through a
# pipe, a header that claims hours, a film) and three damaged copies of each (cut at half, cut at a
# tenth, 4 KB overwritten at a third): how many files ffmpeg decodes, how many muzyka-server
# lists, how many of those answer 200 with an MP3 as long as the file decodes to (within 50 ms),
# and how many mpd lists.
# Usage: bench/formats_vs_mpd.sh [BUILD_DIR]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/common.sh"
music="$work/music"
mkdir -p "$music"
tone() { # tone NAME.EXT OPTIONS...: a 3 s tone, tagged with the performer Formats, titled "NAME EXT"
  local name=$1
  shift
  ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -metadata artist=Formats "$@" \
    "$music/Formats - ${name%.*} ${name##*.}.${name##*.}"
}
tone tone.mp3 -c:a libmp3lame -b:a 128k
tone tone.flac -c:a flac
tone tone.ogg -c:a libvorbis
tone tone.opus -c:a libopus
tone tone.m4a -c:a aac
tone alac.m4a -c:a alac
tone tone.wav -c:a pcm_s16le
tone tone.aiff
tone tone.wv -c:a wavpack
tone tone.wma -c:a wmav2
tone adts.aac -c:a aac -f adts
tone matroska.mka -c:a flac
tone true-audio.tta -c:a tta
tone tone.ac3 -c:a ac3
tone tone.eac3 -c:a eac3
tone flac-in.mp4 -c:a flac -strict -2
tone opus-in.mp4 -c:a libopus -strict -2
tone tone.spx -c:a libspeex -ar 16000 2>/dev/null || true
ffmpeg -nostdin -v error -f lavfi -i sine=duration=3 -metadata artist=Formats -c:a flac -f flac - | cat >"$music/Formats - piped flac.flac"
ffmpeg -nostdin -v error -f lavfi -i sine=duration=3 -metadata artist=Formats -c:a pcm_s16le -f wav - | cat >"$music/Formats - piped wav.wav"
cp "$music/Formats - tone flac.flac" "$music/Formats - hours.flac"
python3 - "$music/Formats - hours.flac" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(18); v = int.from_bytes(f.read(8), "big")
    v = (v & ~((1 << 36) - 1)) | 44100 * 3600 * 11
    f.seek(18); f.write(v.to_bytes(8, "big"))
PY
ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=3:size=64x48 -f lavfi -i sine=duration=3 -metadata artist=Formats \
  -c:v mpeg4 -c:a flac "$music/Formats - film.mkv"
for file in "$music"/*; do
  name=$(basename "$file")
  base=${name%.*} extension=${name##*.}
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" >"$music/$base (cut half).$extension"
  head -c $((size / 10)) "$file" >"$music/$base (cut tenth).$extension"
  cp "$file" "$music/$base (overwritten).$extension"
  head -c 4096 /dev/urandom | dd of="$music/$base (overwritten).$extension" bs=1 seek=$((size / 3)) conv=notrunc status=none
done
files=$(find "$music" -type f | wc -l)

# What ffmpeg decodes: some samples of an audio stream.
decodable=0
declare -A decoded_seconds
for file in "$music"/*; do
  samples=$({ ffmpeg -nostdin -v quiet -i "$file" -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null || true; } | wc -c)
  [ "$samples" -gt 0 ] || continue
  decodable=$((decodable + 1))
  name=$(basename "$file")
  decoded_seconds["${name%.*}"]=$(awk -v b="$samples" 'BEGIN { printf "%.3f", b / 2 / 48000 }')
done

# muzyka-server: what it lists, and what of that plays at the length it decodes to.
echo "formats password" | "$build/muzyka-server" account add formats@home.example --state "$work/state" 2>/dev/null
"$build/muzyka-server" --library "$music" --state "$work/state" --listen 127.0.0.1:0 >"$work/port" 2>"$work/log" &
pids+=($!)
for _ in $(seq 600); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.1; done
port=$(awk '/^port /{ print $2 }' "$work/port")
summary=$(grep 'tracks indexed' "$work/log" | head -1)
cookie=$(curl -s -D - -o /dev/null -H "Host: login.muzyka.home.arpa" \
  "http://127.0.0.1:$port/?act=login&email=formats%40home.example&pass=formats%20password" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
page=$(curl -s -H "Host: muzyka.home.arpa" -H "Cookie: $cookie" "http://127.0.0.1:$port/gsearch.php?section=audio&q=formats&name=1" |
  iconv -f WINDOWS-1251 -t UTF-8)
listed=0 playable=0 right_length=0
while IFS='|' read -r path title; do
  [ -n "$path" ] || continue
  listed=$((listed + 1))
  status=$(curl -s -o "$work/track.mp3" -w '%{http_code}' -H "Host: cs1.muzyka.home.arpa" -H "Cookie: $cookie" "http://127.0.0.1:$port$path")
  [ "$status" = 200 ] || { echo "  listed, answered $status: $title"; continue; }
  playable=$((playable + 1))
  ours=$({ ffmpeg -nostdin -v quiet -i "$work/track.mp3" -ac 1 -ar 48000 -f s16le - || true; } | wc -c | awk '{ printf "%.3f", $1 / 2 / 48000 }')
  theirs=${decoded_seconds["Formats - $title"]:-0}
  if awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !((a - b) ^ 2 < 0.05 ^ 2 + 0.0005) }'; then right_length=$((right_length + 1))
  else echo "  $title: ${ours} s served, ${theirs} s decoded"; fi
done < <(python3 -c '
import html, re, sys
page = sys.stdin.read()
for user, file, title in re.findall(r"operate\(\d+,\d+,(\d+),.(t\d+).,\d+\);.*?&#8211; (.*?)</span>", page, re.S):
    print("/u%s/audio/%s.mp3|%s" % (user, file, html.unescape(title)))
' <<<"$page")

# mpd over the same folder.
cat >"$work/mpd.conf" <<CONF
music_directory "$music"
db_file "$work/mpd.db"
log_file "$work/mpd.log"
bind_to_address "127.0.0.1"
port "6631"
auto_update "no"
audio_output {
  type "null"
  name "null"
}
CONF
mpd --no-daemon "$work/mpd.conf" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do mpc -p 6631 status >/dev/null 2>&1 && break; sleep 0.05; done
mpc -q -p 6631 update --wait
mpd_listed=$(mpc -p 6631 listall | wc -l)

echo "$files files: ffmpeg decodes $decodable; muzyka-server lists $listed, of which $playable answer 200 and $right_length at the length they decode to; mpd lists $mpd_listed"
echo "$summary"
