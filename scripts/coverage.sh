#!/usr/bin/env bash
# Builds the coverage preset (gcc --coverage), runs every scenario of
# scenarios/ through both programs as CTest registers them, and reports the
# lines and branches of the programs' own code that they reached:
#
#   build/coverage/report/summary.txt    the two totals
#   build/coverage/report/lines.txt      lines per file
#   build/coverage/report/branches.txt   branches per file
#   build/coverage/report/index.html     per file, with the source marked
#   build/coverage/report/kernel_states.txt  the kernel situations reached
#
#   scripts/coverage.sh
#
# Branches count every edge gcc made, those taken when a call throws
# included: gcov marks an edge as a throw only once its line has run, so
# leaving them out would make the total move from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v gcovr >/dev/null || scripts/setup.sh test

build=build/coverage
report=$build/report

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j 8

# Counts from an earlier run would add up with this one.
find "$build" -name '*.gcda' -delete
ctest --preset coverage -R '^scenario\.' -j 8

rm -rf "$report"
mkdir -p "$report"
filters=()
for room in boardctl boardctl4 tasking board eventlog; do
  filters+=(--filter "$room/")
done
gcovr --root . --object-directory "$build" "${filters[@]}" \
  --exclude '.*/tests/' --exclude '.*/fuzz/' \
  --exclude-directories "$build/CMakeFiles" \
  --json "$report/coverage.json" >/dev/null

from_json=(--root . --add-tracefile "$report/coverage.json")
gcovr "${from_json[@]}" --branches --txt "$report/branches.txt"
gcovr "${from_json[@]}" --html-details "$report/index.html" \
  --html-title "boardctl: what the scenarios reach"
# The lines report to its file and the summary to the screen. Never --txt
# /dev/null: gcovr replaces its output file, and as root that removes the
# device.
gcovr "${from_json[@]}" --txt "$report/lines.txt" --print-summary | tee "$report/summary.txt"
scripts/kernel_states.sh "$build" | tee "$report/kernel_states.txt"
echo "HTML report: $report/index.html"
