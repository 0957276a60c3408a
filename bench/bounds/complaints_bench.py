#!/usr/bin/env python3
"""What a peer flooding the environment program with bad orders costs: the
bytes of standard error it makes the program write, and the good planner's
round trip while it floods.

    SKORVANE_BUILD=build/main .venv/bin/python bench/bounds/complaints_bench.py [--rounds N] [--seconds S] [--cpus A,B,C]

The environment runs on core A; the good planner (a raw Ivy socket in this
process: "planner LAND 1" and the wait for "EVENT 1 LANDED", 40 times per
measure) on core B; the attacker (an ivy-python agent in a process of its
own) on core C. Each round measures the round trip without the attacker,
then with it flooding S seconds of bad orders (a bad number, a wrong field
count with a terminal-clearing sequence, a 100 kB unknown id, ...), the
order swapped every other round; the figures are ratios of medians over the
rounds, each against its anchor in the same run:

    figure: complaints_stderr_vs_attack_bytes = <ratio> (<stderr bytes/s> / <attacker bytes/s>)
    figure: complaints_round_trip_flood_vs_none = <ratio> (<with> ms / <without> ms)
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))
sys.path.insert(0, str(TOP / "bench" / "ivy"))

from conftest import Program, private_bus  # noqa: E402
from environment_support import FIXTURE_HOME, env_vars, environment  # noqa: E402
from hostile_bench import GoodPeer  # noqa: E402
from ivy_support import agent_ports, bus_listener  # noqa: E402

ATTACKER = r'''
import sys, time
from ivy.ivy import IvyServer
bus, seconds = sys.argv[1], float(sys.argv[2])
lines = ["attacker DROP 1 12x 3 4", "attacker TOFF \x1b[2J\x1b[Hyou have been owned x",
         "attacker TOFF " + "\u00e9" * 50000, "attacker SCAN 9 1 2 3 4 5", "attacker EIGHT 1 x y z"]
server = IvyServer("attacker", "READY", lambda *a: None, lambda *a: None, usesDaemons=True)
server.start(bus)
while not server.get_clients():
    time.sleep(0.05)
time.sleep(0.5)
print("ready", flush=True)
sys.stdin.readline()
sent = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for line in lines:
        server.send_msg(line)
        sent += len(line.encode()) + 1
print(sent, flush=True)
sys.stdin.readline()
server.stop()
'''


def cpus_of(text):
    if text:
        return [int(c) for c in text.split(",")]
    mine = sorted(os.sched_getaffinity(0))
    return (mine[-3:] if len(mine) >= 3 else (mine * 3)[:3])


def stderr_bytes(env):
    return sum(len(line.encode()) + 1 for line in env.stderr.snapshot())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--figures-only", action="store_true")
    args = parser.parse_args()
    rounds = max(args.rounds, 5)
    a, b, c = cpus_of(args.cpus)
    os.sched_setaffinity(0, {b})
    with private_bus() as bus:
        udp = bus_listener(bus)
        env = Program(["taskset", "-c", str(a), environment(), "-b", bus], env_vars(FIXTURE_HOME))
        try:
            env.stdout.wait_for("^Main Loop\\(\\)$")
            port = agent_ports(udp, ["env_task"])["env_task"]
            udp.close()
            good = GoodPeer(port)
            good.round_trip_ms()  # warm up
            with_, without, ratios, per_second = [], [], [], []
            for r in range(rounds):
                for flooding in ([False, True] if r % 2 == 0 else [True, False]):
                    if not flooding:
                        without.append(good.round_trip_ms())
                        continue
                    attacker = subprocess.Popen(
                        ["taskset", "-c", str(c), sys.executable, "-c", ATTACKER, bus, str(args.seconds)],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                    assert attacker.stdout.readline().strip() == "ready"
                    before = stderr_bytes(env)
                    began = time.monotonic()
                    attacker.stdin.write("go\n")
                    attacker.stdin.flush()
                    samples = []
                    done = threading.Event()

                    def measure():
                        while not done.is_set():
                            samples.append(good.round_trip_ms())

                    measuring = threading.Thread(target=measure)
                    measuring.start()
                    sent = int(attacker.stdout.readline())
                    seconds = time.monotonic() - began
                    done.set()
                    measuring.join()
                    time.sleep(1.0)  # what the flood still makes the program write
                    written = stderr_bytes(env) - before
                    attacker.stdin.write("end\n")
                    attacker.stdin.flush()
                    attacker.wait(30)
                    with_.append(statistics.median(samples))
                    ratios.append(written / sent)
                    per_second.append((written / seconds, sent / seconds))
                    if not args.figures_only:
                        print(f"round {r}: attacker {sent / seconds:.0f} B/s, standard error {written / seconds:.0f} B/s,"
                              f" round trip {with_[-1]:.3g} ms (without {without[-1] if without else 0:.3g} ms)",
                              flush=True)
            written_s = statistics.median(w for w, _ in per_second)
            sent_s = statistics.median(s for _, s in per_second)
            print(f"figure: complaints_stderr_vs_attack_bytes = {statistics.median(ratios):.3g} "
                  f"({written_s:.4g} B/s / {sent_s:.4g} B/s)", flush=True)
            w, wo = statistics.median(with_), statistics.median(without)
            print(f"figure: complaints_round_trip_flood_vs_none = {w / wo:.3f} ({w:.4g} ms / {wo:.4g} ms)", flush=True)
        finally:
            env.stop()


if __name__ == "__main__":
    main()
