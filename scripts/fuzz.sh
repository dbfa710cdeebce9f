#!/usr/bin/env bash
# Builds the libFuzzer targets of the event log (preset fuzz, clang) and runs
# each for a bounded time: first on the crash inputs kept in the repository,
# then on a copy of the corpus, so the kept seeds stay as they are. The
# targets: record_reader_fuzz (the reader, the scan and ReadAll take any
# bytes) and scan_agreement_fuzz (the scan and the reader count alike).
# Inputs that crash or hang one land in eventlog/fuzz/crashes/; commit them
# with the fix.
#
#   scripts/fuzz.sh [SECONDS]    (per target, default 30)
#
# FUZZ_BUILD_DIR overrides the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its compiler-rt.
scripts/setup.sh test

seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build/fuzz}
crashes=eventlog/fuzz/crashes
targets=(record_reader_fuzz scan_agreement_fuzz)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$crashes"
kept=("$crashes"/*)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  fuzzer=$build/eventlog/$target
  echo "== $target"
  if [[ -e ${kept[0]} ]]; then
    echo "Re-running ${#kept[@]} kept crash input(s)"
    "$fuzzer" "${kept[@]}"
  fi
  rm -rf "$work/corpus"
  cp -r eventlog/fuzz/corpus "$work/corpus"
  # -timeout: an input that takes this long counts as a hang.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" "$work/corpus"
done
