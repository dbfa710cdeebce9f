#!/usr/bin/env python3
"""Kills the log appender with SIGKILL at random moments while it appends,
starts it again, and checks with a reader of its own that every complete
record in the file is intact and in its place, that a record cut short is
only ever an unfinished one at the end, and that the count the restarted
program shows matches.

    crash_consistency.py APPENDER [--kills N] [--seed S] [--max-delay-ms MS]
                         [--min-inside SHARE]

Each kill comes a random time, up to MS, after the appender's first record;
the seed fixes those times, not what the appender has done by then. A
record reaches the host file in one write, so a kill is all but never
inside one; a run can be made to fail unless at least SHARE of the kills
landed inside a record (default 0), to show that a kill catches a record
that reaches the file line by line.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LOG = "logfil.txt"
NUMBER = re.compile(rb"(0|[1-9][0-9]{0,4})\Z")


def text_of(n):
    text = f"Post {n} "
    for i in range(n % 90):
        if len(text) >= 98:
            break
        text += chr(ord("a") + i % 26)
    return text.encode()


def is_number(line):
    return NUMBER.match(line) is not None and int(line) <= 65535


def parse(data, n, at):
    """From record n at byte at on: (complete records, offset past them,
    unfinished rest), or raises."""
    while at < len(data):
        lines = []
        pos = at
        while len(lines) < 9:
            end = data.find(b"\r\n", pos)
            if end < 0:
                break
            lines.append(data[pos:end])
            pos = end + 2
        whole = len(lines) == 9
        for i, line in enumerate(lines):
            good = line == text_of(n) if i == 0 else is_number(line)
            if not good:
                raise AssertionError(f"record {n} at byte {at}, line {i + 1}: {line!r}")
        if not whole:
            check_unfinished(data[at:], n, len(lines))
            return n, at, data[at:]
        n += 1
        at = pos
    return n, at, b""


def check_unfinished(rest, n, whole_lines):
    # A record reaches the file in one write, but a host may cut a write
    # short: any start of the record is allowed.
    fragment = rest.split(b"\r\n")[whole_lines]
    if whole_lines == 0:
        ok = (text_of(n) + b"\r").startswith(fragment)
    else:
        ok = re.fullmatch(rb"[0-9]{0,5}\r?", fragment) is not None
    if not ok:
        raise AssertionError(f"unfinished record {n} is not the start of one: {rest!r}")


# Under the sanitizers the leak check at each restart's exit would take most
# of the run; leaks are other tests' business.
RESTART_ENV = dict(os.environ,
                   ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))


def shown_count(program, disk):
    dump = os.path.join(disk, "..", "dump.txt")
    run = subprocess.run([program, "--headless", "--disk", disk, "--stop-at", "500ms",
                          "--screen-dump", dump], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60, env=RESTART_ENV)
    if run.returncode != 0:
        raise AssertionError(f"restart ended with {run.returncode}: {run.stderr}")
    with open(dump, encoding="utf-8") as f:
        found = re.search(r"Antal: (\d+)", f.read())
    if not found:
        raise AssertionError("the restart showed no count")
    return int(found.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--max-delay-ms", type=float, default=20.0)
    ap.add_argument("--min-inside", type=float, default=0.0)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    print(f"seed {seed} (repeat with --seed {seed})", flush=True)
    rng = random.Random(seed)

    root = tempfile.mkdtemp(prefix="crash-consistency-")
    disk = os.path.join(root, "disk")
    os.mkdir(disk)
    path = os.path.join(disk, LOG)
    open(path, "wb").close()
    kept = b""
    n = 0
    cut_mid_record = 0
    try:
        for kill in range(1, args.kills + 1):
            where = f"kill {kill} (seed {seed})"
            child = subprocess.Popen([args.program, "--headless", "--speed", "fast", "--disk", disk],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
            # Past start-up, whose scan grows with the file: the kill is to
            # come while records are being appended.
            give_up = time.monotonic() + 30
            while os.path.getsize(path) <= len(kept) and child.poll() is None:
                if time.monotonic() > give_up:
                    raise AssertionError(f"{where}: the appender appends nothing")
                time.sleep(0.0002)
            time.sleep(rng.uniform(0, args.max_delay_ms) / 1000)
            child.send_signal(signal.SIGKILL)
            _, err = child.communicate()
            if child.returncode != -signal.SIGKILL:
                raise AssertionError(f"{where}: the appender ended by itself "
                                     f"({child.returncode}): {err.decode(errors='replace')}")
            with open(path, "rb") as f:
                data = f.read()
            if not data.startswith(kept):
                raise AssertionError(f"{where}: records written before were changed")
            try:
                # What was kept last time is checked already.
                n, end, rest = parse(data, n, len(kept))
            except AssertionError as e:
                raise AssertionError(f"{where}: {e}") from None
            cut_mid_record += bool(rest)

            count = shown_count(args.program, disk)
            with open(path, "rb") as f:
                after = f.read()
            if count != n:
                raise AssertionError(f"{where}: the restart counts {count}, the file holds {n}")
            if after != data[:end]:
                raise AssertionError(f"{where}: the restart did not cut the file back to "
                                     f"its {n} complete records")
            if os.path.exists(os.path.join(disk, "logfil.bad")):
                raise AssertionError(f"{where}: an unfinished record was taken for damage")
            kept = after
        print(f"{args.kills} kills, {cut_mid_record} of them inside a record; "
              f"{n} records, all intact")
        if cut_mid_record < args.min_inside * args.kills:
            raise AssertionError(f"only {cut_mid_record} of {args.kills} kills landed inside "
                                 f"a record, fewer than {args.min_inside:.0%} (seed {seed})")
        return 0
    except AssertionError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        print(f"the disk is kept in {root}", file=sys.stderr)
        root = None
        return 1
    finally:
        if root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
