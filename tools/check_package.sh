#!/usr/bin/env bash
# Builds the two .debs from BUILD_DIR and checks them as a user would meet them: the files where
# the desktop and systemd look (against the expected lists), the player's Qt kept out of the
# server, lintian without errors, the entry, the metadata and the units valid; where this runs
# as root, both installed with apt-get, the player started by its menu command, the server
# started and asked for a login and a search, and both removed leaving nothing.
# Usage: tools/check_package.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$build"
rm -f muzyka_*.deb muzyka-server_*.deb
cpack -G DEB >/dev/null 2>&1
player=$(ls muzyka_*.deb)
server=$(ls muzyka-server_*.deb)
fail() { echo "check_package: $*" >&2; exit 1; }

# has_files DEB PATH...: the package holds each path.
has_files() {
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for path in "$@"; do grep -qx "$path" <<<"$listing" || fail "$deb lacks $path"; done
}
player_files=(./usr/bin/muzyka ./usr/share/applications/muzyka.desktop ./usr/share/metainfo/org.muzyka.Muzyka.metainfo.xml
  ./usr/share/man/man1/muzyka.1.gz ./usr/share/doc/muzyka/copyright ./usr/share/doc/muzyka/changelog.gz
  ./usr/share/doc/muzyka/README.md)
for size in 16 32 48 256; do player_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/muzyka.png"); done
server_files=(./usr/bin/muzyka-server ./usr/share/man/man1/muzyka-server.1.gz ./usr/lib/systemd/user/muzyka-server.service
  ./lib/systemd/system/muzyka-server.service ./usr/lib/sysusers.d/muzyka-server.conf
  ./usr/share/doc/muzyka-server/copyright ./usr/share/doc/muzyka-server/changelog.gz ./usr/share/doc/muzyka-server/README.md)
has_files "$player" "${player_files[@]}"
has_files "$server" "${server_files[@]}"
dpkg-deb -c "$player" | grep -q muzyka-server && fail "$player holds the server"
player_depends=$(dpkg-deb -f "$player" Depends)
server_depends=$(dpkg-deb -f "$server" Depends)
grep -q 'libqt6widgets6' <<<"$player_depends" || fail "no computed dependencies of the player: $player_depends"
grep -q 'libtag' <<<"$server_depends" || fail "no computed dependencies of the server: $server_depends"
grep -qi 'qt\|libcurl\|pulse\|portaudio' <<<"$server_depends" && fail "the server pulls in the player's libraries: $server_depends"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lintian --fail-on error -I "$player" "$server" >"$work/lintian" 2>&1 || { sed 's/^/check_package: lintian: /' "$work/lintian" >&2; fail "lintian found errors"; }
grep -i 'hardening' "$work/lintian" && fail "lintian finds the binaries built without the distribution's hardening"
# The system unit boxed in: systemd's own measure of what it leaves exposed, at most 2.0 of 10.
dpkg-deb -x "$server" "$work/server"
systemd-analyze security --offline=yes --threshold=20 "$work/server/lib/systemd/system/muzyka-server.service" >"$work/exposure" 2>&1 ||
  fail "the system unit is exposed: $(tail -1 "$work/exposure")"
exposure=$(grep -o 'exposure level for muzyka-server.service: [0-9.]*' "$work/exposure" | awk '{ print $NF }')
dpkg-deb -x "$player" "$work/player"
desktop-file-validate "$work/player/usr/share/applications/muzyka.desktop"
appstreamcli validate --no-net "$work/player/usr/share/metainfo/org.muzyka.Muzyka.metainfo.xml" >/dev/null
echo "check_package: $player and $server hold the ${#player_files[@]} and ${#server_files[@]} expected files; lintian finds no error" \
  "and no hardening tag; the system unit's exposure is $exposure"

[ "$(id -u)" = 0 ] || { echo "check_package: not root; the install itself is left out"; exit 0; }
for package in muzyka muzyka-server; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
    { echo "check_package: $package is installed already; left as it is"; exit 0; }
done
music_there=no
[ -e /srv/music ] && music_there=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$build/$player" "$build/$server" >/dev/null
installed=$(dpkg-query -L muzyka muzyka-server)
remove() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -q muzyka muzyka-server >/dev/null; }
trap 'remove 2>/dev/null || true; rm -rf "$work"' EXIT

command=$(awk -F= '/^Exec=/{ print $2 }' /usr/share/applications/muzyka.desktop)
version=$(env -i PATH=/usr/bin:/bin $command --version)
[[ "$version" == "muzyka "* ]] || fail "the menu's command said '$version'"

# The units: valid, and off until enabled; the system unit's user made.
getent passwd muzyka >/dev/null || fail "no system user muzyka"
systemd-analyze verify --man=no /lib/systemd/system/muzyka-server.service
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no /usr/lib/systemd/user/muzyka-server.service
ls /etc/systemd/system/*.wants/muzyka-server.service /etc/systemd/user/*.wants/muzyka-server.service 2>/dev/null &&
  fail "a unit was enabled by the install"

# The system unit's folders, made by the install: its music and its state, the state its user's
# from the start, so that root's account command acts on it before the unit ever ran.
[ -d /srv/music ] || fail "no /srv/music"
[ "$(stat -c '%U %a' /var/lib/muzyka-server)" = "muzyka 700" ] || fail "/var/lib/muzyka-server is not muzyka's alone"
echo "unit password" | /usr/bin/muzyka-server account add unit@home.example 2>"$work/unit-account" ||
  fail "root's account add before the first start: $(cat "$work/unit-account")"
[ "$(stat -c %U /var/lib/muzyka-server/accounts.sqlite)" = muzyka ] || fail "the system unit's accounts are not its user's"

# The installed server over a folder of one track: a login, then a search with its session.
mkdir -p "$work/music"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -metadata artist=Packaged \
  -metadata title=Tone "$work/music/tone.mp3"
echo "package password" | /usr/bin/muzyka-server account add me@home.example --state "$work/state" 2>/dev/null
/usr/bin/muzyka-server --library "$work/music" --state "$work/state" --listen 127.0.0.1:0 >"$work/port" 2>"$work/log" &
started=$!
for _ in $(seq 100); do grep -q 'tracks indexed' "$work/log" && break; sleep 0.05; done
port=$(awk '/^port /{ print $2 }' "$work/port")
ask() { # ask HOST TARGET [COOKIE]: the whole answer
  local cookie_line=""
  [ -n "${3:-}" ] && cookie_line="Cookie: $3"$'\r\n'
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: %s\r\n%sConnection: close\r\n\r\n' "$2" "$1" "$cookie_line" >&3
  cat <&3
  exec 3<&-
}
cookie=$(ask login.muzyka.home.arpa "/?act=login&email=me%40home.example&pass=package%20password" |
  tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
page=$(ask muzyka.home.arpa "/gsearch.php?section=audio&q=packaged&name=1" "$cookie")
kill "$started"
wait "$started" || true
grep -q "Packaged" <<<"$page" || fail "the installed server found nothing: $(head -c 300 <<<"$page")"

remove
trap 'rm -rf "$work"' EXIT
left=0
while read -r path; do
  [ -f "$path" ] && { echo "check_package: $path is left after apt-get remove" >&2; left=1; }
done <<<"$installed"
[ "$left" = 0 ] || exit 1
[ -e /var/lib/muzyka-server ] && fail "/var/lib/muzyka-server (password hashes, the TLS key) is left after apt-get purge"
[ "$music_there" = no ] && rmdir /srv/music 2>/dev/null || true
echo "check_package: installed both, '$command --version' said '$version', the units verify and stay off," \
  "root's account add reached the unit's state, the server answered a login and a search, purged with nothing left"
