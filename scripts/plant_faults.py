#!/usr/bin/env python3
"""Whether the explorer alone finds planted faults, run by hand.

Each fault of the list (scripts/planted_faults.txt, in the format of
scripts/mutants.txt) is planted in turn in a scratch copy of the tree, in a
temporary folder that goes at the end. The copy's release preset is built,
and the random operator explores it, guided by a fresh corpus, on one core
(taskset) for at most the budget of wall time. Per fault: found or not, the
seconds to the first failure (its shrinking included), the reproducer's
steps and whether plain --scenario, and --explore 1 --replay --scenario,
fail on it. Not a CI test: it takes
minutes.

  scripts/plant_faults.py                    every fault, 60 s each, core 0
  scripts/plant_faults.py --only mailbox     the faults whose name or file has a word
  scripts/plant_faults.py --budget 30 --cpu 3
"""

import argparse
import os
import queue
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import mutate  # noqa: E402  the planting is shared with the mutation sample

ROOT = mutate.ROOT
FAILURE = re.compile(r"seed (\d+) broke (\S+): (.*)")
REPRO = re.compile(r"reproducer \((\d+) steps\)")


def program_of(fault):
    return "boardctl4" if fault.file.startswith("boardctl4/") else "boardctl"


def build(scratch, preset, jobs):
    return mutate.run(["cmake", "--build", "--preset", preset, "-j", str(jobs),
                       "--target", "boardctl", "boardctl4"], scratch)


def explore(binary, work, budget, cpu, seed):
    """Runs the explorer until its first failure or the budget. Returns
    (seconds, seed, invariant, detail, reproducer steps) or None."""
    corpus = work / "corpus"
    shutil.rmtree(corpus, ignore_errors=True)
    command = ["taskset", "-c", str(cpu), str(binary), "--explore", "100000000", "--seed", str(seed),
               "--corpus", str(corpus), "--repro", str(work / "repro.yaml")]
    started = time.monotonic()
    process = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, errors="replace", start_new_session=True)
    found = None
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(l) for l in process.stdout] + [lines.put(None)],
                              daemon=True)
    reader.start()
    try:
        # The first failure's two lines, or nothing by the budget.
        pending = None
        while True:
            left = budget - (time.monotonic() - started)
            try:
                line = lines.get(timeout=max(left, 0.01)) if left > 0 else None
            except queue.Empty:
                line = None
            if line is None:
                break
            match = FAILURE.search(line)
            if match and pending is None:
                pending = (time.monotonic() - started, match.group(1), match.group(2), match.group(3))
                continue
            steps = REPRO.search(line)
            if pending and steps:
                found = pending + (int(steps.group(1)),)
                break
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.communicate()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", type=Path, default=ROOT / "scripts" / "planted_faults.txt")
    parser.add_argument("--preset", default="release")
    parser.add_argument("--jobs", "-j", type=int, default=4, help="build jobs (default 4)")
    parser.add_argument("--budget", type=float, default=60.0, help="seconds of wall time a fault")
    parser.add_argument("--cpu", type=int, default=0, help="the core the explorer runs on")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", default="",
                        help="comma-separated words: the faults whose name or file has one")
    parser.add_argument("--report", type=Path, help="also write the table here, as Markdown")
    args = parser.parse_args()

    faults, errors = mutate.parse_list(args.list)
    if errors:
        sys.exit("\n".join(errors))
    stale = mutate.check_texts(faults, ROOT)
    if stale:
        sys.exit("\n".join(f"stale: {name}: {why}" for name, why in stale.items()))
    if args.only:
        words = [w.strip().lower() for w in args.only.split(",") if w.strip()]
        faults = [f for f in faults if any(w in f.name.lower() or w in f.file.lower() for w in words)]
    if not faults:
        sys.exit("no fault selected")

    scratch = Path(tempfile.mkdtemp(prefix="plant-faults-"))
    results = []
    try:
        print(f"scratch copy: {scratch}", flush=True)
        mutate.sync_scratch(scratch)
        code, output = mutate.run(["cmake", "--preset", args.preset], scratch)
        if code != 0:
            sys.exit(f"configure failed:\n{output[-3000:]}")
        code, output = build(scratch, args.preset, args.jobs)
        if code != 0:
            sys.exit(f"the unchanged tree does not build:\n{output[-3000:]}")
        work = scratch / "explore-work"
        work.mkdir()
        for index, fault in enumerate(faults, 1):
            label = f"[{index}/{len(faults)}] {fault.name}"
            target = scratch / fault.file
            original = target.read_bytes()
            try:
                target.write_text(original.decode().replace(fault.original, fault.replacement, 1))
                code, output = build(scratch, args.preset, args.jobs)
                if code != 0:
                    detail = (re.findall(r"error: .*", output) or ["?"])[0]
                    results.append((fault, "no build", detail, None, None, None))
                    print(f"{label}: does not build: {detail}", flush=True)
                    continue
                program = program_of(fault)
                binary = scratch / "build" / args.preset / program / program
                found = explore(binary, work, args.budget, args.cpu, args.seed)
                if not found:
                    results.append((fault, "not found", "", None, None, None))
                    print(f"{label}: not found in {args.budget:.0f} s", flush=True)
                    continue
                seconds, seed, invariant, detail, steps = found
                repro = str(work / "repro.yaml")
                code, _ = mutate.run([str(binary), "--scenario", repro], work, 120)
                plain = "fails" if code == 1 else f"exit {code}"
                code, _ = mutate.run([str(binary), "--explore", "1", "--replay", "--scenario", repro,
                                      "--repro", str(work / "again.yaml")], work, 120)
                replay = "fails" if code == 1 else f"exit {code}"
                results.append((fault, "found", f"{invariant} (seed {seed})", seconds, steps,
                                (plain, replay)))
                print(f"{label}: found in {seconds:.2f} s (seed {seed}), {invariant}, reproducer {steps} "
                      f"steps, --scenario {plain}, --replay {replay}", flush=True)
            finally:
                target.write_bytes(original)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    lines = ["| fault | program | verdict | invariant | seconds | steps | --scenario | --replay |",
             "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for fault, verdict, invariant, seconds, steps, replays in results:
        plain, replay = replays or ("", "")
        lines.append(f"| {fault.name} | {program_of(fault)} | {verdict} | {invariant} | "
                     f"{'' if seconds is None else f'{seconds:.2f}'} | {'' if steps is None else steps} | "
                     f"{plain} | {replay} |")
    found = [r for r in results if r[1] == "found"]
    small = [r for r in found if r[4] <= 10]
    summary = (f"{len(results)} faults, {args.budget:.0f} s each on core {args.cpu}: {len(found)} found, "
               f"{len(small)} with a reproducer of at most 10 steps; --scenario fails on "
               f"{sum(1 for r in small if r[5][0] == 'fails')} of them, "
               f"--explore 1 --replay --scenario on {sum(1 for r in small if r[5][1] == 'fails')}")
    print("\n" + "\n".join(lines) + "\n\n" + summary)
    if args.report:
        args.report.write_text("\n".join(lines) + "\n\n" + summary + "\n")
    sys.exit(0 if len(found) == len(results) else 1)


if __name__ == "__main__":
    main()
