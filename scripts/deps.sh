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

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
