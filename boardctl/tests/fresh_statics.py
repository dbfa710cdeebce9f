#!/usr/bin/env python3
"""Runs the counting program (boardctl with counters in its statics) where
one process runs many boards, and holds it to boardctl:

    fresh_statics.py COUNTING BOARDCTL SCENARIO...

- the files one by one and eight at a time report the same, line for line,
  and as boardctl reports them (a missing file among them, for a report
  that is not a pass);
- an exploration's summary is boardctl's, but for its speed, and a seed
  run alone is what it was among the others.

Every board of the counting program fails its checks unless its statics
start as a fresh process has them.
"""
import re
import subprocess
import sys
import tempfile

SPEED = re.compile(r"; \d+ runs/s$", re.M)


def run(args, folder):
    done = subprocess.run(args, cwd=folder, capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout


def main():
    counting, boardctl, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    files = files + ["missing.yaml"]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        one = run([counting, "--scenario", *files], folder)
        eight = run([counting, "--jobs", "8", "--scenario", *files], folder)
        theirs = run([boardctl, "--jobs", "8", "--scenario", *files], folder)
        if one != eight:
            failures.append(f"--jobs 8 is not --jobs 1:\n{eight[1]}\n---\n{one[1]}")
        if eight != theirs:
            failures.append(f"the counting program is not boardctl:\n{eight[1]}\n---\n{theirs[1]}")
        if f"{len(files) - 1} passed, 0 failed, 1 invalid" not in one[1]:
            failures.append(f"not every file passed:\n{one[1]}")

        explore = ["--explore", "300", "--seed", "1", "--repro", folder + "/repro.yaml"]
        mine = run([counting, *explore], folder)
        want = run([boardctl, *explore], folder)
        if SPEED.sub("", mine[1]) != SPEED.sub("", want[1]) or mine[0] != 0:
            failures.append(f"the exploration differs:\n{mine[1]}\n---\n{want[1]}")
        alone = run([counting, "--explore", "1", "--seed", "300", "--repro", folder + "/repro.yaml"], folder)
        if alone[0] != 0 or ", 0 failed;" not in alone[1]:
            failures.append(f"seed 300 alone:\n{alone[1]}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
