#!/usr/bin/env python3
"""Runs kernel_bench once and prints the switch-cost ratios it is judged by."""
import json
import subprocess
import sys

bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/kernel_bench"
out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                      "--benchmark_report_aggregates_only=true"],
                     check=True, capture_output=True, text=True).stdout
rate = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rate[b["run_name"].split("/")[0]] = b["items_per_second"]
ns = {name: 1e9 / r for name, r in rate.items()}
for name, value in ns.items():
    print(f"{name:18s} {value:9.1f} ns per switch")
print(f"thread handoff / kernel switch: {ns['BM_ThreadHandoff'] / ns['BM_KernelSwitch']:.1f}x (goal >= 50)")
print(f"kernel switch / fiber switch:   {ns['BM_KernelSwitch'] / ns['BM_FiberSwitch']:.1f}x (goal <= 10)")
