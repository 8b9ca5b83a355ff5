#!/usr/bin/env bash
# The library server beside mpd on the same generated folders, in one run: the first scan and
# the rescan with nothing changed of 20,000 tagged files, rounds in turn, then 1,000 varied
# searches over 200,000 (muzyka-server through HTTP, mpd's "search any" through its socket).
# Each scan is a whole process of ours against "mpc update --wait" of a running mpd. With
# "mixed", the 20,000 files are a collection's mix of formats (30% MP3, 40% FLAC, 20% M4A, 10%
# Ogg Vorbis and Opus), made from short seeds of each that ffmpeg encodes.
# Usage: bench/server_vs_mpd.sh [BUILD_DIR] [ROUNDS] [SEARCH_TRACKS] [mixed]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
search_tracks=${3:-200000}
mix=${4:-}
source "$(dirname "$0")/common.sh"

now() { date +%s.%N; }
# start_mpd DIR PORT: a fresh mpd over DIR with its database in the work folder; sets mpd_pid.
start_mpd() {
  local dir=$1 port=$2
  cat >"$work/mpd-$port.conf" <<CONF
music_directory "$dir"
db_file "$work/mpd-$port.db"
log_file "$work/mpd-$port.log"
bind_to_address "127.0.0.1"
port "$port"
auto_update "no"
audio_output {
  type "null"
  name "null"
}
CONF
  mpd --no-daemon "$work/mpd-$port.conf" 2>/dev/null &
  mpd_pid=$!
  pids+=($mpd_pid)
  for _ in $(seq 100); do mpc -p "$port" status >/dev/null 2>&1 && return; sleep 0.05; done
}
stop_mpd() { kill "$mpd_pid"; wait "$mpd_pid" 2>/dev/null || true; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ "$mix" = mixed ]; then
  mkdir -p "$work/seeds"
  for format in "mp3|-c:a libmp3lame -b:a 128k" "flac|-c:a flac" "m4a|-c:a aac -b:a 128k" "ogg|-c:a libvorbis" "opus|-c:a libopus"; do
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 ${format#*|} "$work/seeds/seed.${format%%|*}"
  done
  "$build/make_music_folder" "$work/music" 20000 --mixed "$work/seeds"
  echo "the folder: $(du -sh "$work/music" | cut -f1), $(find "$work/music" -type f | sed 's/.*\.//' | sort | uniq -c | tr '\n' ' ')"
else
  "$build/make_music_folder" "$work/music" 20000
fi
for round in $(seq "$rounds"); do
  rm -rf "$work/state"
  a=$(now); "$build/library_bench" scan "$work/music" "$work/state" >/dev/null; b=$(now)
  "$build/library_bench" scan "$work/music" "$work/state" >/dev/null; c=$(now)
  echo "$a $b" >>"$work/ours-first"; echo "$b $c" >>"$work/ours-rescan"
  rm -f "$work/mpd-6621.db"
  start_mpd "$work/music" 6621
  a=$(now); mpc -q -p 6621 update --wait; b=$(now)
  mpc -q -p 6621 update --wait; c=$(now)
  stop_mpd
  echo "$a $b" >>"$work/mpd-first"; echo "$b $c" >>"$work/mpd-rescan"
  echo "round $round done" >&2
done
for kind in first rescan; do
  ours=$(awk '{ print $2 - $1 }' "$work/ours-$kind" | median)
  theirs=$(awk '{ print $2 - $1 }' "$work/mpd-$kind" | median)
  awk -v k="$kind" -v o="$ours" -v t="$theirs" -v r="$rounds" \
    'BEGIN { printf "20,000 files, %s scan, median of %d: muzyka-server %.3f s, mpd %.3f s, ratio %.2f\n", k, r, o, t, o / t }'
done
[ "$mix" = mixed ] && echo "tracks: $("$build/library_bench" scan "$work/music" "$work/state" | tail -1)" && exit 0

rm -rf "$work/music" "$work/state"
"$build/make_music_folder" "$work/music" "$search_tracks"
"$build/library_bench" scan "$work/music" "$work/state"
start_mpd "$work/music" 6622
mpc -q -p 6622 update --wait
echo "1,000 searches over $search_tracks tracks:"
"$build/library_bench" search "$work/music" "$work/state" "$search_tracks" 6622
stop_mpd
