#!/usr/bin/env python3
"""Reads a task timeline (Chrome trace event JSON) with Python's own JSON
parser and checks it as a viewer would see it: every track named, the slices
of a task back to back from its creation to the end of the run, the tasks
starting in the order given, and the arrows, calls and counters asked for."""
import argparse
import json
import sys
from collections import defaultdict

EPS = 0.0005  # microseconds: half of the 1 ns step
TASK_STATES = {"running", "ready", "blocked", "delayed"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("--startup",
                    help="task names in the order they must first run, comma separated")
    ap.add_argument("--window", action="store_true",
                    help="recording started after power-on: every task track starts there")
    ap.add_argument("--first-wait", action="append", default=[],
                    help="TASK=LABEL: the slice in which the task first waits")
    ap.add_argument("--flow", action="append", default=[],
                    help="FROM>TO: an arrow from that track to a ready slice of that task")
    ap.add_argument("--call", action="append", default=[],
                    help="TRACK:CALL:OBJECT: a kernel call instant")
    ap.add_argument("--counter", action="append", default=[],
                    help="NAME=MAX: a counter track reaching that value at most")
    ap.add_argument("--counter-from", action="append", default=[],
                    help="NAME=VALUE: a counter track sampled where the recording starts, at that value")
    ap.add_argument("--woken-at", action="append", default=[],
                    help="TASK=SECONDS=BY: a ready slice starting at that virtual time")
    args = ap.parse_args()

    with open(args.trace, encoding="utf-8") as f:
        doc = json.load(f)
    events = doc["traceEvents"]
    problems = []

    names, sort_index = {}, {}
    for e in events:
        if e["ph"] == "M" and e["name"] == "thread_name":
            names[e["tid"]] = e["args"]["name"]
        if e["ph"] == "M" and e["name"] == "thread_sort_index":
            sort_index[e["tid"]] = e["args"]["sort_index"]
    tid_of = {name: tid for tid, name in names.items()}

    for e in events:
        if e["ph"] in ("X", "i", "s", "f") and e["tid"] not in names:
            problems.append(f"track {e['tid']} has no name ({e['name']} at {e['ts']})")

    slices = defaultdict(list)
    for e in events:
        if e["ph"] == "X":
            slices[e["tid"]].append(e)
    for track in slices.values():
        track.sort(key=lambda e: (e["ts"], -e["dur"]))
    run_end = max(e["ts"] + e["dur"] for track in slices.values() for e in track)
    ended = {e["tid"]: e["ts"] for e in events if e["ph"] == "i" and e["name"] == "ended"}

    # Task tracks: back to back from the first slice to the end of the run.
    task_tids = [tid for tid, track in slices.items() if track[0].get("cat") in TASK_STATES]
    for tid in task_tids:
        track = slices[tid]
        for a, b in zip(track, track[1:]):
            end = a["ts"] + a["dur"]
            if end > b["ts"] + EPS:
                problems.append(f"{names.get(tid)}: {a['name']} at {a['ts']} overlaps {b['name']}")
            elif end < b["ts"] - EPS:
                problems.append(f"{names.get(tid)}: gap after {a['name']} at {a['ts']}")
        last_end = track[-1]["ts"] + track[-1]["dur"]
        want = ended.get(tid, run_end)
        if abs(last_end - want) > EPS:
            problems.append(f"{names.get(tid)}: slices end at {last_end}, the run at {want}")

    # Other tracks (interrupt routines): slices nest or stay apart.
    for tid, track in slices.items():
        if tid in task_tids:
            continue
        open_ends = []
        for e in track:
            while open_ends and open_ends[-1] <= e["ts"] + EPS:
                open_ends.pop()
            end = e["ts"] + e["dur"]
            if open_ends and end > open_ends[-1] + EPS:
                problems.append(f"{names.get(tid)}: {e['name']} at {e['ts']} overlaps")
            open_ends.append(end)

    if args.window:
        begins = {slices[tid][0]["ts"] for tid in task_tids}
        if len(begins) != 1 or min(begins) <= 0:
            problems.append(f"task tracks begin at {sorted(begins)}, not all where recording started")

    # Start-up: each task runs before the next one is created, and waits
    # before it.
    startup = args.startup.split(",") if args.startup else []
    for name in startup:
        if name not in tid_of:
            problems.append(f"no track for {name}")
    if startup and not problems:
        firsts = []
        for name in startup:
            track = slices[tid_of[name]]
            first_run = next(e for e in track if e["name"] == "running")
            first_wait = next(e for e in track
                              if e["cat"] in ("blocked", "delayed") and e["ts"] > first_run["ts"])
            firsts.append((name, track[0]["ts"], first_run["ts"], first_wait))
        for (a, _, a_run, a_wait), (b, b_created, b_run, _) in zip(firsts, firsts[1:]):
            if not a_run < b_run:
                problems.append(f"{b} ran first at {b_run}, before {a} at {a_run}")
            if not a_wait["ts"] < b_created:
                problems.append(f"{b} was created before {a} first waited")
        waits = {name: wait["name"] for name, _, _, wait in firsts}
        for item in args.first_wait:
            name, label = item.split("=", 1)
            if waits.get(name) != label:
                problems.append(f"{name} first waits in {waits.get(name)!r}, expected {label!r}")
        # Most urgent on top: the tasks above the main task.
        if "main" in tid_of:
            for name in startup:
                if sort_index.get(tid_of[name], 0) >= sort_index.get(tid_of["main"], 0):
                    problems.append(f"{name} is not sorted above the main task")

    # Arrows: each end lands where a ready slice of its task starts, each
    # start inside a slice of its track.
    starts = {e["id"]: e for e in events if e["ph"] == "s"}
    arrows = []
    for e in events:
        if e["ph"] != "f":
            continue
        s = starts.get(e["id"])
        if s is None:
            problems.append(f"arrow {e['id']} has no start")
            continue
        target = [x for x in slices[e["tid"]] if abs(x["ts"] - e["ts"]) <= EPS and x["name"] == "ready"]
        source = [x for x in slices[s["tid"]] if x["ts"] - EPS <= s["ts"] <= x["ts"] + x["dur"] + EPS]
        if not target:
            problems.append(f"arrow {e['id']} to {names.get(e['tid'])} lands on no ready slice")
        if not source:
            problems.append(f"arrow {e['id']} from {names.get(s['tid'])} starts in no slice")
        arrows.append((names.get(s["tid"]), names.get(e["tid"])))
    for item in args.flow:
        source, target = item.split(">")
        if (source, target) not in arrows:
            problems.append(f"no arrow from {source} to {target}")

    for item in args.call:
        track, call, obj = item.split(":")
        if not any(e["ph"] == "i" and e["name"] == call and names.get(e["tid"]) == track
                   and e.get("args", {}).get("object") == obj for e in events):
            problems.append(f"no {call} on {obj} by {track}")

    for item in args.counter:
        name, most = item.split("=")
        values = [v for e in events if e["ph"] == "C" and e["name"] == name
                  for v in e["args"].values()]
        if not values:
            problems.append(f"no counter {name}")
        elif max(values) != int(most):
            problems.append(f"counter {name} reaches {max(values)}, expected {most}")

    recording_start = min(e["ts"] for e in events if e["ph"] != "M")
    for item in args.counter_from:
        name, value = item.split("=")
        samples = sorted((e["ts"], v) for e in events if e["ph"] == "C" and e["name"] == name
                         for v in e["args"].values())
        if not samples:
            problems.append(f"no counter {name}")
        elif samples[0][0] > recording_start + EPS or samples[0][1] != int(value):
            problems.append(f"counter {name} starts at {samples[0][0]} with {samples[0][1]}, "
                            f"expected {value} at {recording_start}")

    for item in args.woken_at:
        name, seconds, by = item.split("=")
        at = float(seconds) * 1e6
        if not any(e["name"] == "ready" and at <= e["ts"] < at + 1
                   and e.get("args", {}).get("by") == by for e in slices.get(tid_of.get(name), [])):
            problems.append(f"{name} not made ready by {by} at {seconds} s")

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(events)} events, {len(task_tids)} task tracks: fine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
