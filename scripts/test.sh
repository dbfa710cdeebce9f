#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration and runs every
# test; arguments go to CTest, e.g. scripts/test.sh -L scenario, or -R Kernel.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
cmake --preset debug
cmake --build --preset debug -j "$(nproc)"
ctest --preset debug "$@"
