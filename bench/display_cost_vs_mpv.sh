#!/usr/bin/env bash
# The cost of playing with everything on screen moving: the real player in Xvfb (title clock,
# volume bar and spectrum every 55 ms, null output) beside mpv without a window (null output),
# on the same 192 kbps stream of the demo service, in one run. Each is measured over 20 s of
# steady playback, from 3 s to 23 s after its start: CPU seconds of the player, of the X server
# and of mpv, and the peak RSS of the player and of mpv.
# Then the player's CPU by thread over the span, and the medians of all rounds with their spread.
# Last, the time one tick takes on the GUI thread (playback_bench tick).
# Usage: bench/display_cost_vs_mpv.sh [BUILD_DIR] [ROUNDS]
# Needs xdotool to click in the player's window, and mpv (make bench-deps).
set -euo pipefail
build=${1:-build}
rounds=${2:-1}
settle=3
span=20

source "$(dirname "$0")/common.sh"

# CPU seconds of a process so far: the run time of each of its threads, in nanoseconds (the
# tick counts of /proc/PID/stat are only 10 ms fine; a thread that ended is not counted).
cpu_seconds() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.4f", ns / 1e9 }'; }
peak_rss_mib() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# CPU seconds of each thread of a process so far, as "name seconds" lines.
thread_cpu() {
  local task name
  for task in /proc/"$1"/task/*; do
    name=$(tr ' ' _ <"$task/comm" 2>/dev/null) || continue
    awk -v n="$name" '{ printf "%s %.4f\n", n, $1 / 1e9 }' "$task/schedstat" 2>/dev/null || true
  done
}
# median [min-max] of the numbers on standard input
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f [%.3f-%.3f]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# CPU seconds of each process over the span of steady playback, from now.
cpu_over_span() {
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
  start_player_playing "$build"
  sleep "$settle"
  thread_cpu "$player" >"$work/threads_before"
  read -r player_cpu xserver_cpu < <(cpu_over_span "$player" "$xserver")
  thread_cpu "$player" >"$work/threads_after"
  awk 'NR == FNR { before[$1] += $2; next } { after[$1] += $2 }
       END { for (name in after) printf "%s %.3f\n", name, after[name] - before[name] }' \
    "$work/threads_before" "$work/threads_after" >>"$work/threads"
  title=$(xdotool getwindowname "$window")
  player_rss=$(peak_rss_mib "$player")
  kill "$player"
  wait "$player" 2>/dev/null || true

  # The same file from the same stream host, as the player asked for it.
  # A request line reads "muzyka-server: CLIENT METHOD HOSTPATH STATUS ...".
  read -r host path < <(grep '/audio/' "$work/requests" | tail -1 |
    awk '{ slash = index($4, "/"); print substr($4, 1, slash - 1), substr($4, slash) }')
  mpv --no-config --no-video --ao=null --really-quiet --http-header-fields="Host: $host:$port" \
    "http://127.0.0.1:$port$path" >/dev/null 2>&1 &
  mpv=$!
  pids+=($mpv)
  sleep "$settle"
  read -r mpv_cpu < <(cpu_over_span "$mpv")
  mpv_rss=$(peak_rss_mib "$mpv")
  kill "$mpv"
  wait "$mpv" 2>/dev/null || true

  echo "$player_cpu $xserver_cpu $mpv_cpu $player_rss $mpv_rss" >>"$work/rounds"
  echo "round $round: title '$title'"
  echo "round $round: player $player_cpu s + X server ${xserver_cpu} s, peak RSS $player_rss MiB;" \
    "mpv $mpv_cpu s, peak RSS $mpv_rss MiB;" \
    "ratio $(awk -v p="$player_cpu" -v x="$xserver_cpu" -v m="$mpv_cpu" 'BEGIN { printf "%.2f", (p + x) / m }')"
done

echo "over $rounds rounds, median [min-max]:"
echo "  player CPU s:   $(awk '{ print $1 }' "$work/rounds" | spread)"
echo "  X server CPU s: $(awk '{ print $2 }' "$work/rounds" | spread)"
echo "  mpv CPU s:      $(awk '{ print $3 }' "$work/rounds" | spread)"
echo "  (player + X) / mpv: $(awk '{ print ($1 + $2) / $3 }' "$work/rounds" | spread)"
echo "  player peak RSS MiB: $(awk '{ print $4 }' "$work/rounds" | spread); mpv: $(awk '{ print $5 }' "$work/rounds" | spread)"
echo "  the player's threads, CPU s over the span (median of rounds):"
for name in $(awk '{ print $1 }' "$work/threads" | sort -u); do
  echo "    $name $(awk -v n="$name" '$1 == n { print $2 }' "$work/threads" | spread)"
done

# The GUI thread's time for one tick, in the same X server.
"$build/playback_bench" tick "demo.localhost:$port" 2>/dev/null
