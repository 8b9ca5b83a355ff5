#!/usr/bin/env bash
# 50 clients streaming one track at once in real time (128 kb/s each) from muzyka-server over a
# library folder: the server's CPU a client and its resident memory.
# Usage: bench/stream_clients.sh [BUILD_DIR] [CLIENTS] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
clients=${2:-50}
seconds=${3:-20}
source "$(dirname "$0")/common.sh"
"$build/make_music_folder" "$work/music" 1 20
echo "bench password" | "$build/muzyka-server" account add bench@muzyka.example --state "$work/state" 2>/dev/null
"$build/muzyka-server" --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 >"$work/port" 2>"$work/log" &
server=$!
pids+=($server)
for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
"$build/library_bench" stream "$(awk '/^port /{print $2}' "$work/port")" "$server" "$clients" "$seconds"
