# gdb commands that know the simulated board's tasks: info tasks, task N,
# task apply, info kobjects. Loaded by the programs' .debug_gdb_scripts entry,
# or by hand with "source tools/gdb/boardctl_gdb.py".
#
# The tables match sim::TaskTable and sim::KernelObjectsTable line for line.
import gdb

# The x86-64 fcontext layout, which the kernel's own stack switch keeps too:
# the callee-saved registers below the return address, and the context is the
# stack pointer there.
FCONTEXT_SLOTS = {"r12": 0x08, "r13": 0x10, "r14": 0x18, "r15": 0x20,
                  "rbx": 0x28, "rbp": 0x30}
FCONTEXT_RETURN = 0x38
FCONTEXT_SIZE = 0x40
SWITCHED_REGISTERS = ["rip", "rsp"] + list(FCONTEXT_SLOTS)
# The kernel call's first two arguments' registers (the kernel, then the
# call's own first): a call put back on top is given them.
ARGUMENT_REGISTERS = ["rdi", "rsi"]
RESUMING_COMMANDS = ["continue", "next", "step", "stepi", "nexti", "finish",
                     "until", "advance", "jump", "signal", "queue-signal",
                     "kill", "detach", "run", "start", "starti", "call",
                     "return", "reverse-continue", "reverse-step",
                     "reverse-next", "reverse-finish"]
COUNTING, RESOURCE = 0, 1
# The kernel's own frames on top of a suspended task's stack, above the
# platform call it waits in.
KERNEL_FRAMES = ("sim::Kernel::", "sim::StackContext::")
HANDLE_SHIFT = 4  # a handle is its object's slot number + 1, shifted by this


def _kernel():
    try:
        k = gdb.parse_and_eval("sim::g_boardctl_kernel")
    except gdb.error:
        raise gdb.GdbError("no boardctl kernel in this program (built without "
                           "debug information?)")
    if int(k) == 0:
        raise gdb.GdbError("the board has no kernel now")
    return k.dereference()


def _vector(v):
    start = v["_M_impl"]["_M_start"]
    return [start[i] for i in range(int(v["_M_impl"]["_M_finish"] - start))]


def _owned(unique_ptr):
    """The pointer a std::unique_ptr holds (with the default deleter it is
    all the object is)."""
    pointee = unique_ptr.type.strip_typedefs().template_argument(0)
    return unique_ptr.address.cast(pointee.pointer().pointer()).dereference()


def _text(char_pointer):
    return char_pointer.string() if int(char_pointer) else ""


def _state(task):
    return str(task["state"]).rsplit("::", 1)[-1][1:].lower()


def _seconds(nanos):
    return "%.6f s" % (nanos / 1e9)


def _now(k):
    return int(k["machine_"].referenced_value()["events_"]["now_"])


class Board:
    """One reading of the kernel's tables."""

    def __init__(self):
        k = _kernel()
        self.kernel = k
        self.now = _now(k)
        self.tasks = [_owned(t).dereference() for t in _vector(k["tasks_"])]
        self.addresses = [int(t.address) for t in self.tasks]
        self.semaphores = [p.dereference() for p in
                           (_owned(s) for s in _vector(k["semaphores_"]))
                           if int(p)]
        self.mailboxes = [_owned(m).dereference() for m in _vector(k["mailboxes_"])]
        self.current = int(k["current_"])

    def index_of(self, task_pointer):
        try:
            return self.addresses.index(int(task_pointer))
        except ValueError:
            return -1

    def holder(self, task):
        if _state(task) != "blocked" or not int(task["waiting"]):
            return -1
        lock = task["waiting"]["resource"]
        if not int(lock) or not int(lock["owner"]):
            return -1
        return self.index_of(lock["owner"])

    def waits_for(self, task):
        state = _state(task)
        if state == "delayed":
            return "delay until " + _seconds(int(task["wake"]))
        if state != "blocked":
            return ""
        what, name = _text(task["waiting_what"]), _text(task["waiting_name"])
        queue = task["waiting"]
        lock = int(queue["resource"]) if int(queue) else 0
        if not lock and what == "semaphore" and name == "keyboard":
            return 'a key (semaphore "keyboard")'
        holder = self.holder(task)
        if holder >= 0:
            return 'lock "%s" held by "%s"' % (
                name, _text(self.tasks[holder]["name"]))
        return '%s "%s"' % (what, name)

    def blocking_call(self, task):
        """The platform call a blocked or delayed task waits in, from what
        the kernel records of its wait, and the registers its jump into the
        kernel passes (the kernel, the handle or the ticks; a mailbox
        buffer is not kept): (name, {register: value}), or None."""
        k = self.kernel
        kernel = {"rdi": int(k.address)}
        state = _state(task)
        if state == "delayed":
            interval, origin = int(k["tick_interval_"]), int(k["tick_origin_"])
            ticks = ((int(task["wake"]) - origin) // interval -
                     (int(task["since"]) - origin) // interval)
            return "DelayTicks", dict(kernel, rsi=ticks)
        queue = int(task["waiting"]) if state == "blocked" else 0
        if not queue:
            return None
        for slot, owner in enumerate(_vector(k["semaphores_"])):
            s = _owned(owner)
            if int(s) and int(s.dereference()["waiters"].address) == queue:
                return "WaitSemaphore", dict(kernel, rsi=(slot + 1) << HANDLE_SHIFT)
        for slot, owner in enumerate(_vector(k["mailboxes_"])):
            m = _owned(owner).dereference()
            for side, call in (("getters", "MailboxGet"), ("putters", "MailboxPut")):
                if int(m[side].address) == queue:
                    return call, dict(kernel, rsi=(slot + 1) << HANDLE_SHIFT)
        return None

    def find(self, spec):
        spec = spec.strip().strip('"')
        if spec.isdigit():
            n = int(spec)
            if 1 <= n <= len(self.tasks):
                return n - 1
        for i, t in enumerate(self.tasks):
            if _text(t["name"]) == spec:
                return i
        raise gdb.GdbError('no task "%s" (see info tasks)' % spec)


def task_table(board):
    lines = ["virtual time " + _seconds(board.now)]
    lines.append("%3s  %-16s %-7s %-8s %14s  %s" %
                 ("#", "task", "prio", "state", "for", "waits for"))
    for i, t in enumerate(board.tasks):
        prio = "%d/%d" % (int(t["base_priority"]), int(t["priority"]))
        lines.append("%3d  %-16s %-7s %-8s %14s  %s" % (
            i + 1, _text(t["name"]), prio, _state(t),
            _seconds(board.now - int(t["since"])), board.waits_for(t)))
    if int(board.kernel["interrupt_depth_"]) > 0:
        lines.append("in service: interrupt routine of IRQ %d" %
                     int(board.kernel["interrupt_line_"]))
    return "\n".join(lines) + "\n"


def _names(tasks):
    names = ['"%s"' % _text(t["name"]) for t in tasks]
    return ", ".join(names) if names else "-"


def objects_table(board):
    k = board.kernel
    interval = int(k["tick_interval_"])
    tick = (board.now - int(k["tick_origin_"])) // interval
    lines = ["tick %d, every %s" % (tick, _seconds(interval))]
    lines.append("%-16s %-9s %7s  %-16s %s" %
                 ("semaphore", "kind", "count", "owner", "waiters"))
    for s in board.semaphores:
        lock = int(s["kind"]) == RESOURCE
        owner = s["owner"]
        count = (0 if int(owner) else 1) if lock else int(s["count"])
        waiters = [w.dereference() for w in _vector(s["waiters"]["tasks"])]
        lines.append("%-16s %-9s %7d  %-16s %s" % (
            _text(s["name"]), "lock" if lock else "counting", count,
            '"%s"' % _text(owner["name"]) if int(owner) else "-",
            _names(waiters)))
    lines.append("%-16s %-9s %7s  %-16s %s" %
                 ("mailbox", "slot size", "fill", "getters", "putters"))
    for m in board.mailboxes:
        getters = [w.dereference() for w in _vector(m["getters"]["tasks"])]
        putters = [w.dereference() for w in _vector(m["putters"]["tasks"])]
        lines.append("%-16s %9d %7s  %-16s %s" % (
            _text(m["name"]), int(m["slot_size"]),
            "%d/%d" % (int(m["fill"]), int(m["slot_count"])),
            _names(getters), _names(putters)))
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------ task switch

class Switch:
    """gdb's registers pointed at a blocked task's saved context, and the
    real ones kept to be put back before the program goes on."""
    real = None     # register name -> value, while switched
    selected = -1   # task index, while switched

    @classmethod
    def to(cls, board, index):
        task = board.tasks[index]
        state = _state(task)
        name = _text(task["name"])
        if int(task.address) == board.current:
            cls.back()
            return '"%s" is running: its registers are the real ones' % name
        if state == "ended":
            raise gdb.GdbError('"%s" has ended: it has no stack' % name)
        if not bool(task["started"]):
            raise gdb.GdbError('"%s" has not run yet' % name)
        saved = task["context"]
        if not any(f.name == "saved_" for f in saved.type.strip_typedefs().fields()):
            raise gdb.GdbError("this build switches stacks with ucontext; "
                               "task switching needs the fcontext builds "
                               "(debug, release)")
        context = int(saved["saved_"])
        if context == 0:
            raise gdb.GdbError('"%s" has no saved context' % name)
        values = {r: _word(context + off) for r, off in FCONTEXT_SLOTS.items()}
        values["rip"] = _word(context + FCONTEXT_RETURN)
        values["rsp"] = context + FCONTEXT_SIZE
        gdb.newest_frame().select()
        if cls.real is None:
            frame = gdb.newest_frame()
            cls.real = {r: int(frame.read_register(r))
                        for r in SWITCHED_REGISTERS + ARGUMENT_REGISTERS}
        try:
            cls._write(values)
        except gdb.error:
            cls.forget()
            raise gdb.GdbError("switching stacks needs a live process: a core "
                               "file's registers cannot be set (info tasks "
                               "and info kobjects work on it)")
        cls._put_call_on_top(board.blocking_call(task), context)
        cls.selected = index
        waits = board.waits_for(task)
        return 'switched to task %d "%s" (%s%s)' % (
            index + 1, name, state, ", " + waits if waits else "")

    @classmethod
    def _put_call_on_top(cls, call, context):
        """Makes the platform call the task waits in frame #0, its caller at
        the line of the call next. In the debug build the kernel's own frames
        are on top of it: the registers become the call's frame's. The
        optimised builds end the kernel call in the switch as a tail call, and
        often the platform call in the kernel's: a call folded so is put back
        at its jump into the kernel, its stack as the jump left it, with the
        arguments the kernel's records give (call: (name, {register: value})
        from Board.blocking_call)."""
        frame = gdb.newest_frame()
        while frame is not None and (frame.name() or "").startswith(KERNEL_FRAMES):
            frame = frame.older()
        if frame is None:
            return
        name, arguments = call or (None, {})
        if frame.level() > 0 and frame.type() == gdb.NORMAL_FRAME:
            cls._write({r: int(frame.read_register(r)) for r in SWITCHED_REGISTERS})
            return
        if frame.level() > 0 and frame.type() == gdb.TAILCALL_FRAME:
            # gdb found it from the call site: its return address is the
            # next frame's pc, just under where the kernel's frame began.
            if frame.function() is None:
                return
            values = {r: int(frame.read_register(r)) for r in FCONTEXT_SLOTS}
            entry = int(frame.function().value().address)
            returns_to = frame.older().pc()
            cfa = int(frame.read_register("rsp"))
            slot = next((a for a in (cfa - 8, cfa) if _word(a) == returns_to), None)
            if slot is None:
                return
            if frame.name() != name:
                arguments = {}
        elif frame.level() == 0 and name and frame.name() != name:
            # Tail calls all the way: the task resumes in the call's caller.
            try:
                entry = int(gdb.parse_and_eval("&" + name))
            except gdb.error:
                return  # not in this program
            values, slot = {}, context + FCONTEXT_RETURN
        else:
            return
        pc = _tail_call(entry)
        if pc == entry:  # no jump found: at its entry, its own first argument
            arguments = {"rdi": arguments["rsi"]} if "rsi" in arguments else {}
        values.update({"rip": pc, "rsp": slot})
        values.update(arguments)
        cls._write(values)

    @classmethod
    def back(cls):
        if cls.real is None:
            return False
        gdb.newest_frame().select()
        cls._write(cls.real)
        cls.real = None
        cls.selected = -1
        return True

    @staticmethod
    def _write(values):
        for r, value in values.items():
            gdb.execute("set $%s = %d" % (r, value), to_string=True)

    @classmethod
    def forget(cls, *_):
        cls.real = None
        cls.selected = -1


def _word(address):
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, 8)),
                          "little")


def _tail_call(entry):
    """The jump out of the function at `entry` into the kernel, else its
    entry: there it is on the call's own line, with its stack as at its
    entry and the kernel call's arguments in their registers."""
    arch = gdb.newest_frame().architecture()
    for insn in arch.disassemble(entry, count=64):
        words = insn["asm"].split()
        if words[0].startswith("ret"):
            break
        if words[0] == "jmp" and len(words) > 1 and words[1].startswith("0x"):
            target = int(words[1], 16)
            if not entry <= target <= insn["addr"]:
                return insn["addr"]
    return entry


def _on_resume(_):
    # Too late to undo here (the program already runs): the hooks put the
    # registers back before each command that resumes it; this only warns.
    if Switch.real is not None:
        gdb.write("boardctl: resumed while switched to a task\n", gdb.STDERR)
        Switch.forget()


# --------------------------------------------------------------- commands

class InfoTasks(gdb.Command):
    """The board's tasks: number, name, base/current priority, state, how
long in it (virtual time), what it waits for; the interrupt routine in
service and the virtual time now."""

    def __init__(self):
        super().__init__("info tasks", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        board = Board()
        text = task_table(board)
        if Switch.selected >= 0:
            text += "gdb shows task %d\n" % (Switch.selected + 1)
        gdb.write(text)


class InfoKobjects(gdb.Command):
    """Every semaphore (count, owner, waiters in order), every mailbox
(fill, slot size, waiters on both sides) and the tick."""

    def __init__(self):
        super().__init__("info kobjects", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        gdb.write(objects_table(Board()))


class TaskCommand(gdb.Command):
    """task N|NAME: show that task's stack (bt, frame, up, info locals,
print work on it). task: back to the real registers.
task apply all|N... COMMAND: run COMMAND on each task's stack."""

    def __init__(self):
        super().__init__("task", gdb.COMMAND_STACK, prefix=True)

    def invoke(self, arg, from_tty):
        arg = arg.strip()
        if not arg or arg == "restore":
            if Switch.back():
                gdb.write("back to the real registers\n")
            return
        board = Board()
        gdb.write(Switch.to(board, board.find(arg)) + "\n")
        gdb.execute("frame", to_string=False)


class TaskApply(gdb.Command):
    """task apply all|N... COMMAND: run COMMAND on each task's stack."""

    def __init__(self):
        super().__init__("task apply", gdb.COMMAND_STACK)

    def invoke(self, arg, from_tty):
        which, _, command = arg.strip().partition(" ")
        if not command:
            raise gdb.GdbError("usage: task apply all|N[,N...] COMMAND")
        board = Board()
        if which == "all":
            indices = range(len(board.tasks))
        else:
            indices = [board.find(n) for n in which.split(",")]
        before = Switch.selected
        try:
            for i in indices:
                t = board.tasks[i]
                gdb.write('\nTask %d "%s" (%s%s):\n' % (
                    i + 1, _text(t["name"]), _state(t),
                    ", " + board.waits_for(t) if board.waits_for(t) else ""))
                try:
                    Switch.to(board, i)
                except gdb.GdbError as e:
                    gdb.write("%s\n" % e)
                    continue
                gdb.execute(command, to_string=False)
        finally:
            Switch.back()
            if before >= 0:
                Switch.to(board, before)


def _install_hooks():
    # Hooks run before the command, while the registers can still be put
    # back; sourced from a file since define reads its body line by line.
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
        for command in RESUMING_COMMANDS:
            f.write("define hook-%s\n  task restore\nend\n" % command)
        path = f.name
    try:
        gdb.execute("source " + path, to_string=True)
    finally:
        import os
        os.unlink(path)


InfoTasks()
InfoKobjects()
TaskCommand()
TaskApply()
_install_hooks()
gdb.events.cont.connect(_on_resume)
gdb.events.exited.connect(Switch.forget)
