#!/usr/bin/env python3
"""An idle bus of N of our agents against N of the reference C library's
ivyprobe, each group on a private bus of its own, on loopback or spread over
test hosts (network namespaces on a bridge, tests/net/netlab.py), every
process pinned to the same cores.

    SKORVANE_BUILD=build/main .venv/bin/python bench/ivy/idle_bus.py [--sizes 50,200] [--rounds 5]
        [--window 10] [--cores 0-3] [--hosts 10] [--starts 5]

With --hosts H (root, where network namespaces can be made), agent i of
each group runs on test host i mod H; both groups share the hosts, ours on
the bus port 2424 of the test subnet's broadcast address, the reference's
on 2425.

For each size: both groups are started (ours first, then the reference's,
or the other way round every other size), each agent binding one
expression; the time for all pairs of a group to meet is from its first
start to the last agent's having met every other (ours print "met", the
reference's print one "connected" line per peer). Once our agents'
schedule of later announces is over (17 s after the last start), the CPU
time of every process of both groups is read from /proc/<pid>/schedstat
(nanoseconds) over `rounds` windows of `window` seconds; both groups are
measured over the same windows. Printed, per size:

    figure: idle_cpu_per_agent_<N>_vs_reference = <median ratio> (<ours> us/s / <reference> us/s per agent)
    figure: all_pairs_met_<N>_vs_reference = <median ratio> (<ours> s / <reference> s)

(the meeting times over --starts starts of both groups, the first that of
the idle windows, the others torn down once met, the group started first
taking turns)

and the departures seen in the idle windows (there should be none). The
CPU times are read in nanoseconds; a group whose processes did not run at
all in a window reads 0, and the line "measurement floor" tells the CPU
per agent that one nanosecond of the whole group in one window would be,
and the smallest CPU time of a whole group in any window.
"""
import argparse
import contextlib
import os
import pty
import selectors
import statistics
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))

sys.path.insert(0, str(TOP / "tests" / "net"))

from bus_port import private_bus  # noqa: E402
from conftest import BUILD  # noqa: E402
import netlab  # noqa: E402

IDLE_AGENT = BUILD / "bench" / "ivy" / "idle_agent"
IVYPROBE = Path(os.environ.get("IVYPROBE", TOP / ".." / "shared" / "peers" / "ivyprobe"))
SCHEDULE_OVER = 17.0
# How long a group has to meet before the measures go on without it.
MEET_LIMIT = 60.0


def cpu_ns(pid):
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except OSError:
        return 0


class Group:
    """N agents of one kind on one bus; their output read through one selector."""

    def __init__(self, kind, n, bus, cores, where=lambda i: []):
        """where(i): the command prefix that runs agent i on its host."""
        self.kind, self.n, self.where = kind, n, where
        self.selector = selectors.DefaultSelector()
        self.processes = []
        self.met = {}  # index -> time all its peers had arrived
        self.arrivals = [set() for _ in range(n)]  # the names each has seen arrive
        self.departures = 0
        self.last_arrival = None
        self.pending = {}
        self.began = time.monotonic()
        for i in range(n):
            self._start(i, bus, cores)
        self.started = time.monotonic()

    def _start(self, i, bus, cores):
        pin = self.where(i) + ["taskset", "-c", cores]
        if self.kind == "ours":
            p = subprocess.Popen(pin + [str(IDLE_AGENT), f"A{i}", bus, str(self.n - 1)],
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            fd = p.stdout.fileno()
        else:
            master, slave = pty.openpty()
            p = subprocess.Popen(pin + [str(IVYPROBE), "-b", bus, "-n", f"R{i}", "^IDLE (.*)"],
                                 stdin=subprocess.PIPE, stdout=slave, stderr=slave, close_fds=True)
            os.close(slave)
            fd = master
        os.set_blocking(fd, False)
        self.processes.append(p)
        self.pending[fd] = b""
        self.selector.register(fd, selectors.EVENT_READ, i)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            for key, _ in self.selector.select(left):
                try:
                    data = os.read(key.fd, 65536)
                except (BlockingIOError, OSError):
                    data = b""
                if not data:
                    self.selector.unregister(key.fd)
                    continue
                text = self.pending[key.fd] + data
                *lines, self.pending[key.fd] = text.split(b"\n")
                for line in lines:
                    self._line(key.data, line.decode("utf-8", "replace").strip())

    def _line(self, i, line):
        if self.kind == "ours":
            if line.startswith("met "):
                self.met[i] = self.last_arrival = time.monotonic()
            elif line.startswith("left "):
                self.departures += 1
        elif " connected from " in line:
            self.arrivals[i].add(line.split()[0])
            self.last_arrival = time.monotonic()
            if len(self.arrivals[i]) == self.n - 1 and i not in self.met:
                self.met[i] = time.monotonic()
        elif " disconnected from " in line:
            self.departures += 1

    def all_met(self):
        return len(self.met) == self.n

    def pairs_met(self):
        if self.kind == "ours":
            return len(self.met) * (self.n - 1) // 2  # whole agents only
        return sum(len(a) for a in self.arrivals) // 2

    def meet_time(self):
        return max(self.met.values()) - self.began if self.all_met() else None

    def cpu(self):
        return sum(cpu_ns(p.pid) for p in self.processes)

    def stop(self):
        for p in self.processes:
            p.terminate()
        for p in self.processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@contextlib.contextmanager
def loopback_buses():
    with private_bus() as bus_ours, private_bus() as bus_ref:
        yield {"ours": bus_ours, "reference": bus_ref}, lambda i: []


@contextlib.contextmanager
def host_buses(count):
    """count test hosts; agent i runs on host i mod count."""
    why = netlab.unavailable()
    if why:
        sys.exit(f"idle_bus: no test hosts on this machine: {why}")
    hosts = [f"h{i}" for i in range(count)]
    with netlab.Lab(hosts, BUILD / "bench" / "idle_bus") as lab:
        broadcast = lab.bus.split(":")[0]
        yield ({"ours": f"{broadcast}:2424", "reference": f"{broadcast}:2425"},
               lambda i: ["ip", "netns", "exec", lab.netns(hosts[i % count])])


def start_groups(n, cores, ours_first, buses, where):
    """Both groups, one after the other, each once it has met or had
    MEET_LIMIT to."""
    groups = {}
    order = ["ours", "reference"] if ours_first else ["reference", "ours"]
    for kind in order:
        groups[kind] = Group(kind, n, buses[kind], cores, where)
        limit = time.monotonic() + MEET_LIMIT
        while not groups[kind].all_met() and time.monotonic() < limit:
            groups[kind].pump(0.2)
    return groups


def meeting(g):
    """(seconds for all its pairs to meet or None, pairs met, seconds to its
    last meeting)."""
    last = g.last_arrival - g.began if g.last_arrival else None
    return g.meet_time(), g.pairs_met(), last


def meet_only(n, cores, ours_first, hosts):
    """meeting() of ours and of the reference's."""
    with (host_buses(hosts) if hosts else loopback_buses()) as (buses, where):
        groups = start_groups(n, cores, ours_first, buses, where)
        for g in groups.values():
            g.stop()
        return meeting(groups["ours"]), meeting(groups["reference"])


def measure(n, rounds, window, cores, ours_first, hosts):
    with (host_buses(hosts) if hosts else loopback_buses()) as (buses, where):
        groups = start_groups(n, cores, ours_first, buses, where)
        ours, ref = groups["ours"], groups["reference"]
        wait = SCHEDULE_OVER - (time.monotonic() - ours.started)
        for g in groups.values():
            g.pump(0)
        if wait > 0:
            end = time.monotonic() + wait
            while time.monotonic() < end:
                for g in groups.values():
                    g.pump(0.1)
        departures_before = ours.departures + ref.departures
        ratios, ours_rates, ref_rates, totals = [], [], [], []
        for _ in range(rounds):
            a0, b0, t0 = ours.cpu(), ref.cpu(), time.monotonic()
            end = t0 + window
            while time.monotonic() < end:
                for g in groups.values():
                    g.pump(0.1)
            a1, b1, t1 = ours.cpu(), ref.cpu(), time.monotonic()
            ours_rate = (a1 - a0) / 1000 / (t1 - t0) / n  # us of CPU per second per agent
            ref_rate = (b1 - b0) / 1000 / (t1 - t0) / n
            totals.append((a1 - a0, b1 - b0))
            ours_rates.append(ours_rate)
            ref_rates.append(ref_rate)
            ratios.append(ours_rate / ref_rate if ref_rate > 0 else (1.0 if ours_rate == 0 else float("inf")))
        result = {
            "n": n, "ours_met": ours.meet_time(), "ref_met": ref.meet_time(),
            "meeting": (meeting(ours), meeting(ref)),
            "ours_rate": statistics.median(ours_rates), "ref_rate": statistics.median(ref_rates),
            "ratio": statistics.median(ratios),
            "idle_departures": ours.departures + ref.departures - departures_before,
            "ours_all_met": ours.all_met(), "ref_all_met": ref.all_met(),
            "ref_last": ref.last_arrival - ref.began if ref.last_arrival else None,
            "floor": 1 / 1000 / window / n, "least_ours": min(a for a, _ in totals),
            "least_ref": min(b for _, b in totals), "most_ours": max(a for a, _ in totals),
            "most_ref": max(b for _, b in totals),
            "ours_pairs": ours.pairs_met(), "ref_pairs": ref.pairs_met(), "pairs": n * (n - 1) // 2,
        }
        for g in groups.values():
            g.stop()
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="50,200")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--hosts", type=int, default=0, help="spread the agents over this many test hosts")
    parser.add_argument("--starts", type=int, default=1, help="starts of both groups for the meeting times")
    args = parser.parse_args()
    for k, n in enumerate(int(s) for s in args.sizes.split(",")):
        r = measure(n, args.rounds, args.window, args.cores, k % 2 == 0, args.hosts)
        print(f"figure: idle_cpu_per_agent_{n}_vs_reference = {r['ratio']:.2f} "
              f"({r['ours_rate']:.2f} us/s / {r['ref_rate']:.2f} us/s per agent, median of {args.rounds} "
              f"windows of {args.window:.0f} s)")
        # More starts for the meeting times, the order of the groups taking
        # turns; the first is the one above.
        meets = [r["meeting"]]
        for start in range(1, args.starts):
            meets.append(meet_only(n, args.cores, (k + start) % 2 == 0, args.hosts))
        whole = [(a[0], b[0]) for a, b in meets if a[0] is not None and b[0] is not None]
        if whole:
            print(f"figure: all_pairs_met_{n}_vs_reference = {statistics.median(a / b for a, b in whole):.2f} "
                  f"({statistics.median(a for a, _ in whole):.2f} s / {statistics.median(b for _, b in whole):.2f} s,"
                  f" median of {len(whole)} starts)")
        if len(whole) < len(meets):
            def told(m):
                met, pairs, last = m
                return f"{met:.2f} s" if met is not None else \
                    f"{pairs} of {n * (n - 1) // 2} pairs, the last {last or float('nan'):.2f} s after the first start"
            print(f"starts where a group did not meet within {MEET_LIMIT:.0f} s: {len(meets) - len(whole)} of "
                  f"{len(meets)}: " + "; ".join(f"ours {told(a)}, reference {told(b)}" for a, b in meets
                                               if a[0] is None or b[0] is None))
        print(f"pairs met of {r['pairs']}: ours {r['ours_pairs']}, reference {r['ref_pairs']} "
              f"(the reference's last meeting {r['ref_last'] or float('nan'):.2f} s after its first start)")
        if r["least_ours"] == r["least_ref"] == 0 and r["ours_rate"] == r["ref_rate"] == 0:
            print("neither group ran at all in the idle windows: the ratio above is below the floor")
        print(f"measurement floor: {r['floor']:.2g} us/s per agent (1 ns of a whole group in a window); "
              f"CPU of a whole group in a window, least and most: ours {r['least_ours'] / 1000:.1f} and "
              f"{r['most_ours'] / 1000:.1f} us, reference {r['least_ref'] / 1000:.1f} and {r['most_ref'] / 1000:.1f} us")
        print(f"departures seen while idle: {r['idle_departures']}", flush=True)


if __name__ == "__main__":
    main()
