#!/usr/bin/env bash
# CPU time and peak RSS of SECONDS of playback of the same 192 kbps stream from the demo
# service: the player (a real window under Xvfb, null output) beside mpv (null output).
# Usage: bench/playback_vs_mpv.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
ports=$(mktemp)
"$build/demo_service" --domain demo.localhost >"$ports" 2>/dev/null &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$ports"' EXIT
for _ in $(seq 100); do grep -q '^port ' "$ports" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$ports")
sleep 8 # the service composes its music at start

out=$(mktemp)
/usr/bin/time -f 'player process: wall %e s, cpu %U+%S s, peak rss %M KB' \
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/playback_bench" cost "demo.localhost:$port" "$seconds" 2>&1 | tee "$out"
url=$(awk '/^url /{print $2}' "$out")
rm -f "$out"
host=${url#http://}
host=${host%%/*}
path=/${url#http://*/}
/usr/bin/time -f 'mpv process: wall %e s, cpu %U+%S s, peak rss %M KB' \
  mpv --no-config --no-video --ao=null --length="$seconds" --really-quiet \
  --http-header-fields="Host: $host" "http://127.0.0.1:$port$path"
