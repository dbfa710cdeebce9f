#!/usr/bin/env bash
# Installs the Debian packages that building and testing boardctl need.
# Quick when they are all there already.
set -euo pipefail

PACKAGES=(build-essential cmake g++ pkg-config libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libyaml-cpp-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev libpng-dev clang libclang-rt-14-dev libcpp-httplib-dev console-data chromium gtkwave sigrok-cli valgrind python3 gdb)
# The scenarios' coverage report (scripts/coverage.sh).
PACKAGES+=(gcovr)

# Playwright for the browser test of the front panel; npm comes with Node.js.
browser_test=$(cd "$(dirname "$0")/../web/tests" && pwd)
if command -v npm >/dev/null && ! cmp -s "$browser_test/package-lock.json" "$browser_test/node_modules/.installed-lock"; then
  (cd "$browser_test" && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock) ||
    echo "npm ci failed in web/tests: the browser test will be skipped"
fi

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
