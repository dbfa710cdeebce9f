#!/usr/bin/env python3
"""The web panel against hostile and careless clients, measured from outside.

  python3 web/bench/measure_clients.py BOARDCTL [--slow 100]

Runs boardctl --headless --web on a free port and prints, each beside its
goal: how fast /api/state answers with no other clients and while SLOW
clients send their request headers a byte a second; how long the process
takes to end after "x" and after SIGTERM with those clients attached; how
many quick open-and-close event streams were refused; how many events a
second four streams get at --speed 1000, and the CPU it takes; the peak
resident memory of each run. Exit 1 when a goal is missed.
"""
import argparse
import json
import os
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


class Board:
    def __init__(self, boardctl, speed):
        self.disk = tempfile.TemporaryDirectory(prefix="measure-clients-")
        self.process = subprocess.Popen(
            [boardctl, "--headless", "--speed", speed, "--web", "127.0.0.1:0", "--disk", self.disk.name],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = re.search(r"front panel at http://[^:]+:(\d+)/", line)
        if not found:
            raise SystemExit(f"boardctl did not start its panel: {line}")
        self.port = int(found.group(1))
        time.sleep(0.3)  # the program up to its prompt

    def status(self, field):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def request(self, method, path, body=None, timeout=5.0):
        head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: close\r\n"
        if body is not None:
            data = json.dumps(body)
            head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n{data}"
        else:
            head += "\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(head.encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        return int(reply[9:12]) if reply.startswith(b"HTTP/1.1 ") else 0

    def wait_exit(self, since):
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return float("inf")
        return time.monotonic() - since


def latencies(board, seconds):
    """Milliseconds for each GET /api/state over a fresh connection."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        status = board.request("GET", "/api/state")
        times.append((time.monotonic() - start) * 1000 if status == 200 else float("inf"))
        time.sleep(0.01)
    return times


class SlowClients:
    """count connections, each sending its request header a byte a second,
    reconnecting when the server drops it."""

    REQUEST = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 200 + b"\r\n\r\n"

    def __init__(self, port, count):
        self.port = port
        self.clients = [self.connect() for _ in range(count)]
        self.dropped = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.setblocking(False)
        return [s, 0]

    def run(self):
        while self.running:
            for client in self.clients:
                s, sent = client
                try:
                    readable, _, _ = select.select([s], [], [], 0)
                    if readable and not s.recv(4096):
                        raise ConnectionError
                    s.send(self.REQUEST[sent % len(self.REQUEST):][:1])
                    client[1] += 1
                except (ConnectionError, OSError):
                    s.close()
                    self.dropped += 1
                    try:
                        client[:] = self.connect()
                    except OSError:
                        pass
            time.sleep(1)

    def stop(self):
        self.running = False
        self.thread.join()
        for s, _ in self.clients:
            s.close()


def quick_streams(board, count):
    refused = 0
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", board.port)) as s:
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            head = s.recv(12)
            refused += head[9:12] != b"200"
    return refused


def stream_rate(board, streams, seconds):
    socks = []
    for _ in range(streams):
        s = socket.create_connection(("127.0.0.1", board.port))
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        socks.append(s)
    cpu0 = board.cpu_seconds()
    events = 0
    size = 0
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        readable, _, _ = select.select(socks, [], [], left)
        for s in readable:
            chunk = s.recv(1 << 20)
            size += len(chunk)
            events += chunk.count(b"data: ")
    cpu = board.cpu_seconds() - cpu0
    for s in socks:
        s.close()
    return events / seconds, size / seconds, cpu / seconds


def summary(times):
    ordered = sorted(times)
    return (statistics.median(ordered), ordered[int(len(ordered) * 0.99) - 1], ordered[-1], len(ordered))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("boardctl")
    parser.add_argument("--slow", type=int, default=100)
    args = parser.parse_args()
    missed = []

    def report(name, value, goal, unit, ok):
        print(f"{name:52} {value:>10} {unit:6} goal {goal:>8} {'ok' if ok else 'MISSED'}")
        if not ok:
            missed.append(name)

    # Answers and the end after "x", with slow clients attached.
    board = Board(args.boardctl, "realtime")
    quiet = summary(latencies(board, 2))
    slow = SlowClients(board.port, args.slow)
    time.sleep(1.5)
    held = summary(latencies(board, 6))
    threads = board.status("Threads")
    report("/api/state, no other clients: median ms", f"{quiet[0]:.2f}", "", "ms", True)
    report("/api/state, no other clients: max ms", f"{quiet[2]:.2f}", "100", "ms", quiet[2] < 100)
    report(f"/api/state, {args.slow} slow clients: median ms", f"{held[0]:.2f}", "", "ms", True)
    report(f"/api/state, {args.slow} slow clients: 99th percentile ms", f"{held[1]:.2f}", "100", "ms", held[1] < 100)
    report(f"/api/state, {args.slow} slow clients: max ms ({held[3]} requests)", f"{held[2]:.2f}", "100", "ms",
           held[2] < 100)
    report("threads of the process meanwhile", threads, "", "", True)
    report("slow clients dropped and reconnected", slow.dropped, "", "", True)
    report("peak resident memory", board.status("VmHWM") // 1024, "", "MB", True)
    start = time.monotonic()
    board.request("POST", "/api/keys", {"text": "x\r"})
    took = board.wait_exit(start)
    slow.stop()
    report(f'"x" to the end of the process, {args.slow} slow clients', f"{took * 1000:.0f}", "1000", "ms",
           took < 1)
    report("exit code after \"x\"", board.process.returncode, "0", "", board.process.returncode == 0)

    # SIGTERM with slow clients and an unread stream.
    board = Board(args.boardctl, "realtime")
    slow = SlowClients(board.port, args.slow)
    unread = socket.create_connection(("127.0.0.1", board.port))
    unread.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    time.sleep(2.5)
    start = time.monotonic()
    board.process.send_signal(signal.SIGTERM)
    took = board.wait_exit(start)
    slow.stop()
    unread.close()
    report(f"SIGTERM to the end, {args.slow} slow clients, an unread stream", f"{took * 1000:.0f}", "1000", "ms",
           took < 1)

    # Streams: quick open-and-close pages, and the rate at --speed 1000.
    board = Board(args.boardctl, "1000")
    refused = quick_streams(board, 2000)
    report("quick open-and-close streams refused, of 2000", refused, "0", "", refused == 0)
    idle_cpu = stream_rate(board, 0, 3)[2]
    report("CPU of the process at --speed 1000, no streams", f"{idle_cpu * 100:.0f}", "", "%", True)
    rate, size, cpu = stream_rate(board, 4, 3)
    report("events a second, 4 streams at --speed 1000", f"{rate:.0f}", "240", "/s", rate <= 4 * 60 * 1.05)
    report("bytes a second, 4 streams at --speed 1000", f"{size / 1e6:.2f}", "", "MB/s", True)
    report("CPU of the process with the 4 streams", f"{cpu * 100:.0f}", "", "%", True)
    report("peak resident memory", board.status("VmHWM") // 1024, "", "MB", True)
    board.process.send_signal(signal.SIGTERM)
    board.wait_exit(time.monotonic())

    if missed:
        print("missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
