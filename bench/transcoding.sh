#!/usr/bin/env bash
# The library server's transcoding of tracks that are no MP3:
#   speed    a 5-minute FLAC (noise and a tone, 44.1 kHz stereo) to MP3 at 192 kb/s and 48 kHz,
#            the server's transcoder (build/transcode_file) beside the ffmpeg program doing the
#            same with its LAME encoder, rounds in turn: wall and CPU seconds, medians
#   first    time to the first byte of the answer, median and 99th percentile of 200 requests
#            each, of that FLAC transcoded (no cache) and of an MP3 of the same server
#   clients  20 clients streaming the FLAC transcoded at once at its playing speed for 20 s (no
#            cache): the server's CPU a stream-second and its resident memory
# Usage: bench/transcoding.sh [BUILD_DIR] [PART ...]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(speed first clients)
source "$(dirname "$0")/common.sh"

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p99() { sort -g | awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f", v[i] }'; }

mkdir -p "$work/music"
ffmpeg -nostdin -v error -y -filter_complex \
  "anoisesrc=d=300:c=pink:r=44100:a=0.1[n];sine=f=440:d=300:r=44100[s];[n][s]amix=inputs=2,aformat=channel_layouts=stereo:sample_fmts=s16" \
  -c:a flac -metadata title=flacfive "$work/music/five.flac"
"$build/make_music_folder" "$work/music" 1 7 >/dev/null

for part in "${parts[@]}"; do
  case $part in
  speed)
    TIMEFORMAT="%R %U %S"
    for round in 1 2 3 4 5; do
      { time "$build/transcode_file" "$work/music/five.flac" "$work/ours.mp3"; } 2>>"$work/ours"
      { time ffmpeg -nostdin -v error -y -i "$work/music/five.flac" -ar 48000 -c:a libmp3lame -b:a 192k "$work/theirs.mp3"; } 2>>"$work/theirs"
    done
    ours=$(awk '{ print $1 }' "$work/ours" | median)
    theirs=$(awk '{ print $1 }' "$work/theirs" | median)
    echo "speed: 300 s of FLAC to MP3, median of 5: ours $ours s wall ($(awk '{ print $2 + $3 }' "$work/ours" | median) s CPU)," \
      "ffmpeg $theirs s wall ($(awk '{ print $2 + $3 }' "$work/theirs" | median) s CPU); speed ours/ffmpeg $(awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "%.2f", t / o }')"
    ;;
  first | clients)
    echo "bench password" | "$build/muzyka-server" account add bench@muzyka.example --state "$work/state" 2>/dev/null || true
    "$build/muzyka-server" --library "$work/music" --state "$work/state" --cache-size 0 --listen 127.0.0.1:0 >"$work/port" 2>"$work/log" &
    server=$!
    pids+=($server)
    for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
    port=$(awk '/^port /{print $2}' "$work/port")
    if [ "$part" = first ]; then
      at=(--connect-to "::127.0.0.1:$port")
      curl -s -c "$work/cookies" "${at[@]}" -o /dev/null \
        "http://login.muzyka.home.arpa/?act=login&email=bench@muzyka.example&pass=bench%20password"
      cookie="remixsid=$(awk '/remixsid/ { print $7 }' "$work/cookies")"
      for query in flacfive big; do
        id=$(curl -s -H "Cookie: $cookie" "${at[@]}" "http://muzyka.home.arpa/gsearch.php?section=audio&q=$query" | grep -o "'t[0-9]*'" | head -1 | tr -d "'")
        for _ in $(seq 200); do
          curl -s -H "Cookie: $cookie" "${at[@]}" -r 0-65535 -o /dev/null -w '%{time_starttransfer}\n' \
            "http://cs1.muzyka.home.arpa/u1/audio/$id.mp3" | awk '{ print $1 * 1000 }' >>"$work/first-$query"
        done
        echo "first byte, $query ($([ $query = big ] && echo MP3 || echo FLAC transcoded)): median $(median <"$work/first-$query") ms," \
          "99th percentile $(p99 <"$work/first-$query") ms"
      done
    else
      "$build/library_bench" stream "$port" "$server" 20 20 flacfive 192
    fi
    kill "$server"
    wait "$server" 2>/dev/null || true
    ;;
  esac
done
