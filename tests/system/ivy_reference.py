"""Drives ivyprobe, the probe of the reference C Ivy library (a peer no one
here wrote), from the suites: it joins a bus, binds expressions, and its
commands (.who, .ping, .die, .direct, a bare line sent) go to its standard
input. Its output is line-buffered only on a terminal: it writes to a
pseudo-terminal, read line by line with the time each line came.

What it prints, and what is read of it:
    NAME connected from HOST          an arrival
    NAME disconnected from HOST       a departure
    NAME sent  'g1' 'g2'              a message, one group per quoted text
    Apps: A,B,                        the answer to .who
    NAME respond to ping in X ms      the answer to .ping
"""
import os
import pty
import re
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import TOP, wait_until

IVYPROBE = Path(os.environ.get("IVYPROBE", TOP / ".." / "shared" / "peers" / "ivyprobe"))

SENT = re.compile(r"^(\S+) sent (.*)$")
GROUP = re.compile(r"'([^']*)'")


def reference_available():
    return IVYPROBE.is_file() and os.access(IVYPROBE, os.X_OK)


needs_reference = pytest.mark.skipif(not reference_available(), reason=f"no ivyprobe at {IVYPROBE}")


class Reference:
    """One ivyprobe process named `name` on `bus`, binding `bind`."""

    def __init__(self, name, bus, bind=()):
        self.name = name
        master, slave = pty.openpty()
        self.process = subprocess.Popen([str(IVYPROBE), "-b", bus, "-n", name, *bind],
                                        stdin=subprocess.PIPE, stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self._master = master
        self._lock = threading.Lock()
        self._lines = []  # (monotonic time, text)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()
        self.wait_for(r"^Broadcasting on ")

    def _pump(self):
        pending = b""
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:
                data = b""
            if not data:
                break
            pending += data
            *whole, pending = pending.split(b"\n")
            now = time.monotonic()
            with self._lock:
                self._lines.extend((now, line.decode("utf-8", "replace").rstrip("\r")) for line in whole)

    def lines(self):
        with self._lock:
            return [text for _, text in self._lines]

    def timed_lines(self):
        with self._lock:
            return list(self._lines)

    def wait_for(self, pattern, timeout=10.0, count=1):
        regex = re.compile(pattern)
        found = wait_until(lambda: len([t for t in self.lines() if regex.search(t)]) >= count, timeout)
        if not found:
            raise AssertionError(f"{self.name}: no {count} line(s) matching {pattern!r} in:\n" + "\n".join(self.lines()))
        return [t for t in self.lines() if regex.search(t)][:count]

    def type(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def _answer(self, command, pattern, timeout=10.0):
        regex = re.compile(pattern)
        before = len([t for t in self.lines() if regex.search(t)])
        self.type(command)
        return self.wait_for(pattern, timeout, before + 1)[before]

    # ------------------------------------------------------------ what it saw

    def arrivals(self, name):
        return [t for t in self.lines() if t == f"{name} connected from localhost" or
                re.fullmatch(rf"{re.escape(name)} connected from \S+", t)]

    def departures(self, name):
        return [t for t in self.lines() if re.fullmatch(rf"{re.escape(name)} disconnected from \S+", t)]

    def messages(self, sender=None):
        """(sender, [groups]) of every message received."""
        found = []
        for text in self.lines():
            m = SENT.match(text)
            if m and (sender is None or m.group(1) == sender):
                found.append((m.group(1), GROUP.findall(m.group(2))))
        return found

    def wait_arrival(self, name, timeout=10.0):
        if not wait_until(lambda: self.arrivals(name), timeout):
            raise AssertionError(f"{self.name} never saw {name}:\n" + "\n".join(self.lines()))

    # ------------------------------------------------------------ commands

    def who(self):
        """The agents .who lists, each as often as it is listed."""
        answer = self._answer(".who", r"^Apps:")
        return [n for n in answer[len("Apps:"):].strip().split(",") if n]

    def ping(self, name, timeout=5.0):
        """True when `name` answered a .ping."""
        try:
            self._answer(f".ping {name}", rf"^{re.escape(name)} respond to ping in ", timeout)
            return True
        except AssertionError:
            return False

    def die(self, name):
        self.type(f".die {name}")

    def direct(self, name, number, text):
        self.type(f".direct {name} {number} {text}")

    def send(self, line):
        self.type(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._thread.join(5)
        try:
            os.close(self._master)
        except OSError:
            pass
