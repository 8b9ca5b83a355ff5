#!/usr/bin/env bash
# A 200 MB download on loopback, side by side in one run: the worker with its window open
# (in Xvfb) against curl writing the same file to disk, several rounds in turn; the worker's
# peak RSS; and the time from a close request of the MainWindow mid-download to the end.
# Usage: bench/download_vs_curl.sh [BUILD_DIR] [ROUNDS] [MEGABYTES]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-3}
megabytes=${3:-200}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/demo_service" --domain demo.localhost --file big "$megabytes" >"$work/service" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q '^port ' "$work/service" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$work/service")
address="http://cs1.demo.localhost:$port/audio/big.mp3"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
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
awk -v s="$start" -v e="$end" 'BEGIN { printf "the whole close run took %.2f s (with start-up and half a second of download)\n", e - s }'
