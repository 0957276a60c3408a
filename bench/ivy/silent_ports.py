#!/usr/bin/env python3
"""What announces pointing at ports that accept and stay silent, then idle
peers, cost one of our agents, against a twin agent on a bus of its own in
the same run.

    SKORVANE_BUILD=build/main .venv/bin/python bench/ivy/silent_ports.py [--ports 2000] [--peers 2000]
        [--rounds 5] [--cores 2-3]

Two of our agents (ivy_probe), pinned to the same cores: the attacked one
and the anchor. A good peer speaks raw Ivy to each on a blocking socket and
measures Ping -> Pong round trips, 100 per measure, the two agents in turn
(which goes first swapped every round). Phases:

1. silent ports: `ports` listening sockets that never accept are announced
   on the attacked agent's bus (a discovery datagram each): it connects to
   them all, the kernel completes each connection, nothing is ever said.
2. idle peers: `peers` connections to the attacked agent complete their
   handshake (StartRegexp, EndRegexp) and stay idle.

Per phase, printed:

    figure: <phase>_round_trip_vs_anchor = <median ratio> (<attacked> us / <anchor> us)
    figure: <phase>_cpu_vs_anchor = ... (the agents' CPU over the measures, % of a core)
    <phase>: descriptors held by the attacked agent, and how long a new ivyprobe took to be
    seen by it (its "connected" line) and to see it
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))

from bus_port import private_bus  # noqa: E402
from conftest import wait_until  # noqa: E402
from ivy_reference import Reference  # noqa: E402
from ivy_support import PROBE, Probe  # noqa: E402

PINGS = 100


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Pinger:
    """A raw Ivy peer that pings an agent and times the answers."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(b"6 %d\x02PINGER\n5 0\x02\n" % self.sock.getsockname()[1])
        self.buffer = b""
        self.n = 0
        self._read_until(b"5 0\x02\n")

    def _read_until(self, marker):
        while marker not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("agent closed the pinger")
            self.buffer += data
        self.buffer = self.buffer.split(marker, 1)[1]

    def round_trips(self, count):
        times = []
        for _ in range(count):
            self.n += 1
            began = time.perf_counter()
            self.sock.sendall(b"9 %d\x02\n" % self.n)
            self._read_until(b"10 %d\x02\n" % self.n)
            times.append(time.perf_counter() - began)
        return statistics.median(times) * 1e6


def measure(pairs, rounds, label, attacked, anchor):
    ratios, cpu_ratios, rtts = [], [], []
    for r in range(rounds):
        c0 = {p: cpu_ns(p.process.pid) for p in (attacked, anchor)}
        t0 = time.monotonic()
        order = [("attacked", pairs[0]), ("anchor", pairs[1])]
        if r % 2:
            order.reverse()
        got = {name: pinger.round_trips(PINGS) for name, pinger in order}
        elapsed = time.monotonic() - t0
        c1 = {p: cpu_ns(p.process.pid) for p in (attacked, anchor)}
        ratios.append(got["attacked"] / got["anchor"])
        rtts.append((got["attacked"], got["anchor"]))
        a = (c1[attacked] - c0[attacked]) / 1e9 / elapsed
        b = (c1[anchor] - c0[anchor]) / 1e9 / elapsed
        cpu_ratios.append((a, b))
    med = statistics.median(ratios)
    a_rtt = statistics.median(x for x, _ in rtts)
    b_rtt = statistics.median(y for _, y in rtts)
    a_cpu = statistics.median(x for x, _ in cpu_ratios) * 100
    b_cpu = statistics.median(y for _, y in cpu_ratios) * 100
    print(f"figure: {label}_round_trip_vs_anchor = {med:.2f} ({a_rtt:.1f} us / {b_rtt:.1f} us, "
          f"median of {rounds} rounds of {PINGS} pings)")
    print(f"{label}: CPU of the attacked agent {a_cpu:.1f} % of a core, of the anchor {b_cpu:.1f} % "
          f"(while pinged)", flush=True)


def idle_cpu(agent, seconds=5.0):
    c0, t0 = cpu_ns(agent.process.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_ns(agent.process.pid) - c0) / 1e9 / (time.monotonic() - t0) * 100


def new_reference_joins(bus, attacked, name):
    began = time.monotonic()
    ref = Reference(name, bus)
    try:
        seen_by_us = wait_until(lambda: name in attacked.events("connected"), 10.0, 0.005)
        t_us = time.monotonic() - began if seen_by_us else None
        seen = wait_until(lambda: ref.arrivals("ATTACKED"), 10.0, 0.005)
        t_ref = time.monotonic() - began if seen else None
        return t_us, t_ref
    finally:
        ref.stop()


def announce(bus, port, n):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.sendto(f"3 {port} 99:{n}:{port} SILENT{n}\n".encode(), ("127.255.255.255", int(bus.rsplit(":", 1)[1])))
    udp.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", type=int, default=2000)
    parser.add_argument("--peers", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="2-3")
    args = parser.parse_args()
    os.environ["IVY_PROBE"] = str(PROBE)
    with private_bus() as bus_a, private_bus() as bus_b:
        pin = ["taskset", "-c", args.cores]
        # Probe takes the program from IVY_PROBE; pinning goes through taskset.
        attacked = Probe("ATTACKED", bus_a)
        anchor = Probe("ANCHOR", bus_b)
        for p in (attacked, anchor):
            subprocess.run(pin[:2] + ["-p", args.cores, str(p.process.pid)], check=True, capture_output=True)
        ports = {p: int(p.lines("started ")[0].split()[2]) for p in (attacked, anchor)}
        pairs = (Pinger(ports[attacked]), Pinger(ports[anchor]))
        measure(pairs, args.rounds, "no_attack", attacked, anchor)

        # 1. silent ports
        listeners = []
        for n in range(args.ports):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)  # the kernel completes the connection; nobody ever speaks
            listeners.append(s)
            announce(bus_a, s.getsockname()[1], n)
        time.sleep(1.0)
        print(f"silent_ports: {args.ports} announced; the attacked agent holds {descriptors(attacked.process.pid)} "
              f"descriptors, the anchor {descriptors(anchor.process.pid)}")
        measure(pairs, args.rounds, "silent_ports", attacked, anchor)
        print(f"silent_ports: idle CPU of the attacked agent {idle_cpu(attacked):.1f} % of a core")
        t_us, t_ref = new_reference_joins(bus_a, attacked, "LATE1")
        print(f"silent_ports: a new ivyprobe was seen by the attacked agent after {t_us} s, saw it after {t_ref} s")
        time.sleep(6.0)  # the handshake bound closes what is left
        print(f"silent_ports: 6 s later the attacked agent holds {descriptors(attacked.process.pid)} descriptors")
        for s in listeners:
            s.close()

        # 2. idle peers
        peers = []
        for n in range(args.peers):
            s = socket.create_connection(("127.0.0.1", ports[attacked]))
            s.sendall(b"6 %d\x02IDLE%d\n1 0\x02^IDLE_%d (.*)\n5 0\x02\n" % (40000 + n % 20000, n, n))
            peers.append(s)
        wait_until(lambda: descriptors(attacked.process.pid) >= args.peers, 30.0)
        time.sleep(2.0)
        print(f"idle_peers: {args.peers} connected; the attacked agent holds {descriptors(attacked.process.pid)} "
              f"descriptors")
        measure(pairs, args.rounds, "idle_peers", attacked, anchor)
        print(f"idle_peers: idle CPU of the attacked agent {idle_cpu(attacked):.1f} % of a core")
        t_us, t_ref = new_reference_joins(bus_a, attacked, "LATE2")
        print(f"idle_peers: a new ivyprobe was seen by the attacked agent after {t_us} s, saw it after {t_ref} s")
        for s in peers:
            s.close()
        for p in (attacked, anchor):
            p.stop()


if __name__ == "__main__":
    main()
