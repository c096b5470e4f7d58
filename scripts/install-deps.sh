#!/usr/bin/env bash
# Installs what building, running and testing Tarnwick needs on Debian 12.
# Idempotent: it only calls apt when a package is missing.
#   install-deps.sh        what `make run` and `make test` need
#   install-deps.sh fuzz   that, and clang-16 with libFuzzer and the sanitizers' runtimes for `make fuzz`
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
packages=$(grep -v '^\s*#' "$here/packages.txt" | tr -s ' \n' ' ')
if [ "${1:-}" = fuzz ]; then
  packages="$packages $(grep -v '^\s*#' "$here/packages-fuzz.txt" | tr -s ' \n' ' ')"
fi
backports="libsqlcipher-dev sqlcipher cmake"

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_backports=0
if ! dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^4\.6'; then need_backports=1; fi
if ! cmake --version 2>/dev/null | head -1 | grep -qE ' 3\.(2[89]|3[0-9])'; then need_backports=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $need_backports -eq 0 ]; then
  exit 0
fi

# bookworm-backports reuses the mirror and keyring of the machine's own Debian sources.
list=/etc/apt/sources.list.d/tarnwick-backports.sources
if [ ! -f "$list" ]; then
  src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    uri=$(awk '/^URIs:/{print $2; exit}' "$src")
    keyring=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  else
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' /etc/apt/sources.list)
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  fi
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
    "$uri" "${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}" | sudo_ tee "$list" >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
sudo_ apt-get update -q
sudo_ apt-get install -y -q -t bookworm-backports $backports
if [ ${#missing[@]} -gt 0 ]; then
  sudo_ apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
