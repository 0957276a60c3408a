#!/usr/bin/env python3
"""How soon the mission goes on after a program of the ground segment
restarts: the time from starting the environment (or decision) again to
the first order that follows it on the bus, as a ratio to the aircraft's
report period measured in the same round.

    bench/mission/restart_first_order.py [--cpus=A,B] [--rounds=N] [--outage=S]

Each round flies the example mission on a private bus (environment and
decision pinned to CPU A, acsim at time scale 60, Xvfb and the watching
ivy-python peer on B), kills one program with SIGKILL once two goals are
served, waits the outage (default 10 s), starts it again, and takes the
time from that start to the first order (TOFF, SCAN, DROP, EIGHT, LAND)
the watcher sees from decision after it. The anchor is the median
interval between two NAV_STATUS of aircraft 1 seen by the watcher in that
round (acsim sends four a second). The environment's round and
decision's take turns; medians of the rounds' ratios are printed as

    figure: <name> = <ratio> (<measured s> / <anchor s>)
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SKORVANE_BUILD", TOP / "build" / "main"))
sys.path.insert(0, str(TOP / "tests" / "system"))
os.environ.setdefault("SKORVANE_TOP", str(TOP))
os.environ.setdefault("SKORVANE_BUILD", str(BUILD))

from conftest import DATA, Peer, Program, private_bus, program, wait_until  # noqa: E402

MISSION = "example.data.xml"
ORDERS = ("TOFF", "SCAN", "DROP", "EIGHT", "LAND")


def pinned(cpu, args):
    return ["taskset", "-c", str(cpu)] + [str(a) for a in args]


class Watcher:
    """Records when each order from decision and each NAV_STATUS of
    aircraft 1 arrive (monotonic seconds)."""

    def __init__(self, bus):
        self.peer = Peer("watcher", bus)
        self.orders, self.reports = [], []
        self.peer.server.bind_msg(lambda client, name: self.orders.append((time.monotonic(), name)),
                                  r"^vyx (" + "|".join(ORDERS) + r") ")
        self.peer.server.bind_msg(lambda client: self.reports.append(time.monotonic()), r"^\S+ NAV_STATUS 1 ")

    def report_period(self):
        gaps = [b - a for a, b in zip(self.reports, self.reports[1:])]
        return statistics.median(gaps)

    def first_order_after(self, t):
        return next((at for at, _ in self.orders if at >= t), None)


def display(cpu):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(pinned(cpu, ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp"]), pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        return xvfb, ":" + numbers.readline().strip()


def one_round(which, cpus, outage):
    """(seconds from the restart to the first order, the report period)."""
    a, b = cpus
    with tempfile.TemporaryDirectory() as tmp, private_bus() as bus:
        home = Path(tmp) / "home"
        shutil.copytree(DATA / "home", home)
        env = {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}
        xvfb, screen = display(b)
        started = []

        def start(name):
            args = {"environment": [program("environment"), "-b", bus, "-m", MISSION],
                    "decision": [program("decision"), "-b", bus, "-m", MISSION],
                    "acsim": [program("acsim"), "-b", bus, "-m", MISSION, "-t", "60"]}[name]
            p = Program(pinned(b if name == "acsim" else a, args), {**env, "DISPLAY": screen})
            started.append(p)
            return p

        watcher = Watcher(bus)
        try:
            programs = {"environment": start("environment"), "decision": start("decision")}
            time.sleep(0.5)
            start("acsim")
            served = lambda: sum("goal served by" in s for s in programs["decision"].stdout.snapshot())
            assert wait_until(lambda: served() >= 2, 120.0, 0.1), programs["decision"].stdout.snapshot()[-20:]
            programs[which].process.send_signal(signal.SIGKILL)
            programs[which].process.wait(10)
            time.sleep(outage)
            again = time.monotonic()
            start(which)
            assert wait_until(lambda: watcher.first_order_after(again), 60.0, 0.01), "no order after the restart"
            return watcher.first_order_after(again) - again, watcher.report_period()
        finally:
            for p in started:
                p.stop()
            watcher.peer.stop()
            xvfb.terminate()
            xvfb.wait(5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpus", default="")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--outage", type=float, default=10.0)
    parser.add_argument("--figures-only", action="store_true")
    options = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cpus = tuple(int(c) for c in options.cpus.split(",")) if options.cpus else tuple(allowed[-2:])
    rounds = max(options.rounds, 5)
    results = {"environment": [], "decision": []}
    for r in range(rounds):
        for which in ("environment", "decision"):  # in turn
            seconds, period = one_round(which, cpus, options.outage)
            results[which].append((seconds, period))
            if not options.figures_only:
                print(f"round {r + 1} {which}: first order {seconds:.3f} s after the restart, "
                      f"report period {period:.3f} s: {seconds / period:.2f}", flush=True)
    for which, pairs in results.items():
        ratio = statistics.median(s / p for s, p in pairs)
        print(f"figure: restart_{which}_first_order_per_report_period = {ratio:.2f} "
              f"({statistics.median(s for s, _ in pairs):.3f} s / {statistics.median(p for _, p in pairs):.3f} s)")


if __name__ == "__main__":
    main()
