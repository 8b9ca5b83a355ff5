#!/usr/bin/env bash
# The cost of playing with everything on screen moving: the real player in Xvfb (title clock,
# volume bar and spectrum every 55 ms, null output) beside mpv without a window (null output),
# on the same 192 kbps stream of the demo service, in one run. Each is measured over 20 s of
# steady playback, from 3 s to 23 s after its start: CPU seconds of the player, of the X server
# and of mpv, and the peak RSS of the player and of mpv.
# Last, the time one tick takes on the GUI thread (playback_bench tick).
# Usage: bench/display_cost_vs_mpv.sh [BUILD_DIR] [ROUNDS]
# Needs xdotool to click in the player's window, and mpv (make bench-deps).
set -euo pipefail
build=${1:-build}
rounds=${2:-1}
settle=3
span=20
ticks=$(getconf CLK_TCK)

source "$(dirname "$0")/common.sh"

# CPU seconds (user + system, all threads) of a process so far.
cpu_seconds() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / t }' "/proc/$1/stat"; }
peak_rss_mib() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# CPU seconds of each process over the span of steady playback, starting settle s from now.
cpu_over_span() {
  sleep "$settle"
  local before=() pid i=0
  for pid in "$@"; do before+=("$(cpu_seconds "$pid")"); done
  sleep "$span"
  for pid in "$@"; do
    awk -v a="$(cpu_seconds "$pid")" -v b="${before[$i]}" 'BEGIN { printf "%.3f ", a - b }'
    i=$((i + 1))
  done
  echo
}

start_demo_service "$build"
sleep 8 # the service composes its music at start
start_xvfb

for round in $(seq "$rounds"); do
  "$build/muzyka" --service "demo.localhost:$port" --audio-output null 2>/dev/null &
  player=$!
  pids+=($player)
  window=$(xdotool search --sync --onlyvisible --name "demo.localhost" | head -1)
  sleep 1.5 # the login
  xdotool mousemove --window "$window" 280 20 click 1 # the SearchButton
  sleep 0.5
  # The third row (index 2): the 192 kbps track; rows are 16 pixels from y = 37.
  xdotool mousemove --window "$window" 100 77 click --repeat 2 --delay 80 1
  read -r player_cpu xserver_cpu < <(cpu_over_span "$player" "$xserver")
  title=$(xdotool getwindowname "$window")
  player_rss=$(peak_rss_mib "$player")
  kill "$player"
  wait "$player" 2>/dev/null || true

  # The same file from the same stream host, as the player asked for it.
  read -r host path < <(grep '/audio/' "$work/requests" | tail -1 | awk '{ print $3, $4 }')
  mpv --no-config --no-video --ao=null --really-quiet --http-header-fields="Host: $host:$port" \
    "http://127.0.0.1:$port$path" >/dev/null 2>&1 &
  mpv=$!
  pids+=($mpv)
  read -r mpv_cpu < <(cpu_over_span "$mpv")
  mpv_rss=$(peak_rss_mib "$mpv")
  kill "$mpv"
  wait "$mpv" 2>/dev/null || true

  echo "round $round: title '$title'"
  echo "round $round: player $player_cpu s + X server ${xserver_cpu} s, peak RSS $player_rss MiB;" \
    "mpv $mpv_cpu s, peak RSS $mpv_rss MiB;" \
    "ratio $(awk -v p="$player_cpu" -v x="$xserver_cpu" -v m="$mpv_cpu" 'BEGIN { printf "%.2f", (p + x) / m }')"
done

# The GUI thread's time for one tick, in the same X server.
"$build/playback_bench" tick "demo.localhost:$port" 2>/dev/null
