#!/usr/bin/env python3
"""What a peer inventing aircraft ids costs the mapper: its peak memory and
the size of the picture it writes, with the peer against without it.

    SKORVANE_BUILD=build/main .venv/bin/python bench/bounds/mapper_bench.py [--rounds N] [--ids K] [--cpus A,B,C]

The mapper runs on core A, the mission's aircraft (an ivy-python agent in
this process: 40 reports of aircraft 1) on core B, the attacker (an
ivy-python agent in a process of its own: K FLIGHT_PARAM and K EVENT of
invented ids) on core C. Each round runs the mapper once without the
attacker and once with it, the order swapped every other round; the figures
are ratios of medians over the rounds:

    figure: mapper_peak_memory_invented_vs_none = <ratio> (<with> MiB / <without> MiB)
    figure: mapper_picture_invented_vs_none = <ratio> (<with> bytes / <without> bytes)
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))

from conftest import DATA, Peer, Program, peak_memory, private_bus, program, wait_until  # noqa: E402

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}

ATTACKER = r'''
import sys, time
from ivy.ivy import IvyServer
bus, ids = sys.argv[1], int(sys.argv[2])
server = IvyServer("attacker", "READY", lambda *a: None, lambda *a: None, usesDaemons=True)
server.start(bus)
while not server.get_clients():
    time.sleep(0.05)
time.sleep(0.5)
for i in range(ids):
    server.send_msg(f"x FLIGHT_PARAM fake{i} 43.47 1.28 60.00 20.0 15.00")
    server.send_msg(f"x EVENT fake{i} SUCCESS")
print("done", flush=True)
sys.stdin.readline()
server.stop()
'''


def cpus_of(text):
    if text:
        return [int(c) for c in text.split(",")]
    mine = sorted(os.sched_getaffinity(0))
    return mine[-3:] if len(mine) >= 3 else (mine * 3)[:3]


def one_run(bus, out, attacked, ids, cpus):
    a, _, c = cpus
    mapper = Program(["taskset", "-c", str(a), program("mapper"), "-b", bus, "-o", out], ENV)
    aircraft = Peer("acsim", bus)
    attacker = None
    try:
        aircraft.wait_for_peer("mapper")
        if attacked:
            attacker = subprocess.Popen(["taskset", "-c", str(c), sys.executable, "-c", ATTACKER, bus, str(ids)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        for k in range(40):
            lat, lon = 43.4624 + k * 0.0002, 1.2727 + (k % 2) * 0.0002
            while aircraft.send(f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 60.00 20.0 15.00") == 0:
                time.sleep(0.01)
        if attacker:
            assert attacker.stdout.readline().strip() == "done"
        time.sleep(1.0)
        peak = peak_memory(mapper.process.pid)
        mapper.process.send_signal(signal.SIGTERM)
        assert mapper.wait(60) == 0
        return peak, os.path.getsize(out)
    finally:
        if attacker:
            attacker.stdin.write("end\n")
            attacker.stdin.flush()
            attacker.wait(30)
        aircraft.stop()
        mapper.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--ids", type=int, default=100_000)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--figures-only", action="store_true")
    args = parser.parse_args()
    rounds = max(args.rounds, 5)
    cpus = cpus_of(args.cpus)
    os.sched_setaffinity(0, {cpus[1]})
    with_, without = [], []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "map.svg")
        for r in range(rounds):
            for attacked in ([False, True] if r % 2 == 0 else [True, False]):
                with private_bus() as bus:
                    measured = one_run(bus, out, attacked, args.ids, cpus)
                (with_ if attacked else without).append(measured)
                if not args.figures_only:
                    print(f"round {r} {'with' if attacked else 'without'} {args.ids} invented ids: "
                          f"peak {measured[0] / 2**20:.1f} MiB, picture {measured[1]} bytes", flush=True)
    m_with, m_without = statistics.median(p for p, _ in with_), statistics.median(p for p, _ in without)
    s_with, s_without = statistics.median(s for _, s in with_), statistics.median(s for _, s in without)
    print(f"figure: mapper_peak_memory_invented_vs_none = {m_with / m_without:.3f} "
          f"({m_with / 2**20:.1f} MiB / {m_without / 2**20:.1f} MiB)")
    print(f"figure: mapper_picture_invented_vs_none = {s_with / s_without:.3f} ({s_with} bytes / {s_without} bytes)")


if __name__ == "__main__":
    main()
