#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, and checks what it installed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
need=(dpkg-dev file systemd man-db)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The package is made from the test build (scripts/test.sh), stripped.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
rm -f build/plumeter_*.deb
(cd build && cpack >/dev/null)
deb=$(ls build/plumeter_*.deb)
echo "built $deb"
dpkg-deb --info "$deb" | sed -n '/Depends/p'
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" >/dev/null

/usr/bin/plumeter --help 2>&1 | grep -q '^usage: plumeter \[<flags>\]'
test -f /etc/velk-exporter/plumeter.yaml
man -w plumeter >/dev/null
test -f /usr/share/bash-completion/completions/plumeter
systemd-analyze verify /lib/systemd/system/plumeter.service
echo "package installed and checked: $deb"
