#!/usr/bin/env python3
"""Writes the long scenario files the reader is measured on into a folder:

  operator_10h.yaml  ten hours at the console: every 30 s LED 3 toggled, a
                     button press and a switch changed; every 10 minutes
                     the log listed.
  keys_1h.yaml       an hour of a key every 10 ms: 720,000 steps.

  bench/scenario_files.py DIR
then, e.g.:
  /usr/bin/time -v taskset -c 2 build/release/boardctl/boardctl --disk DIR/disk \\
      --scenario DIR/operator_10h.yaml
"""
import pathlib
import sys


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
    lines = ["name: an hour of keys", "steps:"]
    for _ in range(seconds * 100):
        lines.append('  - type: "1"')
        lines.append("  - wait: 10ms")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    (out / "disk").mkdir(parents=True, exist_ok=True)
    (out / "operator_10h.yaml").write_text(operator(10))
    (out / "keys_1h.yaml").write_text(keys(3600))


if __name__ == "__main__":
    main()
