#!/usr/bin/env python3
"""Reads the card's value change dump back through gtkwave's converters
(vcd2fst, then fst2vcd) and through sigrok-cli on its 1-bit wires, and checks
the changes that the recording script makes: LED 3 lit and dark again,
switch 2 on, two presses, each raising IRQ 5 and being served, and channel 1
counting the 100 kHz signal in virtual time. A recording that was stopped
($dumpoff) is read up to the stop."""
import os
import subprocess
import sys
import tempfile

PRESSES = [0, 1, 0, 1, 0]
EXPECTED = {
    "led_port": [0xFF, 0xF7, 0xFF],
    "switch_port": [0xFF, 0xFB],
    "button": PRESSES,
    "irq5_request": PRESSES,
    "irq5_in_service": PRESSES,
    "led3": [0, 1, 0],
    "sw2": [0, 1],
}
for n in range(8):
    EXPECTED.setdefault(f"led{n}", [0])
    EXPECTED.setdefault(f"sw{n}", [0])
SIGNAL_HZ = 100000


def parse_vcd(text):
    """Value changes per signal name: [(time, value)], x as None."""
    names, changes, width = {}, {}, {}
    time = 0
    tokens = iter(text.split())
    for token in tokens:
        if token == "$var":
            _kind, size, ident, name = next(tokens), next(tokens), next(tokens), next(tokens)
            names[ident] = name
            width[name] = int(size)
            changes[name] = []
            while next(tokens) != "$end":
                pass
        elif token in ("$date", "$version", "$comment", "$timescale", "$scope", "$upscope"):
            while next(tokens) != "$end":
                pass
        elif token.startswith("$"):
            continue
        elif token.startswith("#"):
            time = int(token[1:])
        elif token[0] in "bB":
            value, ident = token[1:], next(tokens)
            add(changes, names[ident], time, None if "x" in value else int(value, 2))
        elif token[0] in "01xXzZ":
            add(changes, names[token[1:]], time, int(token[0]) if token[0] in "01" else None)
    return changes, width


def add(changes, name, time, value):
    seq = changes[name]
    if not seq or seq[-1][1] != value:
        seq.append((time, value))


def check_gtkwave(vcd, work, problems):
    fst = os.path.join(work, "card.fst")
    subprocess.run(["vcd2fst", vcd, fst], check=True, capture_output=True)
    back = subprocess.run(["fst2vcd", fst], check=True, capture_output=True, text=True).stdout
    changes, width = parse_vcd(back)
    for seq in changes.values():
        while seq and seq[-1][1] is None:
            seq.pop()
    for name, want in EXPECTED.items():
        got = [v for _, v in changes.get(name, [])]
        if got != want:
            problems.append(f"gtkwave: {name} goes {got}, expected {want}")
    # The count as sampled: each step matches the signal's periods since.
    counts = [(t, v) for t, v in changes.get("ch1_count", []) if v]
    if len(counts) < 20:
        problems.append(f"gtkwave: ch1_count changes only {len(counts)} times")
    for (t1, c1), (t2, c2) in zip(counts, counts[1:]):
        periods = t2 * SIGNAL_HZ // 10**9 - t1 * SIGNAL_HZ // 10**9
        if abs((c2 - c1) % 65536 - periods % 65536) > 1:
            problems.append(f"gtkwave: ch1_count {c1} at {t1} ns, {c2} at {t2} ns")
            break
    if width.get("ch1_count") != 16 or width.get("led_port") != 8:
        problems.append(f"gtkwave: widths {width}")
    return back


def check_sigrok(vcd_text, work, problems):
    # sigrok's reader takes 1-bit wires only: give it the dump without the
    # buses.
    wires = []
    skip = set()
    for line in vcd_text.splitlines():
        parts = line.split()
        if parts[:1] == ["$dumpoff"]:
            break
        if parts[:1] == ["$var"] and parts[2] != "1":
            skip.add(parts[3])
            continue
        if parts and parts[0][0] in "bB" and len(parts) == 2 and parts[1] in skip:
            continue
        wires.append(line)
    path = os.path.join(work, "wires.vcd")
    with open(path, "w") as f:
        f.write("\n".join(wires) + "\n")
    out = subprocess.run(["sigrok-cli", "-I", "vcd:compress=10", "-i", path, "-O", "csv"],
                         check=True, capture_output=True, text=True).stdout
    channels, rows = None, []
    for line in out.splitlines():
        if line.startswith("; Channels"):
            channels = [c.strip() for c in line.split(":", 1)[1].split(",")]
        elif line and line[0] in "01":
            rows.append([int(v) for v in line.split(",")])
    if not channels or not rows:
        problems.append("sigrok: no samples")
        return
    edges = {}
    for i, name in enumerate(channels):
        levels = [rows[0][i]]
        edges[name] = []
        for n, row in enumerate(rows[1:], 1):
            if row[i] != levels[-1]:
                levels.append(row[i])
                edges[name].append(n)
        want = EXPECTED.get(name)
        if want is not None and levels != want:
            problems.append(f"sigrok: {name} goes {levels}, expected {want}")
    # Each press raises the request with it; the CPU takes it after, and the
    # routine ends its service after that.
    for press, request, service in zip(edges["button"][::2], edges["irq5_request"][::2],
                                       edges["irq5_in_service"][::2]):
        if not press == request < service:
            problems.append(f"sigrok: press at sample {press}, request {request}, service {service}")


def main():
    vcd = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        check_gtkwave(vcd, work, problems)
        with open(vcd) as f:
            check_sigrok(f.read(), work, problems)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("waveform: fine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
