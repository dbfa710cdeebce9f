#!/usr/bin/env python3
"""Runs trace_bench once and prints how fast a recorded run goes against a plain one."""
import sys

from medians import run_medians

bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/trace_bench"
rate, written = {}, 0.0
for name, b in run_medians(bench).items():
    rate[name.split("/")[0]] = b["items_per_second"]
    written = max(written, b.get("MB_written", 0.0))
plain, traced = rate["BM_BoardctlHourPlain"], rate["BM_BoardctlHourTraced"]
print(f"plain run:  {plain:10.0f} virtual s per s")
print(f"traced run: {traced:10.0f} virtual s per s ({written:.1f} MB written per hour)")
print(f"traced / plain: {traced / plain:.2f} (goal >= 0.5)")
