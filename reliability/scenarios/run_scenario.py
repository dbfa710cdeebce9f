#!/usr/bin/env python3
"""Runs one scenario of this folder through boardctl on a fresh disk folder.

  run_scenario.py BOARDCTL NAME [boardctl options...]

For a scenario that make_scenarios.py generates, the file must be what the
script writes now, and the run must leave logfil.txt byte for byte as the
script's model says: every record, in order, with its stamp.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import make_scenarios  # noqa: E402


def records(data):
    lines = data.split(b"\r\n")
    return [b" | ".join(lines[i:i + 9]).decode("latin-1") for i in range(0, len(lines) - 1, 9)]


def main():
    boardctl, name, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    path = os.path.join(HERE, name + ".yaml")
    expected = None
    if name in make_scenarios.MODELS:
        text, expected = make_scenarios.MODELS[name]()
        with open(path) as f:
            if f.read() != text:
                print(f"{path} is not what make_scenarios.py writes: run it again")
                return 1
    with tempfile.TemporaryDirectory(prefix="boardctl-" + name + "-") as disk:
        run = subprocess.run([boardctl, "--scenario", path, "--disk", disk] + extra)
        if run.returncode != 0 or expected is None:
            return run.returncode
        with open(os.path.join(disk, "logfil.txt"), "rb") as f:
            got = f.read()
    if got == expected:
        print(f"logfil.txt: {len(records(got))} records, {len(got)} bytes, as the model says")
        return 0
    want, have = records(expected), records(got)
    at = next((i for i, (w, h) in enumerate(zip(want, have)) if w != h), min(len(want), len(have)))
    print(f"logfil.txt differs from the model at record {at + 1} "
          f"({len(have)} records, {len(want)} expected)")
    print("  expected: " + (want[at] if at < len(want) else "no more records"))
    print("  found:    " + (have[at] if at < len(have) else "no more records"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
