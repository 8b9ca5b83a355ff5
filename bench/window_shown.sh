#!/usr/bin/env bash
# Milliseconds from starting a program to its window being mapped (so viewable: there is no
# window manager) under a virtual display: the player (its login goes to a refused loopback port) and, runs
# alternating with it, a bare Qt window of the same size (bare_window). Medians with the spread.
# Usage: bench/window_shown.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-9}
source "$(dirname "$0")/common.sh"
start_xvfb
title=offline.localhost:9

# shown_after COMMAND...: the ms from its start to its window being mapped (map_timer waits for
# the X server to tell, taking no CPU meanwhile). A program that ended by itself is reported,
# with what it said last.
shown_after() {
  "$build/map_timer" "$@" 2>"$work/stderr" || { echo "$(basename "$1"): $(tail -3 "$work/stderr")" >&2; }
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
