"""Drives ivy_probe, one of our Ivy agents, from the suites test_ivy_*.py.

The probe reads one command per line on its standard input and prints one
line per event (see tests/ivy/ivy_probe.cpp).
"""
import json
import os
import re
import socket
import subprocess
import threading
import time
from pathlib import Path

from conftest import BUILD, Lines, private_bus, wait_until

PROBE = Path(os.environ.get("IVY_PROBE", BUILD / "tests" / "ivy" / "ivy_probe"))

MSG = re.compile(r"^msg (\d+) (\S*) (.*)$")


class Probe:
    """One ivy_probe process on a bus."""

    def __init__(self, name, bus, ready=None, bind=(), wait=True):
        args = [str(PROBE)]
        if ready is not None:
            args += ["-r", ready]
        for expression in bind:
            args += ["-B", expression]
        args += [name, bus]
        self.name = name
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)
        self._lock = threading.Lock()
        if wait:
            self.wait_started()

    def wait_started(self):
        self.out.wait_for(r"^started ")

    def lines(self, prefix):
        return [line for line in self.out.snapshot() if line.startswith(prefix)]

    def do(self, command, reply, timeout=10.0):
        """Sends one command; returns its reply, the next line starting with `reply`."""
        with self._lock:
            before = len(self.lines(reply))
            self.process.stdin.write((command + "\n").encode())
            self.process.stdin.flush()
            found = wait_until(lambda: len(self.lines(reply)) > before, timeout)
            if not found:
                raise AssertionError(f"no reply {reply!r} to {command!r} in:\n" + "\n".join(self.out.snapshot()))
            return self.lines(reply)[before]

    def bind(self, expression):
        return int(self.do("bind " + expression, "bound ").split()[1])

    def unbind(self, binding):
        self.do(f"unbind {binding}", "unbound ")

    def send(self, text):
        return int(self.do("send " + text, "sent ").split()[1])

    def messages(self):
        """(binding id, peer name, groups) of every message received so far."""
        found = []
        for line in self.out.snapshot():
            m = MSG.match(line)
            if m:
                found.append((int(m.group(1)), m.group(2), json.loads(m.group(3))))
        return found

    def wait_messages(self, count, timeout=10.0):
        if not wait_until(lambda: len(self.messages()) >= count, timeout):
            raise AssertionError(f"{self.name}: expected {count} messages, got {self.messages()}")
        return self.messages()

    def events(self, kind):
        return [line.split(" ", 1)[1] for line in self.out.snapshot() if line.startswith(kind + " ")]

    def wait_connected(self, name, timeout=10.0):
        if not wait_until(lambda: name in self.events("connected"), timeout):
            raise AssertionError(f"{self.name} never saw {name}:\n" + "\n".join(self.out.snapshot()))

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.join()
        self.err.join()
        # A build with sanitizers reports faults on standard error.
        faults = [line for line in self.err.snapshot() if "Sanitizer" in line or "runtime error" in line]
        assert not faults, f"{self.name}: " + "\n".join(faults)


def agent_ports(udp, names, timeout=15.0):
    """{name: TCP port} of the agents `names`, from their discovery datagrams."""
    found = {}
    udp.settimeout(0.5)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not set(names) <= set(found):
        try:
            words = udp.recv(2048).decode().split()
        except socket.timeout:
            continue
        if len(words) >= 4 and words[0] == "3":
            found.setdefault(words[3], int(words[1]))
    missing = set(names) - set(found)
    assert not missing, f"no discovery datagram from {missing}"
    return found


def env_task_port(udp, timeout=10.0):
    """The TCP port of env_task, from its discovery datagram."""
    return agent_ports(udp, ["env_task"], timeout)["env_task"]


def start_environment_with_port(start, peers, bus):
    """environment_support.start_on_bus, with env_task's TCP port read from
    its discovery datagram: (program, planner, port)."""
    from environment_support import start_on_bus
    udp = bus_listener(bus)
    try:
        env, planner = start_on_bus(start, peers, bus)
        return env, planner, env_task_port(udp)
    finally:
        udp.close()


def bus_listener(bus):
    """A UDP socket sharing the bus port, to read discovery datagrams."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    udp.bind(("", int(bus.rsplit(":", 1)[1])))
    return udp


class RawPeer:
    """A TCP connection to env_task that speaks the frames by hand; it names
    itself with `claimed_port` (its own local port by default)."""

    def __init__(self, port, name, expressions=(), claimed_port=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.received = bytearray()
        claimed = self.sock.getsockname()[1] if claimed_port is None else claimed_port
        frames = [b"6 %d\x02%s\n" % (claimed, name.encode())]
        frames += [b"1 %d\x02%s\n" % (i, e.encode()) for i, e in enumerate(expressions)]
        frames.append(b"5 0\x02\n")
        self.sock.sendall(b"".join(frames))

    def drain(self, seconds=0.0):
        """Reads what has arrived; False once the other side closed."""
        self.sock.settimeout(seconds)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return False
                self.received += data
        except (socket.timeout, BlockingIOError):
            return True
        except ConnectionError:
            return False

    def frames(self):
        return bytes(self.received).split(b"\n")[:-1]

    def close(self):
        self.sock.close()
