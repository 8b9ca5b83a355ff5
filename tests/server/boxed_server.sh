#!/usr/bin/env bash
# The server under its system unit's restrictions, applied without systemd by the boxed_exec
# wrapper: as the user nobody, no capabilities, only the system calls of @system-service
# (expanded by systemd-analyze, as systemd expands them), sockets of AF_INET, AF_INET6 and
# AF_UNIX, no memory both writable and executable. It scans, makes its TLS key, and answers a
# login, a search, an MP3 and a FLAC made MP3 over HTTPS, and ends well on SIGTERM: a call
# outside the box would have ended it with SIGSYS.
# Usage: boxed_server.sh SERVER BOXED_EXEC
set -euo pipefail
server=$1 boxed=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze to name @system-service's calls"; exit 77; }
work=$(mktemp -d)
started=
cleanup() { [ -n "$started" ] && kill -KILL "$started" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "boxed_server: $*" >&2; [ -f "$work/log" ] && sed 's/^/  server: /' "$work/log" >&2; exit 1; }

expand() { # the system calls of a group, its groups expanded
  systemd-analyze syscall-filter "$1" | awk 'NR > 1 && $1 !~ /^#/ { print $1 }' | while read -r name; do
    if [[ $name == @* ]]; then expand "$name"; else echo "$name"; fi
  done
}
expand @system-service | sort -u >"$work/allowed"
[ "$(wc -l <"$work/allowed")" -gt 200 ] || fail "@system-service named only $(wc -l <"$work/allowed") calls"

mkdir -p "$work/music" "$work/state"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame -metadata artist=Boxed -metadata title=Tone "$work/music/tone.mp3"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=550:duration=3 -c:a flac -metadata artist=Boxed -metadata title=Lossless "$work/music/lossless.flac"
echo "boxed password" | "$server" account add boxed@home.example --state "$work/state" 2>/dev/null
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$work/state"; chmod 755 "$work"; chmod -R a+rX "$work/music"; fi

"$boxed" "$work/allowed" "$server" --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 --tls >"$work/port" 2>"$work/log" &
started=$!
for _ in $(seq 200); do grep -q 'tracks indexed' "$work/log" && break; kill -0 "$started" 2>/dev/null || break; sleep 0.05; done
grep -q '2 tracks indexed' "$work/log" || fail "no scan of the two tracks"
port=$(awk '/^port /{ print $2 }' "$work/port")
ask() { curl -sk --resolve "$1:$port:127.0.0.1" "${@:3}" "https://$1:$port$2"; }
cookie=$(ask login.muzyka.home.arpa "/?act=login&email=boxed%40home.example&pass=boxed%20password" -D - -o /dev/null |
  tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || fail "no session from the login"
page=$(ask muzyka.home.arpa "/gsearch.php?section=audio&q=boxed&name=1" -H "Cookie: $cookie")
files=$(grep -o "operate([0-9]*,[0-9]*,[0-9]*,'t[0-9]*'" <<<"$page" | sed -E "s/.*'(t[0-9]+)'/\1/")
[ "$(wc -w <<<"$files")" = 2 ] || fail "the search did not list both tracks: $(head -c 300 <<<"$page")"
for file in $files; do
  ask cs1.muzyka.home.arpa "/u1/audio/$file.mp3" -H "Cookie: $cookie" -o "$work/$file.mp3"
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/$file.mp3")
  awk -v s="$seconds" 'BEGIN { exit !(s > 2.9 && s < 3.2) }' || fail "$file came as ${seconds:-nothing} s"
done
cmp -s "$work/music/tone.mp3" "$work/$(head -1 <<<"$files").mp3" || cmp -s "$work/music/tone.mp3" "$work/$(tail -1 <<<"$files").mp3" ||
  fail "the MP3 did not come as it is"
kill -TERM "$started"
for _ in $(seq 200); do kill -0 "$started" 2>/dev/null || break; sleep 0.05; done
kill -0 "$started" 2>/dev/null && { kill -KILL "$started"; fail "the server did not end within 10 s of SIGTERM"; }
status=0
wait "$started" || status=$?
started=
[ "$status" = 0 ] || fail "the server ended with status $status ($( [ "$status" = 159 ] && echo SIGSYS: a call outside the box))"
echo "boxed_server: boxed in, the server made its key, scanned, answered a login, a search, an MP3 and a transcode over HTTPS, and ended well"
