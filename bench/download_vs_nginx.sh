#!/usr/bin/env bash
# A 200 MB track downloaded on loopback with curl from muzyka-server and from nginx serving the
# same file, rounds in turn: throughput of each, medians and their ratio. With "https" both serve
# HTTPS with the same key (the ECDSA P-256 one muzyka-server makes) and curl pins it.
# Usage: bench/download_vs_nginx.sh [BUILD_DIR] [ROUNDS] [MEGABYTES] [http|https]   (make bench-deps first)
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
megabytes=${3:-200}
scheme=${4:-http}
source "$(dirname "$0")/common.sh"
"$build/make_music_folder" "$work/music" 1 "$megabytes"
chmod a+rx "$work" "$work/music" && chmod a+r "$work/music/big.mp3" # nginx reads as its own user
echo "bench password" | "$build/muzyka-server" account add bench@muzyka.example --state "$work/state" 2>/dev/null
tls=()
[ "$scheme" = https ] && tls=(--tls)
"$build/muzyka-server" --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 "${tls[@]}" >"$work/port" 2>"$work/log" &
pids+=($!)
for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$work/port")
# The key is made at the server's first start over HTTPS.
[ "$scheme" = https ] && "$build/muzyka-server" fingerprint --state "$work/state" >"$work/pin"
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
    listen 127.0.0.1:18471 $([ "$scheme" = https ] && echo ssl);
    $([ "$scheme" = https ] && echo "ssl_certificate $work/state/tls-certificate.pem; ssl_certificate_key $work/state/tls-key.pem;")
    root $work/music;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

server_at=(--connect-to "::127.0.0.1:$port")
[ "$scheme" = https ] && server_at+=(--insecure --pinnedpubkey "$(cat "$work/pin")") # the pin is the check
curl -s -c "$work/cookies" "${server_at[@]}" -o /dev/null \
  "$scheme://login.muzyka.home.arpa/?act=login&email=bench@muzyka.example&pass=bench%20password"
track=$(curl -s -b "$work/cookies" "${server_at[@]}" "$scheme://muzyka.home.arpa/gsearch.php?section=audio&q=big" |
  grep -o "'t[0-9]*'" | head -1 | tr -d "'")
ours="$scheme://cs1.muzyka.home.arpa/u1/audio/$track.mp3"
for round in $(seq "$rounds"); do
  curl -s -b "$work/cookies" "${server_at[@]}" -o /dev/null -w '%{speed_download} %{size_download}\n' "$ours" >>"$work/ours"
  curl -s --insecure --pinnedpubkey "$(cat "$work/pin" 2>/dev/null || echo none)" -o /dev/null -w '%{speed_download} %{size_download}\n' \
    "$scheme://127.0.0.1:18471/big.mp3" >>"$work/nginx"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
o=$(awk '{ print $1 }' "$work/ours" | median)
n=$(awk '{ print $1 }' "$work/nginx" | median)
awk -v o="$o" -v n="$n" -v r="$rounds" -v s="$(head -1 "$work/ours" | cut -d' ' -f2)" \
  'BEGIN { printf "%d bytes, median of %d: muzyka-server %.0f MB/s, nginx %.0f MB/s, ratio %.2f\n", s, r, o / 1e6, n / 1e6, o / n }'
