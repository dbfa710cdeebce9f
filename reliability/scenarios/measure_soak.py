#!/usr/bin/env python3
"""Times the soak and watches its memory from outside the process.

  reliability/scenarios/measure_soak.py build/release/boardctl/boardctl

Two runs of soak.yaml, each on a fresh disk folder, with /proc/PID/status
sampled every few milliseconds:
- as fast as the host goes: the wall time (goal: under 60 s) and the peak
  resident memory;
- paced at --ratio virtual seconds per wall second (default 2880: the day in
  30 s), so that each sample's virtual hour is known: the peak resident
  memory of every hour, and the last hour's against the first (goal: within
  10 %).
Both runs must pass and leave exactly the log of make_scenarios.py's model.
Exit code 0 when every goal is met.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import make_scenarios  # noqa: E402

EXPECTED_LOG = make_scenarios.soak()[1]


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run(boardctl, scenario, extra, interval):
    """Runs one soak; returns (exit code, wall seconds, [(wall s, VmRSS kB)], VmHWM kB, log ok)."""
    disk = tempfile.mkdtemp(prefix="boardctl-soak-")
    try:
        start = time.monotonic()
        proc = subprocess.Popen([boardctl, "--scenario", scenario, "--disk", disk] + extra,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        samples, hwm = [], 0
        while proc.poll() is None:
            rss = status_kb(proc.pid, "VmRSS")
            peak = status_kb(proc.pid, "VmHWM")
            if rss is not None:
                samples.append((time.monotonic() - start, rss))
            if peak is not None:
                hwm = max(hwm, peak)
            time.sleep(interval)
        wall = time.monotonic() - start
        output = proc.stdout.read()
        with open(os.path.join(disk, "logfil.txt"), "rb") as got:
            log_ok = got.read() == EXPECTED_LOG
        if proc.returncode != 0:
            sys.stdout.write(output)
        return proc.returncode, wall, samples, hwm, log_ok
    finally:
        shutil.rmtree(disk, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("boardctl")
    parser.add_argument("--scenario", default=os.path.join(HERE, "soak.yaml"))
    parser.add_argument("--ratio", type=float, default=2880.0)
    parser.add_argument("--hours", type=int, default=24)
    args = parser.parse_args()
    ok = True

    code, wall, samples, hwm, log_ok = run(args.boardctl, args.scenario, [], 0.005)
    print(f"fast run:   exit {code}, {wall:.2f} s wall time, peak resident {hwm} kB, "
          f"{len(samples)} samples, log {'as expected' if log_ok else 'DIFFERS'}")
    ok &= code == 0 and log_ok and wall < 60.0

    code, wall, samples, hwm, log_ok = run(args.boardctl, args.scenario,
                                           ["--speed", f"{args.ratio:g}"], 0.01)
    hours = {}
    for t, rss in samples:
        hour = int(t * args.ratio // 3600)
        if hour < args.hours:
            hours[hour] = max(hours.get(hour, 0), rss)
    print(f"paced run:  exit {code}, {wall:.2f} s wall time at {args.ratio:g}x, peak resident "
          f"{hwm} kB, log {'as expected' if log_ok else 'DIFFERS'}")
    print("peak resident memory by virtual hour (kB): " +
          " ".join(str(hours.get(h, "-")) for h in range(args.hours)))
    first, last = hours.get(0), hours.get(args.hours - 1)
    if first and last:
        growth = (last - first) / first * 100
        print(f"last hour {last} kB against first hour {first} kB: {growth:+.1f} % (goal: within 10 %)")
        ok &= abs(growth) <= 10.0
    else:
        print("too few samples for the first or last hour")
        ok = False
    ok &= code == 0 and log_ok
    print("soak goals met" if ok else "SOAK GOALS NOT MET")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
