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

# Building (CMake also wants GoogleTest and Google Benchmark to configure) and
# running; help2man writes the man pages from --help.
PACKAGES=(build-essential cmake g++ pkg-config python3 libboost-context-dev libgtest-dev libgmock-dev
  libbenchmark-dev libncurses-dev libyaml-cpp-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev libpng-dev
  libcpp-httplib-dev console-data help2man)
if [[ $mode == test ]]; then
  # The browser test, the waveform checks, memcheck, the fuzz run (clang and
  # the compiler-rt of Debian's default clang, whatever its version) and the
  # coverage report (scripts/coverage.sh).
  PACKAGES+=(chromium gtkwave sigrok-cli valgrind clang libclang-rt-dev gcovr)
fi

# Playwright for the browser test of the front panel; npm comes with Node.js.
browser_test=$(cd "$(dirname "$0")/../web/tests" && pwd)
if [[ $mode == test ]] && command -v npm >/dev/null && ! cmp -s "$browser_test/package-lock.json" "$browser_test/node_modules/.installed-lock"; then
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
