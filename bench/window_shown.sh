#!/usr/bin/env bash
# Milliseconds from starting a program to its window being viewable, under a virtual display
# with no window manager: the player (its login goes to a refused loopback port) and, runs
# alternating with it, a bare Qt window of the same size (bare_window). Medians with the spread.
# Usage: bench/window_shown.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-9}
source "$(dirname "$0")/common.sh"
start_xvfb
title=offline.localhost:9

# shown_after COMMAND...: starts it, waits for its window to be viewable, prints the ms, ends it.
shown_after() {
  local start program id="" status=0 shown=1
  start=$(date +%s%N)
  "$@" 2>"$work/stderr" &
  program=$!
  until [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; do
    if ! kill -0 "$program" 2>/dev/null; then shown=0; break; fi # ended before its window showed
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="$title\"" 'index($0, t) { print $1; exit }')
    sleep 0.002
  done
  [ "$shown" = 1 ] && echo $((($(date +%s%N) - start) / 1000000))
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || status=$?
  # Ended by the kill (143) or by itself (0); anything else is reported, with what it said last.
  if [ "$status" != 143 ] && [ "$status" != 0 ]; then
    echo "$(basename "$1") ended with status $status:" >&2
    tail -3 "$work/stderr" >&2
  fi
}

for _ in $(seq "$runs"); do
  shown_after "$build/muzyka" --service "$title" --audio-output null >>"$work/player"
  shown_after "$build/bare_window" "$title" >>"$work/bare"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
echo "player window shown: median $(median "$work/player") ms [$(range "$work/player")]"
echo "bare Qt window shown: median $(median "$work/bare") ms [$(range "$work/bare")]"
awk -v p="$(median "$work/player")" -v b="$(median "$work/bare")" 'BEGIN { printf "ratio of medians: %.2f\n", p / b }'
