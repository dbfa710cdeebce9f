#!/usr/bin/env python3
"""A mutation sample of the test suite, run by hand.

Each mutant in the list (scripts/mutants.txt) is one change of text in one
file. They are applied one at a time to a scratch copy of the tree, which is
rebuilt incrementally and its suite run; then the file is put back. A mutant
the suite fails on is killed; one it passes survives and wants a test, or a
note that it is equivalent. Not a gate: it sets no figure to reach.

  scripts/mutate.py                     every mutant, release preset
  scripts/mutate.py --only pic,kernel   the mutants whose name or file has
                                        one of these words
  scripts/mutate.py --check             only that each mutant's text is
                                        found once, as the code moves on
"""

import argparse
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


@dataclasses.dataclass
class Mutant:
    name: str
    file: str
    original: str
    replacement: str
    line: int  # of the list, for messages


def parse_list(path):
    """The list: `file: path` sets the file for the mutants after it; each
    mutant is `name: ...`, then its original lines, each after "- ", then
    its replacement lines, each after "+ " (none: the text goes). Lines
    starting with # and blank lines are comments."""
    mutants, errors = [], []
    current_file = None
    mutant = None

    def finish():
        if mutant is None:
            return
        if not mutant["minus"]:
            errors.append(f"{path}:{mutant['line']}: mutant {mutant['name']!r} has no '- ' line")
            return
        mutants.append(Mutant(mutant["name"], mutant["file"], "\n".join(mutant["minus"]),
                              "\n".join(mutant["plus"]), mutant["line"]))

    for number, raw in enumerate(path.read_text().splitlines(), 1):
        if not raw.strip() or raw.startswith("#"):
            continue
        if raw.startswith("file:"):
            finish()
            mutant = None
            current_file = raw[len("file:"):].strip()
        elif raw.startswith("name:"):
            finish()
            if current_file is None:
                errors.append(f"{path}:{number}: mutant before any 'file:' line")
            mutant = {"name": raw[len("name:"):].strip(), "file": current_file,
                      "minus": [], "plus": [], "line": number}
        elif raw[:2] in ("- ", "+ ") or raw in ("-", "+"):
            if mutant is None:
                errors.append(f"{path}:{number}: text outside a mutant")
                continue
            if raw[0] == "-" and mutant["plus"]:
                errors.append(f"{path}:{number}: '- ' line after a '+ ' line")
            mutant["minus" if raw[0] == "-" else "plus"].append(raw[2:])
        else:
            errors.append(f"{path}:{number}: not a 'file:', 'name:', '- ' or '+ ' line: {raw!r}")
    finish()
    names = [m.name for m in mutants]
    for name in sorted({n for n in names if names.count(n) > 1}):
        errors.append(f"{path}: two mutants named {name!r}")
    return mutants, errors


def check_texts(mutants, tree):
    """Why each mutant cannot be applied to tree, by name: its file is gone,
    or its text is not found exactly once."""
    stale = {}
    for m in mutants:
        source = tree / m.file
        if not source.is_file():
            stale[m.name] = f"{m.file} not found"
            continue
        found = source.read_text().count(m.original)
        if found != 1:
            stale[m.name] = f"text found {found} times in {m.file} (list line {m.line})"
    return stale


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=ROOT, check=True, capture_output=True).stdout
    return [f for f in out.decode().split("\0") if f and (ROOT / f).is_file()]


def sync_scratch(scratch):
    """The working tree's files into scratch. A file whose bytes have not
    changed is left alone, so the scratch build stays incremental."""
    wanted = set(tracked_files())
    for name in wanted:
        source, target = ROOT / name, scratch / name
        if target.is_file() and target.read_bytes() == source.read_bytes():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        # Stamped now, not with the source's time: a file a stopped run left
        # mutated has a newer object, which an older stamp would keep.
        shutil.copy(source, target)
    for path in scratch.rglob("*"):
        rel = path.relative_to(scratch).as_posix()
        if rel.startswith("build/") or rel == "build":
            continue
        if path.is_file() and rel not in wanted:
            path.unlink()


def run(command, cwd, timeout=None):
    """Runs command in its own process group; on a timeout the whole group
    goes, so no test is left running. Returns (exit code or None, output)."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output


def build(scratch, preset, jobs):
    return run(["cmake", "--build", "--preset", preset, "-j", str(jobs)], scratch)


def run_suite(scratch, preset, jobs, test_timeout, suite_timeout, exclude):
    # The whole suite, not to its first failure: every test a mutant fails
    # shows which tests see it, and a test failing alone under load shows as
    # the odd one out.
    command = ["ctest", "--preset", preset, "-j", str(jobs), "--timeout", str(test_timeout),
               "--no-tests=error"]
    if exclude:
        command += ["-E", exclude]
    code, output = run(command, scratch, suite_timeout)
    failures = output.partition("The following tests FAILED:")[2]
    failed = re.findall(r"^\s*\d+ - (\S+) \(", failures, re.M)
    return code, failed, output


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", type=Path, default=ROOT / "scripts" / "mutants.txt")
    parser.add_argument("--preset", default="release")
    parser.add_argument("--jobs", "-j", type=int, default=8)
    parser.add_argument("--scratch", type=Path, default=ROOT / "build" / "mutate",
                        help="the scratch copy, kept between runs (default build/mutate)")
    parser.add_argument("--only", default="",
                        help="comma-separated words: the mutants whose name or file has one")
    parser.add_argument("--test-timeout", type=int, default=120,
                        help="seconds a test may take under a mutant (a hang is a kill)")
    parser.add_argument("--suite-timeout", type=int, default=900,
                        help="seconds the whole suite may take under one mutant")
    parser.add_argument("--exclude", default="web_panel_browser",
                        help="ctest -E regex of tests left out (default: the browser test)")
    parser.add_argument("--report", type=Path, help="also write the report here, as Markdown")
    parser.add_argument("--check", action="store_true",
                        help="only check that every mutant's text is found once")
    args = parser.parse_args()

    mutants, errors = parse_list(args.list)
    if errors:
        sys.exit("\n".join(errors))
    stale = check_texts(mutants, ROOT)
    if args.check:
        for name, why in stale.items():
            print(f"stale: {name}: {why}")
        print(f"{len(mutants)} mutants, {len(stale)} stale")
        sys.exit(1 if stale else 0)
    if args.only:
        words = [w.strip().lower() for w in args.only.split(",") if w.strip()]
        mutants = [m for m in mutants
                   if any(w in m.name.lower() or w in m.file.lower() for w in words)]
    if not mutants:
        sys.exit("no mutant selected")

    scratch = args.scratch.resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    print(f"scratch copy: {scratch}", flush=True)
    sync_scratch(scratch)
    code, output = run(["cmake", "--preset", args.preset], scratch)
    if code != 0:
        sys.exit(f"configure failed:\n{output[-3000:]}")
    code, output = build(scratch, args.preset, args.jobs)
    if code != 0:
        sys.exit(f"the unchanged tree does not build:\n{output[-3000:]}")
    started = time.monotonic()
    code, failed, output = run_suite(scratch, args.preset, args.jobs, args.test_timeout,
                                     args.suite_timeout, args.exclude)
    baseline = time.monotonic() - started
    if code != 0:
        sys.exit(f"the unchanged tree fails its suite ({', '.join(failed) or 'see below'}):\n"
                 f"{output[-3000:]}")
    print(f"unchanged tree: suite green in {baseline:.0f} s", flush=True)

    results = []  # (mutant, verdict, detail)
    for index, m in enumerate(mutants, 1):
        label = f"[{index}/{len(mutants)}] {m.name}"
        if m.name in stale:
            results.append((m, "stale", stale[m.name]))
            print(f"{label}: stale, {stale[m.name]}", flush=True)
            continue
        target = scratch / m.file
        original = target.read_bytes()
        mutated = original.decode().replace(m.original, m.replacement, 1)
        started = time.monotonic()
        try:
            target.write_text(mutated)
            code, output = build(scratch, args.preset, args.jobs)
            if code != 0:
                verdict, detail = "no build", (re.findall(r"error: .*", output) or ["?"])[0]
            else:
                code, failed, output = run_suite(scratch, args.preset, args.jobs,
                                                 args.test_timeout, args.suite_timeout,
                                                 args.exclude)
                if code is None:
                    verdict, detail = "killed", "the suite hung"
                elif code != 0:
                    more = f" and {len(failed) - 3} more" if len(failed) > 3 else ""
                    verdict, detail = "killed", (", ".join(failed[:3]) + more) or "suite failed"
                else:
                    verdict, detail = "survived", ""
        finally:
            target.write_bytes(original)
        results.append((m, verdict, detail))
        print(f"{label}: {verdict} {detail} ({time.monotonic() - started:.0f} s)", flush=True)
    # Leave the scratch build matching the tree.
    build(scratch, args.preset, args.jobs)

    counts = {v: sum(1 for _, verdict, _ in results if verdict == v)
              for v in ("killed", "survived", "no build", "stale")}
    lines = [f"| mutant | file | verdict | by |", "| --- | --- | --- | --- |"]
    for m, verdict, detail in results:
        lines.append(f"| {m.name} | {m.file} | {verdict} | {detail.replace('|', '/')} |")
    summary = (f"{len(results)} mutants ({args.preset}): {counts['killed']} killed, "
               f"{counts['survived']} survived, {counts['no build']} did not build, "
               f"{counts['stale']} stale")
    print("\n" + "\n".join(lines) + "\n\n" + summary)
    if args.report:
        args.report.write_text("\n".join(lines) + "\n\n" + summary + "\n")


if __name__ == "__main__":
    main()
