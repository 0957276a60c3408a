"""Shared helpers of the black-box suites.

Every suite starts the real programs on a private bus port (never the
default 2010) and talks to them with ivy-python agents, the independent Ivy
implementation that plays the planner, the aircraft and the operator's
tools.
"""
import os
import queue
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

from bus_port import private_bus  # noqa: F401  (the suites import it from here)

TOP = Path(os.environ.get("SKORVANE_TOP", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SKORVANE_BUILD", TOP / "build" / "main"))
DATA = TOP / "data"


def sanitized():
    """Whether the build under test has sanitizers (their allocators keep
    freed memory aside, so resident memory tells nothing of the program's)."""
    cache = BUILD / "CMakeCache.txt"
    if not cache.is_file():
        return False
    m = re.search(r"^SKORVANE_SANITIZE:STRING=(.*)$", cache.read_text(), re.M)
    return bool(m and m.group(1).strip())


def program(name):
    """Path of a built program: environment, decision, or a tool."""
    folder = name.removeprefix("skorvane-")
    for candidate in (BUILD / name / name, BUILD / "tools" / folder / name, BUILD / "tools" / name):
        if candidate.is_file():
            return candidate
    raise FileNotFoundError(f"{name} is not built under {BUILD}")


@pytest.fixture
def bus():
    with private_bus() as address:
        yield address


def wait_until(predicate, timeout=10.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Lines:
    """Collects the lines of a stream in a background thread."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            with self._lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def wait_for(self, pattern, timeout=10.0, count=1):
        """The first `count` lines matching the regular expression `pattern`."""
        regex = re.compile(pattern)

        def matching():
            found = [line for line in self.snapshot() if regex.search(line)]
            return found if len(found) >= count else None

        found = wait_until(matching, timeout)
        if not found:
            raise AssertionError(f"no {count} line(s) matching {pattern!r} in:\n" + "\n".join(self.snapshot()))
        return found[:count]

    def join(self, timeout=5.0):
        self._thread.join(timeout)


class Program:
    """A program started with its own environment; stdout and stderr kept as lines."""

    def __init__(self, args, env=None, cwd=None, stdin=subprocess.DEVNULL):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.process = subprocess.Popen(
            [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=stdin, env=full_env, cwd=cwd)
        self.stdout = Lines(self.process.stdout)
        self.stderr = Lines(self.process.stderr)

    def wait(self, timeout=20.0):
        code = self.process.wait(timeout)
        self.stdout.join()
        self.stderr.join()
        return code

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stdout.join()
        self.stderr.join()


def cpu_seconds(pid):
    """User and system CPU time a running process has used, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory(pid):
    """Peak resident memory of a running process (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


@pytest.fixture
def start():
    """start(args, env) -> Program; every program started is stopped at the end."""
    started = []

    def _start(args, env=None, cwd=None):
        p = Program(args, env, cwd)
        started.append(p)
        return p

    yield _start
    for p in started:
        p.stop()


class Peer:
    """An ivy-python agent on the bus: binds expressions and records what it gets."""

    def __init__(self, name, bus, ready="READY"):
        from ivy.ivy import IvyServer

        self.received = queue.Queue()
        self.messages = []
        self.connected = []
        self._lock = threading.Lock()
        self.server = IvyServer(name, ready, self._on_application, lambda *a: None, usesDaemons=True)
        self.server.start(bus)

    def _on_application(self, client, event):
        from ivy.ivy import IvyApplicationConnected

        if event == IvyApplicationConnected:
            with self._lock:
                self.connected.append(client.agent_name)

    def bind(self, regex):
        """Records every match as (agent name, groups...)."""

        def on_msg(client, *groups):
            with self._lock:
                self.messages.append((client.agent_name,) + tuple(groups))

        return self.server.bind_msg(on_msg, regex)

    def got(self):
        with self._lock:
            return list(self.messages)

    def wait_for_peer(self, name, timeout=10.0):
        if not wait_until(lambda: name in self.connected, timeout):
            raise AssertionError(f"{name} never connected; saw {self.connected}")

    def wait_messages(self, count, timeout=10.0):
        if not wait_until(lambda: len(self.got()) >= count, timeout):
            raise AssertionError(f"expected {count} messages, got {self.got()}")
        return self.got()

    def send(self, text):
        return self.server.send_msg(text)

    def stop(self):
        try:
            self.server.stop()
        except Exception:
            pass


@pytest.fixture
def peers():
    """peers(name, bus) -> Peer; every peer is stopped at the end."""
    made = []

    def _peer(name, bus, ready="READY"):
        p = Peer(name, bus, ready)
        made.append(p)
        return p

    yield _peer
    for p in made:
        p.stop()


def copy_tree(src, dst):
    shutil.copytree(src, dst, dirs_exist_ok=True)
    return Path(dst)
