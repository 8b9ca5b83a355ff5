# Shared by the benchmark scripts: a work directory and the processes started, all gone at the
# end; the demo service and a virtual X server.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_demo_service BUILD_DIR [ARGS...]: sets port; the request log goes to $work/requests.
start_demo_service() {
  local build=$1
  shift
  "$build/muzyka-server" --demo --domain demo.localhost "$@" >"$work/service" 2>"$work/requests" &
  pids+=($!)
  for _ in $(seq 200); do grep -q '^port ' "$work/service" && break; sleep 0.05; done
  port=$(awk '/^port /{print $2}' "$work/service")
}

# start_xvfb: sets xserver to its process and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xserver=$!
  pids+=($xserver)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$work/display")
}

# start_player_playing BUILD_DIR [OUTPUT]: the player (the null output unless told) against the
# demo service, which searches and double-clicks the third row, the 192 kbps track; sets player
# and window. Needs xdotool.
start_player_playing() {
  "$1/muzyka" --service "demo.localhost:$port" --audio-output "${2:-null}" 2>/dev/null &
  player=$!
  pids+=($player)
  window=$(xdotool search --sync --onlyvisible --name "demo.localhost" | head -1)
  sleep 1.5 # the login
  xdotool mousemove --window "$window" 280 20 click 1 # the SearchButton
  sleep 0.5
  # The third row (index 2): rows are 16 pixels from y = 37.
  xdotool mousemove --window "$window" 100 77 click --repeat 2 --delay 80 1
}
