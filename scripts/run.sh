#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts
# boardctl in this terminal, with the current folder as the board's disk.
# Arguments go to boardctl (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

(
  cd "$root"
  scripts/setup.sh run
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target boardctl
)
exec "$root/build/release/boardctl/boardctl" "$@"
