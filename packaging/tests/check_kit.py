#!/usr/bin/env python3
"""Installs the build as the kit in a scratch prefix, builds an example
against it as a project of its own would, and runs the example: --version,
its bash completion, its scenarios, the explorer, and a look back at a
scenario's run through the web panel's API. Everything goes in SCRATCH,
emptied first and removed at the end.

  check_kit.py BUILD_DIR EXAMPLE_DIR SCRATCH
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import urllib.request

failures = []


def fail(message):
    print(message)
    failures.append(message)


def run(args, what, cwd=None, env=None, ok_codes=(0,)):
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode not in ok_codes:
        print(done.stdout)
        raise SystemExit(f"{what} failed (exit {done.returncode}): {' '.join(map(str, args))}")
    return done.stdout


def post(port, path, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        return json.load(answer)


def look_back(program, scenario, env, cwd):
    """The button's crossing looked back at: green half a second in, red at
    its end."""
    panel = subprocess.Popen([program, "--scenario", scenario, "--web", "0"], cwd=cwd, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        said = panel.stderr.readline()
        found = re.search(r"front panel at http://127\.0\.0\.1:(\d+)/", said)
        if not found:
            fail(f"the panel did not open: {said!r}")
            return
        port = int(found.group(1))
        for at, leds, light in ((500_000_000, [0, 1], "Light: green"), (2_110_000_000, [1, 0], "Light: red")):
            state = post(port, "/api/seek", {"time_ns": at})
            if state.get("mode") != "review" or state.get("time_ns") != at:
                fail(f"seek to {at} ns: mode {state.get('mode')}, at {state.get('time_ns')}")
            if state.get("leds", [])[:2] != leds or not any(light in row for row in state.get("screen", [])):
                fail(f"at {at} ns the board shows LEDs {state.get('leds')}, screen {state.get('screen')}")
    finally:
        panel.send_signal(signal.SIGINT)
        out, err = panel.communicate(timeout=20)
    if panel.returncode != 0 or "scenarios: 1 passed, 0 failed" not in out:
        fail(f"the looked-back run ended with {panel.returncode}: {out}{err}")


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    build, example, scratch = (pathlib.Path(a).resolve() for a in argv[1:])
    source = pathlib.Path(__file__).resolve().parents[2]
    shutil.rmtree(scratch, ignore_errors=True)
    try:
        prefix, example_build, work = scratch / "prefix", scratch / "build", scratch / "run"
        for folder in (work, scratch / "state", scratch / "tmp"):
            folder.mkdir(parents=True)
        env = dict(os.environ, XDG_STATE_HOME=str(scratch / "state"), TMPDIR=str(scratch / "tmp"))

        run(["cmake", "--install", build, "--prefix", prefix], "installing the kit")
        # The package stands alone: nothing of it points back at the checkout.
        for path in sorted((prefix / "lib" / "cmake" / "boardsim").iterdir()):
            text = path.read_text(errors="replace")
            for tree in (source, build):
                if str(tree) in text:
                    fail(f"{path.name} names {tree}")

        run(["cmake", "-S", example, "-B", example_build, f"-DCMAKE_PREFIX_PATH={prefix}",
             "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], "configuring the example", env=env)
        run(["cmake", "--build", example_build, "-j2"], "building the example", env=env)
        # The example's own sources see the installed platform/ headers alone.
        for entry in json.loads((example_build / "compile_commands.json").read_text()):
            if "program_info.cpp" in entry["file"]:
                continue
            dirs = re.findall(r"(?:-I|-isystem )\s*(\S+)", entry["command"])
            if dirs != [str(prefix / "include")]:
                fail(f"{entry['file']} compiles with the include folders {dirs}")

        program = example_build / pathlib.Path(example).name
        version = run([program, "--version"], "--version").strip()
        if not re.fullmatch(r"traffic 1\.0\.0( \(commit .*\))?", version):
            fail(f"--version says {version!r}")
        # It is called what it is, not the board control program.
        first = run([program, "--help"], "--help").splitlines()[0]
        if first != "traffic: a program on a simulated PC and I/O card":
            fail(f"--help begins {first!r}")
        # Its completion is for its own name, and offers its own options.
        said = run(["bash", "-c", 'source "$1"; complete -p traffic; COMP_WORDS=("$2" --sce); COMP_CWORD=1; '
                    '_boardctl; echo "${COMPREPLY[*]}"', "_", example_build / "traffic.bash", program], "completing")
        if said != "complete -F _boardctl traffic\n--scenario\n":
            fail(f"completing traffic --sce: {said!r}")
        scenarios = sorted(str(p) for p in (example / "scenarios").glob("*.yaml"))
        said = run([program, "--scenario", *scenarios], "the scenarios", cwd=work, env=env)
        if f"scenarios: {len(scenarios)} passed, 0 failed" not in said:
            fail(f"the scenarios said: {said}")
        said = run([program, "--explore", "40", "--seed", "1"], "exploring", cwd=work, env=env)
        if "40 runs (seeds 1..40), 0 failed" not in said:
            fail(f"the explorer said: {said}")
        look_back(program, str(example / "scenarios" / "button_crossing.yaml"), env, work)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        return 1
    print(f"the kit builds and runs {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
