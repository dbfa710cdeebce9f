#!/usr/bin/env bash
# Installs the Debian packages that building and testing boardctl need.
# Quick when they are all there already.
set -euo pipefail

PACKAGES=(build-essential cmake g++ pkg-config libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libyaml-cpp-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev libpng-dev clang libclang-rt-14-dev libcpp-httplib-dev console-data chromium gtkwave sigrok-cli valgrind python3 gdb)
# The scenarios' coverage report (scripts/coverage.sh).
PACKAGES+=(gcovr)

# Playwright for the browser test of the front panel, from the npm registry.
# Tried once a day at most: where the registry cannot be reached, npm would
# wait about a minute on every run, and the browser test says it is skipped.
install_playwright() {
  local tests stamp today
  tests=$(cd "$(dirname "$0")/../web/tests" && pwd)
  stamp=$tests/.npm-ci-failed
  today=$(date +%F)
  command -v npm >/dev/null || return 0
  cmp -s "$tests/package-lock.json" "$tests/node_modules/.installed-lock" && return 0
  if [[ $(cat "$stamp" 2>/dev/null) == "$today" ]]; then
    echo "npm ci failed earlier today (web/tests/.npm-ci-failed): the browser test will be skipped"
    return 0
  fi
  if (cd "$tests" && npm ci --no-audit --no-fund --fetch-retries=0 --fetch-timeout=20000 &&
      cp package-lock.json node_modules/.installed-lock); then
    rm -f "$stamp"
  else
    echo "$today" >"$stamp"
    echo "npm ci failed in web/tests (not tried again today): the browser test will be skipped"
  fi
}

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
# Debian's Node.js and npm for the browser test, unless some are there (the
# test needs Node.js 18, what Debian 12 ships, or later).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [[ ${#missing[@]} -eq 0 ]]; then
  install_playwright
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
install_playwright
