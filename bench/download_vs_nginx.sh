#!/usr/bin/env bash
# A 200 MB track downloaded on loopback with curl from muzyka-server and from nginx serving the
# same file, rounds in turn: throughput of each, medians and their ratio.
# Usage: bench/download_vs_nginx.sh [BUILD_DIR] [ROUNDS] [MEGABYTES]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
megabytes=${3:-200}
source "$(dirname "$0")/common.sh"
"$build/make_music_folder" "$work/music" 1 "$megabytes"
chmod a+rx "$work" "$work/music" && chmod a+r "$work/music/big.mp3" # nginx reads as its own user
echo "bench password" | "$build/muzyka-server" account add bench@muzyka.example --state "$work/state" 2>/dev/null
"$build/muzyka-server" --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 >"$work/port" 2>"$work/log" &
pids+=($!)
for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$work/port")
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.log;
events {}
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:18471;
    root $work/music;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

server_at=(--connect-to "::127.0.0.1:$port")
curl -s -c "$work/cookies" "${server_at[@]}" -o /dev/null \
  "http://login.muzyka.home.arpa/?act=login&email=bench@muzyka.example&pass=bench%20password"
track=$(curl -s -b "$work/cookies" "${server_at[@]}" "http://muzyka.home.arpa/gsearch.php?section=audio&q=big" |
  grep -o "'t[0-9]*'" | head -1 | tr -d "'")
ours="http://cs1.muzyka.home.arpa/u1/audio/$track.mp3"
for round in $(seq "$rounds"); do
  curl -s -b "$work/cookies" "${server_at[@]}" -o /dev/null -w '%{speed_download} %{size_download}\n' "$ours" >>"$work/ours"
  curl -s -o /dev/null -w '%{speed_download} %{size_download}\n' "http://127.0.0.1:18471/big.mp3" >>"$work/nginx"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
o=$(awk '{ print $1 }' "$work/ours" | median)
n=$(awk '{ print $1 }' "$work/nginx" | median)
awk -v o="$o" -v n="$n" -v r="$rounds" -v s="$(head -1 "$work/ours" | cut -d' ' -f2)" \
  'BEGIN { printf "%d bytes, median of %d: muzyka-server %.0f MB/s, nginx %.0f MB/s, ratio %.2f\n", s, r, o / 1e6, n / 1e6, o / n }'
