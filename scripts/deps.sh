#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Quiet and quick when everything is there; runs apt-get update only when a
# package is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache clang-format
  libssl-dev openssl libzip-dev zlib1g-dev
  libpng-dev libjpeg62-turbo-dev libpugixml-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libserialport-dev
  libboost-dev libboost-filesystem-dev libboost-iostreams-dev
  cimg-dev imagemagick
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip python3 time
)
packages+=("$@")

# One dpkg-query for all of them (one a package costs a process start, which
# a loaded machine makes slow): each installed package ("ii") is known by its
# name and by its name with the architecture; a name dpkg does not know
# prints nothing.
declare -A installed=()
while read -r name qualified status; do
  if [[ "$status" == ii* ]]; then
    installed[$name]=1
    installed[$qualified]=1
  fi
done < <(dpkg-query -W -f='${Package} ${binary:Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
