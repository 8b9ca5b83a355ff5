#!/usr/bin/env bash
# The real sound path: the player (in Xvfb, everything on screen moving) and mpv --ao=pulse,
# each playing the demo service's 192 kbps stream into the same private PulseAudio (a null sink),
# in interleaved rounds. Over 20 s of steady playback from 3 s after the start: CPU seconds of
# the player (or mpv) and of the sound server, wake-ups a second (voluntary context switches of
# all threads) of each, the player's peak RSS, and what PulseAudio says the stream holds.
# Usage: bench/sound_server_vs_mpv.sh [BUILD_DIR] [ROUNDS]
# Needs pulseaudio (make deps), mpv and xdotool (make bench-deps).
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
settle=3
span=20

source "$(dirname "$0")/common.sh"

cpu_seconds() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.4f", ns / 1e9 }'; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'; }
peak_rss_mib() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f [%.3f-%.3f]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# "cpu wakeups/s" of each process over the span, from now.
measure_span() {
  local cpu=() sw=() pid i=0
  for pid in "$@"; do cpu+=("$(cpu_seconds "$pid")"); sw+=("$(switches "$pid")"); done
  sleep "$span"
  for pid in "$@"; do
    awk -v a="$(cpu_seconds "$pid")" -v b="${cpu[$i]}" -v s="$(switches "$pid")" -v t="${sw[$i]}" -v span="$span" \
      'BEGIN { printf "%.3f %.0f ", a - b, (s - t) / span }'
    i=$((i + 1))
  done
  echo
}

# A private sound server: its own folders, one null sink, a socket in the work folder.
mkdir -p "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" XDG_CONFIG_HOME="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse/run" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-level=error \
  -L "module-null-sink sink_name=bench rate=44100 channels=2" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" 2>"$work/pulse.log" &
sound_server=$!
pids+=($sound_server)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done

start_demo_service "$build"
sleep 8 # the service composes its music at start
start_xvfb

for round in $(seq "$rounds"); do
  start_player_playing "$build" pulse
  sleep "$settle"
  read -r player_cpu player_wakes server_cpu server_wakes xserver_cpu _ < <(measure_span "$player" "$sound_server" "$xserver")
  player_rss=$(peak_rss_mib "$player")
  held=$(pactl list sink-inputs | awk '/Buffer Latency/ { print $3 / 1000 " ms held;" } /Sink Latency/ { print $3 / 1000 " ms in the sink" }' | tr '\n' ' ')
  kill "$player"
  wait "$player" 2>/dev/null || true

  read -r host path < <(grep '/audio/' "$work/requests" | tail -1 |
    awk '{ slash = index($4, "/"); print substr($4, 1, slash - 1), substr($4, slash) }')
  mpv --no-config --no-video --ao=pulse --really-quiet --http-header-fields="Host: $host:$port" \
    "http://127.0.0.1:$port$path" >/dev/null 2>&1 &
  mpv=$!
  pids+=($mpv)
  sleep "$settle"
  read -r mpv_cpu mpv_wakes mpv_server_cpu mpv_server_wakes _ < <(measure_span "$mpv" "$sound_server")
  mpv_rss=$(peak_rss_mib "$mpv")
  kill "$mpv"
  wait "$mpv" 2>/dev/null || true

  echo "$player_cpu $server_cpu $player_wakes $server_wakes $player_rss $mpv_cpu $mpv_server_cpu $mpv_wakes $mpv_server_wakes $mpv_rss $xserver_cpu" >>"$work/rounds"
  echo "round $round: player $player_cpu s + sound server $server_cpu s (X $xserver_cpu s), wake-ups $player_wakes/s and $server_wakes/s, peak RSS $player_rss MiB ($held);" \
    "mpv $mpv_cpu s + sound server $mpv_server_cpu s, wake-ups $mpv_wakes/s and $mpv_server_wakes/s, peak RSS $mpv_rss MiB"
done

column() { awk -v c="$1" '{ print $c }' "$work/rounds" | spread; }
echo "over $rounds rounds, median [min-max]:"
echo "  player CPU s $(column 1), its sound server $(column 2), X server $(column 11)"
echo "  mpv CPU s $(column 6), its sound server $(column 7)"
echo "  (player + sound server) / (mpv + sound server): $(awk '{ print ($1 + $2) / ($6 + $7) }' "$work/rounds" | spread)"
echo "  wake-ups a second: player $(column 3), sound server $(column 4); mpv $(column 8), sound server $(column 9)"
echo "  peak RSS MiB: player $(column 5), mpv $(column 10)"
