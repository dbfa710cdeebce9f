#!/usr/bin/env bash
# Installs the Debian packages that building and testing boardctl need.
# Quick when they are all there already.
set -euo pipefail

PACKAGES=(build-essential cmake g++ pkg-config libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libyaml-cpp-dev libcli11-dev nlohmann-json3-dev libpng-dev clang libclang-rt-14-dev)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
