#!/usr/bin/env python3
"""Writes the soak and button-storm scenarios and the logs they must leave.

A day of an operator at the board, minute by minute: a command every
minute (LED toggles, help, the LED menu's invalid and exit choices, line
editing, invalid commands), the push-button every five minutes and five
presses 1 ms apart every hour, a switch flipped every ten minutes, the
signal swept through 0 to 650 kHz once an hour, "v" every hour and "n"
every six hours, "x" at the end. The script models what the program
promises to keep, so the scenario's checks and the expected log bytes come
from the model, not from a run.

The storms: 10,000 keys typed at once, three times (the board keeps the
first 16 and drops the rest, commands among them included); both mailboxes
driven full by one burst; 10,000 presses of the push-button 1 ms apart,
each one refresh record. Each ends with "x" and exit code 0.

  reliability/scenarios/make_scenarios.py

writes soak.yaml, key_storm.yaml, mailbox_storm.yaml and button_storm.yaml
beside this script; run_scenario.py takes the logs they must leave from
here.
"""
import argparse
import datetime
import os

CLOCK = datetime.datetime(2003, 10, 27, 14, 5, 9)
SWEEP = [(0, "0"), (1000, "1kHz"), (2000, "2kHz"), (5000, "5kHz"), (10000, "10kHz"),
         (20000, "20kHz"), (50000, "50kHz"), (100000, "100kHz"), (200000, "200kHz"),
         (500000, "500kHz"), (650000, "650kHz"), (250000, "250kHz")]
START = ["Process LED startet", "Process Operator startet", "Process Switch startet",
         "Process Frekvens startet"]
REFRESH = "Switch bliver opdateret"
SHOWN = 15  # log lines the viewer's window shows after a listing


def cmd(c):
    return "Kommando indtastet: " + c


def yaml_text(s):
    out = '"'
    for ch in s:
        out += {"\r": "\\r", "\b": "\\b", '"': '\\"', "\\": "\\\\", "\n": "\\n"}.get(ch, ch)
    return out + '"'


def hms(seconds):
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h:02}:{m:02}:{s:02}"


def record_bytes(text, seconds):
    t = CLOCK + datetime.timedelta(seconds=seconds)
    day_of_week = (t.weekday() + 1) % 7  # Sunday 0
    fields = [t.year, t.month, day_of_week, t.day, t.hour, t.minute, t.second, 0]
    return "".join(str(x) + "\r\n" for x in [text] + fields).encode("latin-1")


class Soak:
    def __init__(self):
        self.steps = []
        self.log = [(text, 0) for text in START]  # (text, seconds since power-on)
        self.leds = 0
        self.switches = 0
        self.digit = 0
        self.stats = {"commands": 0, "invalid": 0, "presses": 0, "flips": 0, "signals": 0,
                      "views": 0, "clears": 0, "checks": 0}

    def step(self, text):
        self.steps.append("  - " + text)

    def check(self, text):
        self.stats["checks"] += 1
        self.step(text)

    def at(self, seconds):
        self.step(f"wait: {{until: {seconds}s}}  # {hms(seconds)}")

    def type(self, keys):
        self.step("type: " + yaml_text(keys))

    def expect_log(self):
        self.check("expect-log:" + ("" if self.log else " []"))
        for text, _ in self.log:
            self.steps.append("      - " + yaml_text(text))

    def bits(self, mask):
        return "".join("1" if mask >> n & 1 else "0" for n in range(8))

    def accepted(self, letter, t):
        self.stats["commands"] += 1
        self.log.append((cmd(letter), t))

    def led(self, keys, t, change):
        self.type(keys)
        self.accepted("l", t)
        self.leds ^= change
        self.check(f'expect-leds: "{self.bits(self.leds)}"')

    def next_digit(self):
        d = self.digit
        self.digit = (self.digit + 3) % 8
        return d

    def command(self, m, t, last):
        if last:
            self.type("x\r")
            self.accepted("x", t)
            self.log.append(("Systemet lukkes", t))
            self.check("expect-exit: 0")
            self.check('expect-window: {title: " Main: ", equals: "Proces Main startet\\nStop modtaget"}')
            self.expect_log()
            return
        if m % 360 == 359:
            self.expect_log()
            self.type("n\r")
            self.stats["clears"] += 1
            self.stats["commands"] += 1
            self.log = []
            self.check('expect-window: {title: " LOG: ", equals: "Nulstillet"}')
            self.expect_log()
            self.check("expect-file: {name: logfil.txt, size: 0}")
            return
        if m % 60 == 58:
            self.type("v\r")
            self.accepted("v", t)
            self.stats["views"] += 1
            shown = "\\n".join(yaml_text(text)[1:-1] for text, _ in self.log[-SHOWN:])
            self.check(f'expect-window: {{title: " LOG: ", equals: "{shown}"}}')
            return
        kind = m % 12
        if kind in (0, 6, 11):
            d = self.next_digit()
            self.led(f"l\r{d}\r", t, 1 << d)
        elif kind == 1:
            self.type("h\rfredag\r")  # the help prompt takes no letters, only Enter
            self.accepted("h", t)
        elif kind == 2:
            self.led("l\ra\r", t, 0xFF)
        elif kind in (3, 5, 7):
            self.type({3: "q\r", 5: "\r", 7: "V\r"}[kind])
            self.stats["invalid"] += 1
            self.check('expect-window: {title: " Operator: ", text: "Indtast kommando:"}')
        elif kind == 4:
            self.led("l\r9\rx\r", t, 0)  # 9 shows the menu again, x leaves it
        elif kind == 8:
            self.led("lx\rx\r", t, 0)  # only the first key of a line counts
        elif kind == 9:
            self.type("h\r\r")
            self.accepted("h", t)
        elif kind == 10:
            d = self.next_digit()
            self.led(f"q\bl\r{d}\r", t, 1 << d)  # Backspace takes the q back

    def minute(self, m, last):
        base = 60 * m
        if m % 5 == 0:
            self.at(base + 10)
            count = 5 if m % 60 == 30 else 1
            self.step("press-button: " + (f"{{count: {count}, every: 1ms}}" if count > 1 else "1"))
            self.stats["presses"] += count
            self.log += [(REFRESH, 0)] * count  # stamped when the switch task started
            self.check(f'expect-window: {{title: " SWITCH: ", equals: "Switches: {self.bits(self.switches)}"}}')
        if m % 10 == 0:
            self.at(base + 20)
            n = m // 10 % 8
            self.switches ^= 1 << n
            self.step(f"set-switch: {{n: {n}, on: {'true' if self.switches >> n & 1 else 'false'}}}")
            self.stats["flips"] += 1
        self.at(base + 30)
        self.command(m, base + 30, last)
        if m % 60 == 0 and not last:
            hz, name = SWEEP[m // 60 % len(SWEEP)]
            self.at(base + 40)
            self.step(f"set-signal: {name}")
            self.stats["signals"] += 1
            self.at(base + 50)
            self.check(f'expect-window: {{title: " Frekvens: ", equals: "{hz // 1000} kHz"}}')


def log_bytes(log):
    return b"".join(record_bytes(text, t) for text, t in log)


def script(name, comment, steps, log, board=""):
    head = ["# Generated by make_scenarios.py; edit the script, not this file."]
    head += ["# " + line for line in comment] + [f"name: {name}"]
    head += [f"board: {{{board}clock: \"2003-10-27 14:05:09\"}}", "steps:"]
    return "\n".join(head + ["  - " + step for step in steps]) + "\n", log_bytes(log)


def filler(count, keys):
    return "".join(keys[i % len(keys)] for i in range(count))


def key_storm():
    leds = "l\r3\rl\ra\rl\r5\rl\r7\r"  # four LED commands, 16 keys
    lost = filler(10000 - 16, ["x\r", "n\r", "v\r", "l\ra\r", "q", "æ", "ø", "å", "7", "\b"])
    letters = filler(10000, ["a", "b", "c", "æ", "1", " "])
    # q taken back, then v; h and letters that the help prompt ignores.
    edit = "q\b\bv\rh\rabcdefgh\r"
    edit += filler(10000 - len(edit), ["x\r", "h\r", "\b"])
    steps = [
        "wait: {until: 1s}",
        "type-burst: " + yaml_text(leds + lost),
        'expect-leds: "11101010"',
        'expect-window: {title: " LEDs: ", equals: "Leds: 11101010"}',
        "expect-log: " + "[" + ", ".join(yaml_text(t) for t in START + [cmd("l")] * 4) + "]",
        "wait: {until: 2s}",
        'type: "h\\r"',
        "type-burst: " + yaml_text(letters),
        'expect-window: {title: " Operator: ", equals: "Indtast dato for i fredags"}',
        'type: "\\r"',
        'expect-window: {title: " Operator: ", text: "Indtast kommando:"}',
        "wait: {until: 4s}",
        "type-burst: " + yaml_text(edit),
        'expect-window: {title: " LOG: ", text: "' + "\\n".join([cmd("l"), cmd("h"), cmd("v"), cmd("h")]) + '"}',
        'expect-window: {title: " Operator: ", text: "Indtast kommando:"}',
        "wait: {until: 5s}",
        'type: "x\\r"',
        "expect-exit: 0",
    ]
    log = [(t, 0) for t in START] + [(cmd("l"), 1)] * 4 + [(cmd("h"), 2), (cmd("v"), 4), (cmd("h"), 4)]
    log += [(cmd("x"), 5), ("Systemet lukkes", 5)]
    comment = ["10,000 keys typed at once, three times: four LED commands and a flood",
               "of commands behind them; letters into the help prompt; line editing",
               "and help. The board keeps the first 16 keys of each burst: they all",
               "take effect, and none of the others does."]
    return script("key storm", comment, steps, log)


def mailbox_storm():
    steps = [
        "wait: {until: 1s}",
        # Four "v" fill the viewer's mailbox, the fifth waits for room; the LED
        # message and "n" queue behind them.
        'type-burst: "v\\rv\\rv\\rv\\rv\\rl\\r1\\rn\\r"',
        'expect-window: {title: " LOG: ", equals: "Nulstillet"}',
        'expect-leds: "01000000"',
        "expect-log: []",
        "wait: {until: 2s}",
        'type: "v\\r"',
        'expect-window: {title: " LOG: ", equals: "Kommando indtastet: v"}',
        "wait: {until: 3s}",
        'type-burst: "l\\r0\\rl\\r1\\rl\\r2\\rl\\r3\\r"',  # the LED mailbox full
        'expect-leds: "10110000"',
        'expect-window: {title: " LEDs: ", equals: "Leds: 10110000"}',
        "wait: {until: 4s}",
        'type: "x\\r"',
        "expect-exit: 0",
    ]
    log = [(cmd("v"), 2)] + [(cmd("l"), 3)] * 4 + [(cmd("x"), 4), ("Systemet lukkes", 4)]
    comment = ["Both mailboxes driven full by one burst each: no message lost, none",
               "handled twice, each command's record in the log before it takes effect."]
    return script("mailbox storm", comment, steps, log)


def button_storm():
    presses = 10000
    log = [(text, 0) for text in START] + [(REFRESH, 0)] * presses
    stop = 12  # seconds: the presses end at 10 s
    steps = [
        "# Generated by make_scenarios.py; edit the script, not this file.",
        f"# {presses} presses of the push-button 1 ms apart: each one is counted",
        "# and gives exactly one refresh record, and the program stops on \"x\".",
        "name: button storm",
        'board: {switches: "10100101", clock: "2003-10-27 14:05:09"}',
        "steps:",
        f"  - press-button: {{count: {presses}, every: 1ms}}",
        '  - expect-window: {title: " SWITCH: ", equals: "Switches: 10100101"}',
        f"  - expect-file: {{name: logfil.txt, size: {sum(len(record_bytes(x, t)) for x, t in log)}}}",
        f"  - wait: {{until: {stop}s}}",
        '  - type: "x\\r"',
        "  - expect-exit: 0",
    ]
    log += [(cmd("x"), stop), ("Systemet lukkes", stop)]
    return "\n".join(steps) + "\n", log_bytes(log)


def soak(hours=24):
    day = Soak()
    minutes = 60 * hours
    for m in range(minutes):
        day.minute(m, m == minutes - 1)
    s = day.stats
    header = [
        "# Generated by make_scenarios.py; edit the script, not this file.",
        f"# {hours} h of an operator at the board: {s['commands']} accepted commands",
        f"# ({s['views']} v, {s['clears']} n), {s['invalid']} invalid ones, {s['presses']} presses,",
        f"# {s['flips']} switch flips, {s['signals']} signal changes; {s['checks']} checks.",
        f"name: soak {hours} h",
        'board: {switches: "00000000", signal: 100kHz, clock: "2003-10-27 14:05:09"}',
        "steps:",
    ]
    return "\n".join(header + day.steps) + "\n", log_bytes(day.log)


# Each generated scenario: its file beside this script, its text and the
# exact bytes of logfil.txt that it leaves.
MODELS = {"soak": soak, "key_storm": key_storm, "mailbox_storm": mailbox_storm,
          "button_storm": button_storm}


def main():
    argparse.ArgumentParser(description=__doc__.splitlines()[0]).parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    for name, model in MODELS.items():
        text, _ = model()
        with open(os.path.join(here, name + ".yaml"), "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
