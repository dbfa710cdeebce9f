#!/usr/bin/env python3
"""How --jobs over scenario files scales: the same heavy list of files run
one at a time and N at a time, each pinned to as many cores, the best of a
few rounds each, and the ratio of the times.

    jobs_ratio.py [PROGRAM] [--cores 0-7] [--copies 32] [--rounds 3] [--file soak.yaml]

The list is one heavy scenario (the soak test) named COPIES times. Goals:
--jobs 4 at least 3.6 times --jobs 1 on 4 free cores, --jobs 8 at least 7
times on 8.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def cores(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out += list(range(int(a), int(b or a) + 1))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program", nargs="?", default="build/release/boardctl/boardctl", type=os.path.abspath)
    p.add_argument("--cores", default="0-7")
    p.add_argument("--copies", type=int, default=32)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--file", default=os.path.join(HERE, "..", "reliability", "scenarios", "soak.yaml"))
    a = p.parse_args()
    pinned = cores(a.cores)
    files = [os.path.abspath(a.file)] * a.copies
    best = {}
    with tempfile.TemporaryDirectory() as folder:
        for jobs in sorted({1, 4, 8} & set(range(1, len(pinned) + 1)) | {1}):
            use = ",".join(str(c) for c in pinned[:max(jobs, 1)])
            for _ in range(a.rounds):
                t0 = time.perf_counter()
                done = subprocess.run(["taskset", "-c", use, a.program, "--jobs", str(jobs), "--scenario", *files],
                                      cwd=folder, capture_output=True, text=True)
                took = time.perf_counter() - t0
                if done.returncode != 0:
                    sys.exit(f"--jobs {jobs} failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
                best[jobs] = min(best.get(jobs, took), took)
            print(f"--jobs {jobs} on cores {use}: {best[jobs]:.2f} s for {len(files)} files")
    goals = {4: 3.6, 8: 7.0}
    for jobs in sorted(best):
        if jobs > 1:
            print(f"--jobs {jobs} / --jobs 1: {best[1] / best[jobs]:.2f}x (goal >= {goals.get(jobs, jobs * 0.9)})")


if __name__ == "__main__":
    main()
