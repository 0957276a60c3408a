#!/usr/bin/env python3
"""The good peer's round trip to the environment program with and without
each hostile peer, and the program's memory with 50 peers that never read.

    SKORVANE_BUILD=build/main .venv/bin/python bench/ivy/hostile_bench.py [--rounds N]

The good peer speaks raw Ivy on a blocking socket (no event loop of its
own to add noise): it orders "planner LAND 1" as a Msg frame for the binding
of env_task's that matches it and waits for env_task's "EVENT 1 LANDED", 40
times per measure. Each round measures
without the attacker, then with it (attached for that measure only), the
order swapped every other round; the figure is the ratio of the medians:

    figure: hostile_round_trip_<attacker>_vs_none = <ratio> (<with> ms / <without> ms)

Attackers: a forged claim on the good peer's TCP port, 100,000 AddRegexp,
1,000 backtracking expressions, 50 peers that never read (with a burst of
20,000 orders making env_task write to them, handled before the measure). Also printed: env_task's CPU while
out of descriptors (prlimit 48, 100 idle connections, 2 s) and its peak
memory growth with 50 peers that do not read (100,000 orders, each line
five frames for each of them).
"""
import argparse
import os
import re
import socket
import statistics
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))

from conftest import Program, cpu_seconds, peak_memory, private_bus, wait_until  # noqa: E402
from environment_support import FIXTURE_HOME, env_vars, environment  # noqa: E402
from ivy_support import Probe, RawPeer, agent_ports, bus_listener  # noqa: E402

ORDERS = 40
ENV = None  # the environment program being measured


def start_env(bus, limit=None):
    args = [environment(), "-b", bus]
    if limit:
        args = ["prlimit", f"--nofile={limit}:{limit}", "--"] + args
    env = Program(args, env_vars(FIXTURE_HOME))
    env.stdout.wait_for("^Main Loop\\(\\)$")
    return env


class GoodPeer:
    """A planner on a raw socket: binds env_task's EVENT 1 lines and sends
    LAND 1 through the binding env_task announced for it."""

    ORDER = "planner LAND 1"

    def __init__(self, port):
        self.peer = RawPeer(port, "planner", ["^env_task (EVENT 1 .*)"])
        self.frame = None
        deadline = time.monotonic() + 10
        while self.frame is None and time.monotonic() < deadline:
            self.peer.drain(0.1)
            for f in self.peer.frames():
                if f.startswith(b"1 "):
                    head, _, expression = f.partition(b"\x02")
                    m = re.search(expression.decode(), self.ORDER)
                    if m:
                        groups = "".join(g + "\x03" for g in (x or "" for x in m.groups()))
                        self.frame = f"2 {head.split()[1].decode()}\x02{groups}\n".encode()
        assert self.frame, "env_task has no binding for LAND"
        self.peer.received.clear()
        self.peer.sock.settimeout(10)

    def round_trip_ms(self):
        samples = []
        for _ in range(ORDERS):
            start = time.perf_counter()
            self.peer.sock.sendall(self.frame)
            while b"EVENT 1 LANDED" not in self.peer.received:
                data = self.peer.sock.recv(65536)
                if not data:
                    raise AssertionError("env_task closed the good peer")
                self.peer.received += data
            samples.append((time.perf_counter() - start) * 1e3)
            self.peer.received.clear()
        return statistics.median(samples)




class Attacker:
    def __init__(self, name, attach):
        self.name = name
        self._attach = attach
        self.peers = []

    def attach(self, ports, probe):
        self.peers = self._attach(ports, probe)

    def detach(self):
        for p in self.peers:
            p.close()
        self.peers = []
        time.sleep(0.3)


def hijacker(ports, probe):
    return [RawPeer(ports["env_task"], "planner", ["^env_task (.*)"], claimed_port=ports["planner"])]


def flood(ports, probe):
    peer = RawPeer(ports["env_task"], "flood", [f"^flood{i} (.*)" for i in range(100_000)])
    wait_until(lambda: peer.drain(0.05) and any(f.startswith(b"3 ") for f in peer.frames()), 30)
    return [peer]


def backtracker(ports, probe):
    return [RawPeer(ports["env_task"], "backtracker", [r"^(\S+ ?)+[!?]$"] * 1000)]


def non_readers(ports, probe, burst=20000):
    stuck = []
    for i in range(50):
        peer = RawPeer(ports["env_task"], f"stuck{i}", ["^env_task (.*)"] * 5)
        peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.append(peer)
    time.sleep(0.3)
    before = len(ENV.stdout.snapshot())
    probe.do(f"burst {burst} planner TOFF 2", "sent ", timeout=60)
    # Measured once env_task has handled the burst: what stays is the cost
    # of the peers themselves.
    wait_until(lambda: len(ENV.stdout.snapshot()) - before >= burst, 120)
    return stuck


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    rounds = max(parser.parse_args().rounds, 5)
    with private_bus() as bus:
        udp = bus_listener(bus)
        global ENV
        env = ENV = start_env(bus)
        probe = Probe("aircraft", bus)
        try:
            probe.wait_connected("env_task")
            ports = agent_ports(udp, ["aircraft", "env_task"])
            udp.close()
            # The memory first, while the program is fresh.
            before = peak_memory(env.process.pid)
            stuck = non_readers(ports, probe, 100_000)
            time.sleep(1.0)
            grown = peak_memory(env.process.pid) - before
            print(f"env_task peak memory growth with 50 peers that do not read: {grown / 2**20:.1f} MiB", flush=True)
            for p in stuck:
                p.close()
            good = GoodPeer(ports["env_task"])
            ports["planner"] = good.peer.sock.getsockname()[1]
            good.round_trip_ms()  # warm up
            attackers = [Attacker("hijacker", hijacker), Attacker("100k_expressions", flood),
                         Attacker("1000_backtracking", backtracker), Attacker("50_non_readers", non_readers)]
            for attacker in attackers:
                with_, without = [], []
                for r in range(rounds):
                    order = [True, False] if r % 2 == 0 else [False, True]
                    for attached in order:
                        if attached:
                            attacker.attach(ports, probe)
                            with_.append(good.round_trip_ms())
                            attacker.detach()
                        else:
                            without.append(good.round_trip_ms())
                a, b = statistics.median(with_), statistics.median(without)
                print(f"figure: hostile_round_trip_{attacker.name}_vs_none = {a / b:.3f} ({a:.4g} ms / {b:.4g} ms)",
                      flush=True)
        finally:
            probe.stop()
            env.stop()

        udp = bus_listener(bus)
        env = start_env(bus, limit=48)
        try:
            port = agent_ports(udp, ["env_task"])["env_task"]
            udp.close()
            idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
            env.stderr.wait_for("Too many open files")
            before = cpu_seconds(env.process.pid)
            time.sleep(2.0)
            used = (cpu_seconds(env.process.pid) - before) / 2.0
            print(f"env_task CPU while out of descriptors: {100 * used:.1f} % of a core", flush=True)
            for s in idle:
                s.close()
        finally:
            env.stop()


if __name__ == "__main__":
    main()
