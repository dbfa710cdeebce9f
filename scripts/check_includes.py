#!/usr/bin/env python3
"""Checks that includes run one way between the rooms of the tree.

  programs (boardctl, boardctl4, tasking, board, eventlog) -> platform
  examples (programs built against the installed kit) -> platform
  launcher -> terminal, web, explore -> scenario, trace -> journal -> host -> sim -> platform

The terminal, the web panel and the scenario runner never include one another;
the trace recorder is a peer that sees only the simulator, and the scenario
runner may drive it. The explorer sits on the scenario runner, which never
sees it. font/ is the drawn character set that the web panel and
the scenarios share; it sees only the simulator.

Usage: check_includes.py ROOT    prints file:line: problem for each offence
       check_includes.py --self-test
"""
import pathlib
import re
import sys
import tempfile

PROGRAMS = {"boardctl", "boardctl4", "tasking", "board", "eventlog"}
PROGRAM_LIBRARIES = {"tasking", "board", "eventlog"}
# Built outside the tree against the kit, which holds platform/ alone.
EXAMPLES = {"examples"}
FRONT = {"terminal", "web", "scenario", "explore", "trace", "font", "launcher"}
ROOMS = PROGRAMS | FRONT | {"platform", "sim", "host", "journal"}

# What each room's includes may name, besides itself and platform/.
ALLOWED = {
    "sim": set(),
    "host": {"sim"},
    "journal": {"host", "sim"},
    "font": {"sim"},
    "trace": {"sim"},
    "terminal": {"host", "sim", "journal"},
    "web": {"host", "sim", "font", "journal"},
    "scenario": {"host", "sim", "font", "trace", "eventlog", "journal"},
    "explore": {"scenario", "host", "sim", "font", "trace", "eventlog", "journal"},
    "launcher": ROOMS,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def is_test(path):
    return any(part in ("tests", "fuzz") for part in path.parts)


def problem(room, path, bracket, name):
    first = name.split("/")[0]
    if room in PROGRAMS | EXAMPLES:
        if is_test(path):
            return None
        if bracket == "<":
            # The C++ library only: no system or third-party headers.
            if "/" in name or name.endswith(".h"):
                return f"program code includes <{name}>; it sees only platform/"
            return None
        if "/" not in name or first == "platform":
            return None
        if room in PROGRAMS and first in PROGRAM_LIBRARIES:
            return None
        if room in EXAMPLES:
            return f'example code includes "{name}"; it sees only platform/'
        return f'program code includes "{name}"; it sees only platform/ and the program libraries'
    if first not in ROOMS or first == room or first == "platform":
        return None
    if first in ALLOWED.get(room, ROOMS):
        return None
    return f'{room}/ includes "{name}": the door runs the other way or between peers'


def check(root):
    offences = []
    for room in sorted(PROGRAMS | EXAMPLES | set(ALLOWED)):
        base = root / room
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            relative = path.relative_to(root)
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                why = problem(room, relative.relative_to(room), match.group(1), match.group(2))
                if why:
                    offences.append(f"{relative}:{number}: {why}")
    return offences


def self_test():
    files = {
        "sim/src/a.cpp": '#include "sim/x.h"\n#include "host/run_loop.h"\n',
        "web/src/b.cpp": '#include "host/run_loop.h"\n#include "terminal/keys.h"\n',
        "scenario/src/c.cpp": '#include "trace/tracer.h"\n#include "web/web_panel.h"\n',
        "trace/src/d.cpp": '#  include <scenario/runner.h>\n',
        "host/src/e.cpp": '#include "launcher/options.h"\n',
        "boardctl/f.cpp": '#include "platform/kernel.h"\n#include "tasking/x.h"\n#include "sim/machine.h"\n'
                          '#include <unistd.h>\n#include <cstdint>\n#include "local.h"\n',
        "boardctl/tests/g.cpp": '#include "sim/machine.h"\n',
        "launcher/src/h.cpp": '#include "terminal/terminal.h"\n#include "web/web_panel.h"\n',
        "explore/src/i.cpp": '#include "scenario/runner.h"\n#include "web/web_panel.h"\n',
        "scenario/src/j.cpp": '#include "explore/explore.h"\n',
        "examples/k/main.cpp": '#include "platform/kernel.h"\n#include "tasking/x.h"\n#include "sim/machine.h"\n'
                               '#include <cstdint>\n#include <ncurses.h>\n#include "local.h"\n',
    }
    expected = ["boardctl/f.cpp:3:", "boardctl/f.cpp:4:", "examples/k/main.cpp:2:", "examples/k/main.cpp:3:",
                "examples/k/main.cpp:5:", "explore/src/i.cpp:2:", "host/src/e.cpp:1:",
                "scenario/src/c.cpp:2:", "scenario/src/j.cpp:1:", "sim/src/a.cpp:2:", "trace/src/d.cpp:1:",
                "web/src/b.cpp:2:"]
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        found = [o.split(" ")[0] for o in check(root)]
    if found != expected:
        print(f"self-test: expected {expected}, found {found}")
        return 1
    print("self-test: every planted offence found, nothing else")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    offences = check(pathlib.Path(argv[1]))
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} includes against the doors")
        return 1
    print("includes: every door runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
