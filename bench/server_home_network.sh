#!/usr/bin/env bash
# The library server as a home network uses it, beside nginx serving the same folder:
#   rate    requests a second for a 33,752-byte track, 16 connections (wrk), rounds in turn
#   owner   the owner's search time (median, 99th percentile) with no other connection, with
#           1,000 half-sent ones from 20 other addresses, and while 200 streams start at once
#   memory  resident memory at start, after 2 million mixed requests (200,000 of them logins),
#           and after ten requests of 300,000 headers each
#   veth    a 150 s track at 320 kbps read at playing speed (40 kB/s) from a second "machine"
#           (a network namespace joined by a veth pair, 10.203.0.0/24): the bytes that arrive
# Usage: bench/server_home_network.sh [BUILD_DIR] [PART ...]   (make bench-deps first; veth as root)
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(rate owner memory veth)
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
ulimit -n "$(ulimit -Hn)"

"$build/make_music_folder" "$work/big" 1 7 >/dev/null
mkdir -p "$work/music"
head -c 33752 "$work/big/big.mp3" >"$work/music/small.mp3"
head -c 6000000 "$work/big/big.mp3" >"$work/music/long.mp3" # 150 s at 320 kbps
chmod a+rx "$work" "$work/music" && chmod a+r "$work/music/"*.mp3 # nginx reads as its own user
echo "bench password" | "$build/muzyka-server" account add bench@muzyka.example --state "$work/state" 2>/dev/null
port=18472
"$build/muzyka-server" --library "$work/music" --state "$work/state" --listen "0.0.0.0:$port" --plain-http >/dev/null 2>"$work/log" &
server=$!
pids+=($server)
for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  sendfile on;
  tcp_nopush on;
  server {
    listen 0.0.0.0:18473;
    root $work/music;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
sleep 0.5

at=(--connect-to "::127.0.0.1:$port")
curl -s -c "$work/cookies" "${at[@]}" -o /dev/null \
  "http://login.muzyka.home.arpa/?act=login&email=bench@muzyka.example&pass=bench%20password"
cookie="remixsid=$(awk '/remixsid/ { print $7 }' "$work/cookies")"
track() {
  curl -s -H "Cookie: $cookie" "${at[@]}" "http://muzyka.home.arpa/gsearch.php?section=audio&q=$1" |
    grep -o "'t[0-9]*'" | head -1 | tr -d "'"
}
small=$(track small)
long=$(track long)
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
percentile99() { sort -g | awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; print v[i] }'; }
resident() { awk '/^VmRSS/ { print $2 }' "/proc/$server/status"; }

for part in "${parts[@]}"; do
  case $part in
  rate)
    for round in $(seq 5); do
      wrk -t2 -c16 -d6s -H "Host: cs1.muzyka.home.arpa" -H "Cookie: $cookie" \
        "http://127.0.0.1:$port/u1/audio/$small.mp3" | awk '/Requests\/sec/ { print $2 }' >>"$work/rate-ours"
      wrk -t2 -c16 -d6s "http://127.0.0.1:18473/small.mp3" | awk '/Requests\/sec/ { print $2 }' >>"$work/rate-nginx"
    done
    o=$(median <"$work/rate-ours")
    n=$(median <"$work/rate-nginx")
    echo "rate: 33,752-byte track, 16 connections, median of 5 x 6 s: muzyka-server $o/s, nginx $n/s," \
      "ratio $(awk -v o="$o" -v n="$n" 'BEGIN { printf "%.2f", o / n }')" \
      "(rounds: $(tr '\n' ' ' <"$work/rate-ours")/ $(tr '\n' ' ' <"$work/rate-nginx"))"
    ;;
  owner)
    searches() {
      for _ in $(seq 200); do
        curl -s -o /dev/null -w '%{time_total}\n' -H "Cookie: $cookie" "${at[@]}" \
          "http://muzyka.home.arpa/gsearch.php?section=audio&q=long"
      done >"$work/$1"
      echo "$1: median $(median <"$work/$1" | awk '{ printf "%.2f", $1 * 1000 }') ms," \
        "99th percentile $(percentile99 <"$work/$1" | awk '{ printf "%.2f", $1 * 1000 }') ms"
    }
    searches "owner search, alone"
    python3 "$here/half_sent.py" 127.0.0.1 "$port" 1000 >"$work/held" &
    holder=$!
    pids+=($holder)
    for _ in $(seq 200); do grep -q '^open' "$work/held" && break; sleep 0.1; done
    echo "held: $(cat "$work/held"), server threads $(ls /proc/$server/task | wc -l)"
    searches "owner search, 1000 half-sent connections open"
    kill $holder
    # 200 streams asked for at once, none read; the searches start as they do.
    python3 "$here/half_sent.py" 127.0.0.1 "$port" 200 "/u1/audio/$long.mp3" "$cookie" >"$work/streams" &
    holder=$!
    pids+=($holder)
    searches "owner search, while 200 streams start"
    echo "streams: $(cat "$work/streams"), $(grep -c ' 200 ' "$work/log") answers of 200 logged so far"
    kill $holder
    ;;
  memory)
    echo "memory: at start $(resident) kB"
    cat >"$work/mixed.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  local k = n % 10
  if k < 4 then
    return wrk.format("GET", "/gsearch.php?section=audio&q=small", { Host = "muzyka.home.arpa" })
  elseif k < 7 then
    return wrk.format("GET", "/u1/audio/$small.mp3", { Host = "cs1.muzyka.home.arpa", Cookie = "$cookie" })
  elseif k < 9 then
    return wrk.format("GET", "/gsearch.php?section=audio&q=small", { Host = "muzyka.home.arpa", Cookie = "$cookie" })
  else
    return wrk.format("GET", "/?act=login&email=bench%40muzyka.example&pass=wrong", { Host = "login.muzyka.home.arpa" })
  end
end
LUA
    wrk -t2 -c16 -d300s -s "$work/mixed.lua" "http://127.0.0.1:$port/" >"$work/wrk-mixed" &
    load=$!
    # wrk runs for a fixed time: it is stopped once the server's log holds 2 million lines.
    while kill -0 $load 2>/dev/null && [ "$(wc -l <"$work/log")" -lt 2000000 ]; do sleep 1; done
    kill -INT $load 2>/dev/null || true
    wait $load 2>/dev/null || true
    echo "memory: after $(grep -c ' GET ' "$work/log") requests ($(grep -c ' GET login' "$work/log") logins) $(resident) kB"
    python3 "$here/header_flood.py" 127.0.0.1 "$port" 10 300000 | sort | uniq -c | sed 's/^/header flood: /'
    echo "memory: after the header flood $(resident) kB"
    ;;
  veth)
    ip netns add muzyka-bench
    trap 'ip netns del muzyka-bench 2>/dev/null || true; cleanup' EXIT
    ip link add muzyka-host type veth peer name muzyka-peer
    ip link set muzyka-peer netns muzyka-bench
    ip addr add 10.203.0.1/24 dev muzyka-host
    ip link set muzyka-host up
    ip netns exec muzyka-bench ip addr add 10.203.0.2/24 dev muzyka-peer
    ip netns exec muzyka-bench ip link set muzyka-peer up
    ip netns exec muzyka-bench ip link set lo up
    readers=()
    for who in ours nginx; do
      if [ $who = ours ]; then
        url="http://cs1.muzyka.home.arpa/u1/audio/$long.mp3"
        opts=(--connect-to "::10.203.0.1:$port" -H "Cookie: $cookie")
      else
        url="http://10.203.0.1:18473/long.mp3"
        opts=()
      fi
      ip netns exec muzyka-bench curl -s -o /dev/null --limit-rate 40000 "${opts[@]}" \
        -w "veth: $who: %{http_code}, %{size_download} of 6000000 bytes in %{time_total} s, curl exit %{exitcode}\n" \
        "$url" >"$work/veth-$who" 2>&1 &
      readers+=($!)
    done
    wait "${readers[@]}" 2>/dev/null || true
    sleep 1
    cat "$work/veth-ours" "$work/veth-nginx"
    grep 'long.mp3\|/u1/audio/' "$work/log" | tail -1 | sed 's/^/veth: server log: /'
    ;;
  esac
done
