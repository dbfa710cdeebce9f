#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each for a
# bounded time: first on the crash inputs kept in its room, then on a copy of
# its corpus, so the kept seeds stay as they are. The targets:
# record_reader_fuzz (the event log's reader, the scan and ReadAll take any
# bytes), scan_agreement_fuzz (the scan and the reader count alike), and
# vcd_reader_fuzz and csv_reader_fuzz (the waveform readers take any bytes
# within their limits), and reader_agreement_fuzz (the scenario reader's one
# pass reads any bytes as yaml-cpp's node tree does). Inputs that crash or
# hang one land in the room's fuzz/crashes/; commit them with the fix.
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
# Each target as ROOM/NAME, with its seed corpus.
declare -A corpus=(
  [eventlog/record_reader_fuzz]=eventlog/fuzz/corpus
  [eventlog/scan_agreement_fuzz]=eventlog/fuzz/corpus
  [host/vcd_reader_fuzz]=host/fuzz/corpus/vcd
  [host/csv_reader_fuzz]=host/fuzz/corpus/csv
  [scenario/reader_agreement_fuzz]=scenario/fuzz/corpus
)
targets=(eventlog/record_reader_fuzz eventlog/scan_agreement_fuzz host/vcd_reader_fuzz host/csv_reader_fuzz
         scenario/reader_agreement_fuzz)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]#*/}"

work=$(mktemp -d)
# The crash folders stay only where something crashed.
trap 'rm -rf "$work"; rmdir eventlog/fuzz/crashes host/fuzz/crashes scenario/fuzz/crashes 2>/dev/null || true' EXIT

for target in "${targets[@]}"; do
  room=${target%%/*}
  name=${target#*/}
  crashes=$room/fuzz/crashes
  fuzzer=$build/$room/$name
  echo "== $name"
  mkdir -p "$crashes"
  kept=("$crashes"/*)
  if [[ -e ${kept[0]} ]]; then
    echo "Re-running ${#kept[@]} kept crash input(s)"
    "$fuzzer" "${kept[@]}"
  fi
  rm -rf "$work/corpus"
  cp -r "${corpus[$target]}" "$work/corpus"
  # -timeout: an input that takes this long counts as a hang.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name-" "$work/corpus"
done
