#!/usr/bin/env bash
# Which kernel situations the project's scenarios bring about: runs every
# scenario with --stats and sums the "kernel situation" tables, as the number
# of runs that had each and the times it came about in all.
#
#   scripts/kernel_states.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/kernel_states.sh BUILD_DIR}

{
  "$build/boardctl/boardctl" --scenario scenarios/*.yaml "$build"/scenarios/frequency_*.yaml \
    --stats --jobs 4
  "$build/boardctl4/boardctl4" --scenario scenarios/boardctl4/*.yaml --stats --jobs 4
} | awk '
  /^kernel situation / { table = 1; ++runs; next }
  table && /^$/ { table = 0; next }
  table && /^(ok|FAIL|scenarios:)/ { table = 0 }
  table {
    times = $NF
    $NF = ""
    sub(/ +$/, "")
    if (!($0 in total)) order[++n] = $0
    total[$0] += times
    if (times > 0) ++seen[$0]
    next
  }
  /^scenarios:/ { print "# " $0 > "/dev/stderr" }
  END {
    printf "%-34s %12s %8s   (%d runs)\n", "kernel situation", "runs with it", "times", runs
    for (i = 1; i <= n; ++i) printf "%-34s %12d %8d\n", order[i], seen[order[i]], total[order[i]]
  }'
