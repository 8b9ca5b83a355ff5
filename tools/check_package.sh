#!/usr/bin/env bash
# Builds the .deb from BUILD_DIR and checks it as a user would meet it: the files where the
# desktop looks (checked against the expected list), the entry and metadata valid; where this
# runs as root, installed with apt-get, started by its menu command, and removed leaving nothing.
# Usage: tools/check_package.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$build"
rm -f muzyka_*.deb
cpack -G DEB >/dev/null 2>&1
deb=$(ls muzyka_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
expected=(
  ./usr/bin/muzyka
  ./usr/bin/muzyka-server
  ./usr/share/applications/muzyka.desktop
  ./usr/share/metainfo/org.muzyka.Muzyka.metainfo.xml
  ./usr/share/man/man1/muzyka.1.gz
  ./usr/share/man/man1/muzyka-server.1.gz
)
for size in 16 32 48 256; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/muzyka.png"); done
for path in "${expected[@]}"; do
  grep -qx "$path" <<<"$listing" || { echo "check_package: $deb lacks $path" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || { echo "check_package: no computed dependencies: $depends" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/muzyka.desktop"
appstreamcli validate --no-net "$work/usr/share/metainfo/org.muzyka.Muzyka.metainfo.xml" >/dev/null
echo "check_package: $deb holds the ${#expected[@]} expected files; Depends: $depends"

[ "$(id -u)" = 0 ] || { echo "check_package: not root; the install itself is left out"; exit 0; }
dpkg-query -W -f='${Status}' muzyka 2>/dev/null | grep -q 'install ok installed' && { echo "check_package: muzyka is installed already; left as it is"; exit 0; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$build/$deb" >/dev/null
command=$(awk -F= '/^Exec=/{ print $2 }' /usr/share/applications/muzyka.desktop)
version=$(env -i PATH=/usr/bin:/bin $command --version)
installed=$(dpkg-query -L muzyka)
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q muzyka >/dev/null
[[ "$version" == "muzyka "* ]] || { echo "check_package: the menu's command said '$version'" >&2; exit 1; }
left=0
while read -r path; do
  [ -f "$path" ] && { echo "check_package: $path is left after apt-get remove" >&2; left=1; }
done <<<"$installed"
[ "$left" = 0 ] || exit 1
echo "check_package: installed, '$command --version' said '$version', removed with nothing left"
