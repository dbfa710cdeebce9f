#!/usr/bin/env python3
"""The explorer's peak memory against its number of runs: each run's
program allocates objects it never frees, which must not pile up.

    explore_memory.py [PROGRAM] [--runs 20000,100000] [--core N]

Prints the peak resident size of each exploration and the growth per
thousand runs between the first and the last; the goal is under 100 MB at
a million runs, so a flat line (growth near 0).
"""
import argparse
import os
import subprocess
import tempfile


def peak_kb(args, folder):
    child = subprocess.Popen(args, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0 and os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"{' '.join(args)}: exit status {status}")
    return usage.ru_maxrss


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program", nargs="?", default="build/release/boardctl/boardctl", type=os.path.abspath)
    p.add_argument("--runs", default="20000,100000")
    p.add_argument("--core", default="")
    a = p.parse_args()
    counts = [int(n) for n in a.runs.split(",")]
    peaks = {}
    with tempfile.TemporaryDirectory() as folder:
        for n in counts:
            args = [a.program, "--explore", str(n), "--seed", "1", "--repro", folder + "/repro.yaml"]
            if a.core:
                args = ["taskset", "-c", a.core] + args
            peaks[n] = peak_kb(args, folder)
            print(f"{n:8d} runs: peak {peaks[n] / 1024:7.1f} MB")
    first, last = counts[0], counts[-1]
    if last > first:
        growth = (peaks[last] - peaks[first]) / 1024 / ((last - first) / 1000)
        print(f"growth: {growth:.3f} MB per 1000 runs; at a million runs about "
              f"{(peaks[first] / 1024 + growth * (1_000_000 - first) / 1000):.0f} MB (goal < 100)")


if __name__ == "__main__":
    main()
