#!/usr/bin/env python3
"""Drives gdb in batch mode on boardctl lighting LED 3: the task commands
load with the program and show every task, its wait and its own stack."""
import re
import shutil
import struct
import subprocess
import sys
import tempfile

program, scenario, script_dir = sys.argv[1:4]
source_root = script_dir + "/../.."


def has_debug_info(path):
    """Whether the ELF file has a .debug_info section, which gdb reads the
    kernel's tables from."""
    with open(path, "rb") as f:
        elf = f.read()
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        return True  # not a 64-bit ELF file: gdb says what it makes of it
    order = "<" if elf[5] == 1 else ">"
    (table,) = struct.unpack_from(order + "Q", elf, 0x28)
    entry, count, names_at = struct.unpack_from(order + "HHH", elf, 0x3A)

    def section(i):  # its name's offset, and where it is in the file
        name, _, _, _, offset, size = struct.unpack_from(order + "IIQQQQ", elf, table + i * entry)
        return name, offset, size

    _, offset, size = section(names_at)
    names = elf[offset:offset + size]
    for i in range(count):
        name = section(i)[0]
        if names[name:names.index(b"\0", name)] in (b".debug_info", b".zdebug_info"):
            return True
    return False


if not shutil.which("gdb"):
    print("skipped: gdb is not installed")
    sys.exit(77)
if not has_debug_info(program):
    print("skipped: %s has no debug information (build it with -g), so gdb cannot find "
          "the kernel's tables" % program)
    sys.exit(77)

COMMANDS = """
set pagination off
set confirm off
break LedPort::Toggle
run
echo @@ at toggle\\n
info tasks
echo @@ stacks at toggle\\n
task apply all bt
break sim::Machine::Settle
continue
echo @@ all blocked\\n
info tasks
info kobjects
echo @@ stacks all blocked\\n
task apply all bt
echo @@ led locals\\n
task Proc_Led
frame function RunLedLoop
print command
print leds.state
delete
continue
"""

failures = []


def check(what, text, pattern):
    if not re.search(pattern, text, re.M):
        failures.append("%s: no match for %r" % (what, pattern))


with tempfile.TemporaryDirectory() as folder:
    with open(folder + "/commands.gdb", "w") as f:
        f.write(COMMANDS)
    run = subprocess.run(
        ["gdb", "-batch", "-nx", "-iex", "add-auto-load-safe-path " + script_dir,
         "-x", folder + "/commands.gdb", "--args", program, "--scenario", scenario],
        cwd=folder, capture_output=True, text=True, timeout=120)
out = run.stdout + run.stderr
parts = dict(re.findall(r"^@@ (.*)\n((?:(?!^@@ ).*\n)*)", out, re.M))
for name in ["at toggle", "stacks at toggle", "all blocked", "stacks all blocked", "led locals"]:
    if name not in parts:
        print(out)
        print("FAIL: gdb output has no part %r" % name)
        sys.exit(1)

toggle = parts["at toggle"]
rows = re.findall(r"^ +\d+  \S+", toggle, re.M)
if len(rows) != 6:
    failures.append("at toggle: %d task rows, not 6" % len(rows))
check("at toggle", toggle, r"^ +1  main +3/3 +blocked .* semaphore \"mainStop\"$")
check("at toggle", toggle, r"^ +2  Proc_VisLog +4/4 +blocked .* mailbox \"mb_vis_op\"$")
check("at toggle", toggle, r"^ +3  Proc_Led +4/4 +running ")
check("at toggle", toggle, r"^ +4  Proc_Operator +4/4 +blocked .* a key \(semaphore \"keyboard\"\)$")
check("at toggle", toggle, r"^ +5  Proc_Switch +4/4 +blocked .* semaphore \"knapSwitch\"$")
check("at toggle", toggle, r"^ +6  Proc_Frekvens +4/4 +delayed .* delay until \d+\.\d{6} s$")
check("at toggle", toggle, r"^virtual time \d+\.\d{6} s$")
check("stacks at toggle", parts["stacks at toggle"],
      r"Task 3 \"Proc_Led\" \(running\):\n#0 +LedPort::Toggle")

blocked = parts["all blocked"]
check("all blocked", blocked, r"^ +3  Proc_Led +4/4 +blocked .* mailbox \"mb_led_op\"$")
check("kobjects", blocked, r"^mb_led_op +1 +0/4  \"Proc_Led\" +-$")
check("kobjects", blocked, r"^keyboard +counting +0  - +\"Proc_Operator\"$")
check("kobjects", blocked, r"^tick \d+, every 0\.010000 s$")


def stack(text, number, name):
    m = re.search(r"^Task %d \"%s\" [^\n]*\n((?:#.*\n)+)" % (number, name), text, re.M)
    return m.group(1) if m else ""


def line_of(path, text):
    """The number of the line of `path` (from the source root) holding
    `text`, as gdb names it in a frame."""
    with open(source_root + "/" + path) as f:
        for number, line in enumerate(f, 1):
            if text in line:
                return "%s:%d" % (path.rsplit("/", 1)[-1], number)
    raise SystemExit("FAIL: no %r in %s" % (text, path))


stacks = parts["stacks all blocked"]
# Each blocked task: frame #0 the platform call it waits in, then its caller
# at the line of that call, then the rest in order, down to the bottom of the
# task's stack in a few frames.
for number, name, frames, call_site in [
        (1, "main", ["WaitSemaphore", "ProgramMain"],
         ("boardctl/main.cpp", "WaitSemaphore(mainStop)")),
        (2, "Proc_VisLog", ["MailboxGet", "ProcVisLog::Run"],
         ("boardctl/proc_vislog.cpp", "MailboxGet(mailbox")),
        (3, "Proc_Led", ["MailboxGet", "RunLedLoop", "ProcLed::Run"],
         ("tasking/src/device_tasks.cpp", "MailboxGet(mailbox")),
        (4, "Proc_Operator", ["WaitSemaphore", "KeyboardGetKey", "WindowGets", "ProcOperator::Run"],
         ("sim/runtime/src/platform/keyboard.cpp", "WaitSemaphore(d.keys)")),
        (5, "Proc_Switch", ["WaitSemaphore", "RunSwitchLoop", "ProcSwitch::Run"],
         ("tasking/src/device_tasks.cpp", "WaitSemaphore(buttonSemaphore)")),
        (6, "Proc_Frekvens", ["DelayTicks", "RunFrequencyLoop", "ProcFrekvens::Run"],
         ("tasking/src/device_tasks.cpp", "DelayTicks(10)"))]:
    frames_seen = stack(stacks, number, name)
    lines = frames_seen.splitlines()
    if not re.match(r"#0 +(0x[0-9a-f]+ in )?%s \(" % re.escape(frames[0]), lines[0] if lines else ""):
        failures.append("stack of %s: frame #0 is not %s in\n%s" % (name, frames[0], frames_seen))
    if not re.match(r"#1 +0x[0-9a-f]+ in %s \(.* at \S*/%s$" % (
            re.escape(frames[1]), re.escape(line_of(*call_site))), lines[1] if len(lines) > 1 else ""):
        failures.append("stack of %s: frame #1 is not %s at %s in\n%s" % (
            name, frames[1], line_of(*call_site), frames_seen))
    at = -1
    for frame in frames:
        found = frames_seen.find(" " + frame + " (")
        if found <= at:
            failures.append("stack of %s: no %s (in order) in\n%s" % (name, frame, frames_seen))
            break
        at = found
    if len(lines) > 12 or not lines or " boardctl_stack_bottom ()" not in lines[-1]:
        failures.append("stack of %s: does not end at the bottom of the task's stack in "
                        "a few frames:\n%s" % (name, frames_seen))
if "Backtrace stopped" in out:
    failures.append("a backtrace ran into junk")

locals_part = parts["led locals"]
check("led locals", locals_part, r"switched to task 3 \"Proc_Led\" \(blocked, mailbox \"mb_led_op\"\)")
check("led locals", locals_part, r"RunLedLoop \(")
check("led locals", locals_part, r"^\$1 = 51 '3'$")
check("led locals", locals_part, r"^\$2 = 247 '\\367'$")
# The real registers went back before the program went on: it ran to its end.
check("end", out, r"\[Inferior 1 \(process \d+\) exited normally\]")

if failures:
    print(out)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("gdb task commands: all checks passed")
