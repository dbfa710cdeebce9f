#!/usr/bin/env python3
"""Writes the long scenario files the reader is measured on into a folder,
and with --measure runs each through boardctl on a fresh host-folder disk:

  operator_10h.yaml  ten hours at the console: every 30 s LED 3 toggled, a
                     button press and a switch changed; every 10 minutes
                     the log listed.
  keys_400s.yaml     a key every 10 ms for 400 s: 80,000 steps, as many as
                     yaml-cpp's node tree read within the old bounds.
  keys_1h.yaml       an hour of a key every 10 ms: 720,000 steps.

  bench/scenario_files.py DIR [--measure BOARDCTL [--cpu N] [--runs N]]

It prints for each file the median wall time, the peak resident memory and
the bytes of memory per byte of YAML: the peak less that of a scenario with
no steps, measured in the same run, over the file's size.
"""
import argparse
import pathlib
import shutil
import statistics
import subprocess
import time


def operator(hours):
    lines = ["name: ten hours at the console", "steps:"]
    for cycle in range(hours * 3600 // 30):
        lines.append("  - wait: 30s")
        lines.append('  - type: "l\\r"')
        lines.append('  - type: "3\\r"')
        lines.append("  - press-button: 1")
        lines.append("  - set-switch: {n: %d, on: %s}" % (cycle % 8, "true" if cycle % 16 < 8 else "false"))
        if cycle % 20 == 19:
            lines.append('  - type: "v\\r"')
    return "\n".join(lines) + "\n"


def keys(seconds):
    lines = ["name: keys", "steps:"]
    for _ in range(seconds * 100):
        lines.append('  - type: "1"')
        lines.append("  - wait: 10ms")
    return "\n".join(lines) + "\n"


def run(boardctl, cpu, folder, yaml):
    """Wall seconds and peak resident KiB of one run on a fresh disk, or the
    reason it was refused."""
    disk = folder / "disk"
    shutil.rmtree(disk, ignore_errors=True)
    disk.mkdir()
    # GNU time's figure: a child of this script would start with its memory.
    peak = folder / "peak"
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak), "taskset", "-c", str(cpu), boardctl,
                           "--disk", str(disk), "--scenario", str(yaml)], capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        return None, done.stdout.splitlines()[0] if done.stdout else done.stderr
    return wall, int(peak.read_text().split()[-1])


def measure(boardctl, cpu, runs, folder, names):
    def median_run(yaml):
        results = [run(boardctl, cpu, folder, yaml) for _ in range(runs)]
        if results[0][0] is None:
            return None, results[0][1]
        return statistics.median(r[0] for r in results), max(r[1] for r in results)

    _, empty_kib = median_run(folder / "empty.yaml")
    print("a scenario with no steps: %.1f MB peak" % (empty_kib * 1024 / 1e6))
    for name in names:
        yaml = folder / name
        size = yaml.stat().st_size
        wall, kib = median_run(yaml)
        if wall is None:
            print("%-18s %6.2f MB  refused: %s" % (name, size / 1e6, kib))
            continue
        print("%-18s %6.2f MB  %6.3f s  %7.1f MB peak  %5.1f bytes per byte" %
              (name, size / 1e6, wall, kib * 1024 / 1e6, (kib - empty_kib) * 1024 / size))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir")
    parser.add_argument("--measure", metavar="BOARDCTL")
    parser.add_argument("--cpu", type=int, default=0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    folder = pathlib.Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    files = {"operator_10h.yaml": operator(10), "keys_400s.yaml": keys(400), "keys_1h.yaml": keys(3600),
             "empty.yaml": "name: nothing\nsteps: []\n"}
    for name, text in files.items():
        (folder / name).write_text(text)
    if args.measure:
        names = [n for n in files if n != "empty.yaml"]
        measure(args.measure, args.cpu, args.runs, folder, names)


if __name__ == "__main__":
    main()
