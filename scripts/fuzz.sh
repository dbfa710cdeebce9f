#!/usr/bin/env bash
# Builds the libFuzzer target of the record reader (preset fuzz, clang) and
# runs it for a bounded time: first on the crash inputs kept in the
# repository, then on a copy of the corpus, so the kept seeds stay as they
# are. Inputs that crash or hang it land in eventlog/fuzz/crashes/; commit
# them with the fix.
#
#   scripts/fuzz.sh [SECONDS]    (default 60)
#
# FUZZ_BUILD_DIR overrides the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its compiler-rt.
scripts/setup.sh test

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
crashes=eventlog/fuzz/crashes

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target record_reader_fuzz
fuzzer=$build/eventlog/record_reader_fuzz

mkdir -p "$crashes"
kept=("$crashes"/*)
if [[ -e ${kept[0]} ]]; then
  echo "Re-running ${#kept[@]} kept crash input(s)"
  "$fuzzer" "${kept[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r eventlog/fuzz/corpus "$work/corpus"

# -timeout: an input that takes this long counts as a hang.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$work/corpus"
