#!/usr/bin/env python3
"""Runs kernel_bench once and prints the switch-cost ratios it is judged by."""
import sys

from medians import run_medians

bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/kernel_bench"
rate = {name.split("/")[0]: b["items_per_second"] for name, b in run_medians(bench).items()}
ns = {name: 1e9 / r for name, r in rate.items()}
for name, value in ns.items():
    print(f"{name:18s} {value:9.1f} ns per switch")
print(f"thread handoff / kernel switch: {ns['BM_ThreadHandoff'] / ns['BM_KernelSwitch']:.1f}x (goal >= 50)")
print(f"kernel switch / fiber switch:   {ns['BM_KernelSwitch'] / ns['BM_FiberSwitch']:.1f}x (goal <= 4)")
