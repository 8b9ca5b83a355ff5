#!/usr/bin/env bash
# Milliseconds from starting PROGRAM to its window being viewable, RUNS times, under a virtual
# display with no window manager. The login goes to a refused loopback port.
# Usage: bench/window_shown.sh PROGRAM [RUNS]
set -euo pipefail
program=$1
runs=${2:-9}
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$program" --service offline.localhost:9 2>/dev/null &
  player=$!
  until xwininfo -root -tree 2>/dev/null | grep -q 'offline.localhost:9' &&
        xwininfo -id "$(xwininfo -root -tree | awk '/offline.localhost:9/{print $1; exit}')" | grep -q IsViewable; do
    sleep 0.002
  done
  echo $((($(date +%s%N) - start) / 1000000))
  kill "$player"
  wait "$player" 2>/dev/null || true
done
