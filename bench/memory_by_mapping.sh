#!/usr/bin/env bash
# What the player's resident memory is made of while it plays: the real player in Xvfb (null
# output) playing the demo's 192 kbps track, 10 s after the double-click: the totals of
# /proc/PID/smaps_rollup, the resident kB of each mapping (libraries, the heap, anonymous
# memory) from /proc/PID/smaps, largest first, and the peak.
# Usage: bench/memory_by_mapping.sh [BUILD_DIR] [TOP]
# Needs xdotool (make bench-deps).
set -euo pipefail
build=${1:-build}
top=${2:-25}
source "$(dirname "$0")/common.sh"

start_demo_service "$build"
sleep 8 # the service composes its music at start
start_xvfb
start_player_playing "$build"
sleep 10

echo "smaps_rollup:"
grep -E '^(Rss|Pss|Shared_Clean|Private_Clean|Private_Dirty|Anonymous):' "/proc/$player/smaps_rollup" | sed 's/^/  /'
echo "peak: $(awk '/^VmHWM:/ { print $2, $3 }' "/proc/$player/status")"
echo "resident kB by mapping (largest first):"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]" }
     /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) if (rss[n] > 0) printf "%8d %s\n", rss[n], n }' "/proc/$player/smaps" |
  sort -rn | head -n "$top"
echo "libraries mapped: $(awk '$6 ~ /\.so/ { print $6 }' "/proc/$player/maps" | sort -u | wc -l)"
