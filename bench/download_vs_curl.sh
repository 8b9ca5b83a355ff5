#!/usr/bin/env bash
# A 200 MB download on loopback, side by side in one run: the worker with its window open
# (in Xvfb) against curl writing the same file to disk, several rounds in turn; the worker's
# peak RSS; and the time from a close request of the MainWindow mid-download to the end.
# Usage: bench/download_vs_curl.sh [BUILD_DIR] [ROUNDS] [MEGABYTES]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-3}
megabytes=${3:-200}
source "$(dirname "$0")/common.sh"
start_demo_service "$build" --file big "$megabytes"
address="http://cs1.demo.localhost:$port/audio/big.mp3"
start_xvfb
cd "$work"

for round in $(seq "$rounds"); do
  start=$(date +%s.%N)
  curl -s -o curl.mp3 "$address"
  end=$(date +%s.%N)
  bytes=$(stat -c %s curl.mp3)
  awk -v s="$start" -v e="$end" -v b="$bytes" -v r="$round" \
    'BEGIN { printf "round %d: curl: %.3f s for %d bytes, %.1f MB/s\n", r, e - s, b, b / (e - s) / 1e6 }'
  rm -f curl.mp3
  echo -n "round $round: "
  "$build/download_bench" save "demo.localhost:$port" "$address" 2>/dev/null
  cmp -s Bench.mp3 <(curl -s "$address") && echo "round $round: the worker's file is byte-exact"
  rm -f Bench.mp3 Bench.mp3.part
done

start=$(date +%s.%N)
"$build/download_bench" close "demo.localhost:$port" "$address" 2>/dev/null
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "the whole close run took %.2f s, start-up included\n", e - s }'
