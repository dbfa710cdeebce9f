#!/usr/bin/env bash
# Installs the Debian packages boardctl needs, on Debian 12 (bookworm) or 13
# (trixie). Quick when they are all there already.
#
#   scripts/setup.sh run     what building and running the programs need
#   scripts/setup.sh test    that, and what the tests, the fuzz run and the
#                            coverage report need (the default)
#
# As root it runs apt-get itself, otherwise through sudo; with neither it
# prints the command for root to run.
set -euo pipefail

mode=${1:-test}
case $mode in
  run | test) ;;
  *)
    echo "usage: scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

# Building (CMake also wants GoogleTest, Google Benchmark and libvterm, the
# terminal emulator the terminal tests read the screen through, to configure)
# and running.
PACKAGES=(build-essential cmake g++ pkg-config python3 libboost-context-dev libgtest-dev libgmock-dev
  libbenchmark-dev libvterm-dev libncurses-dev libyaml-cpp-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev libpng-dev
  libcpp-httplib-dev console-data)
if [[ $mode == test ]]; then
  # The browser test, the waveform checks, memcheck, the fuzz run (clang and
  # the compiler-rt of Debian's default clang, whatever its version), gdb's
  # task commands, the coverage report (scripts/coverage.sh), and the man
  # pages (pandoc) and Debian's package checker that the package test needs.
  PACKAGES+=(chromium gtkwave sigrok-cli valgrind clang libclang-rt-dev gdb gcovr pandoc lintian)
fi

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
if [[ $mode == test ]]; then
  # Debian's Node.js and npm for the browser test, unless some are there (the
  # test needs Node.js 18, what Debian 12 ships, or later).
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "setup.sh: not root and no sudo here; as root, run:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "(for example through su -c '...'), then run this script again." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ $mode == test ]]; then
  install_playwright
fi
