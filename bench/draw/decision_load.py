#!/usr/bin/env python3
"""The decision program under load, on a private X server (Xvfb) and a
private bus: 50 aircraft (--aircraft=N) reporting FLIGHT_PARAM at 10 Hz (an
ivy-python peer) over a mission of 100 goals, the map redrawing as they
move, the rows and the log pane filled as they go.

Figures (bench/figures/Figures.h's line form), medians of the rounds:
  decision_map_load_cpu_vs_20pct   the program's CPU share while the reports
                                   come / the 20 % of one core it may use
  decision_map_load_vs_idle        the same / its share with no reports, in
                                   the same run (interleaved rounds)
  decision_verdict_click_ms_vs_50ms a click on a verdict button until its
                                   message reaches a peer, under the load / 50 ms
  decision_verdict_click_loaded_vs_idle  the same / the same click with no load

The CPU is read from /proc (user + system time of every thread of the
program) once the planner has finished its first run. The click is timed
from just before xdotool is started, so both click figures hold xdotool's
own start-up.

    bench/draw/decision_load.py [--cpus=A,B] [--rounds=N] [--seconds=S] [--aircraft=N]
    (the program on CPU A, the peer and Xvfb on B; SKORVANE_BUILD names the build)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SKORVANE_BUILD", TOP / "build" / "main"))
sys.path.insert(0, str(TOP / "tests" / "system"))
sys.path.insert(0, str(TOP / "tests" / "system" / "fixtures" / "decision"))
os.environ.setdefault("SKORVANE_TOP", str(TOP))
os.environ.setdefault("SKORVANE_BUILD", str(BUILD))

from conftest import DATA, Peer, Program, cpu_seconds, private_bus, program, wait_until  # noqa: E402
from decision_x import button_rows  # noqa: E402

AIRCRAFT = 50
GOALS = 100
REPORT_HZ = 10.0
REF = (43.4624, 1.2727)
CPU_BUDGET = 20.0  # percent of one core
CLICK_BUDGET_MS = 50.0


def mission_text():
    aircraft = "\n".join(
        f'    <aircraft id="{i}" air_speed="20" alt="60" radius="50">'
        f'<sensors><video/><ball total="2"/></sensors></aircraft>' for i in range(1, AIRCRAFT + 1))
    waypoints, goals = [], []
    for g in range(GOALS):
        x, y = (g * 617) % 6000 - 3000, (g * 1229) % 6000 - 3000
        if g % 3 == 2:
            names = [f"g{g}{c}" for c in "abcd"]
            for name, (dx, dy) in zip(names, ((0, 0), (300, 0), (300, 200), (0, 200))):
                waypoints.append(f'    <waypoint name="{name}" x="{x + dx}" y="{y + dy}"/>')
            goals.append(f'    <search a="{names[0]}" b="{names[1]}" c="{names[2]}" d="{names[3]}" '
                         f'probability="0.5" score="10"/>')
        else:
            waypoints.append(f'    <waypoint name="g{g}" x="{x}" y="{y}"/>')
            kind = "drop" if g % 3 else "identify"
            goals.append(f'    <{kind} wp="g{g}" probability="0.5" score="10"/>')
    return ("<?xml version=\"1.0\"?>\n<mission>\n  <wind dir=\"0\" speed=\"0\"/>\n  <aircrafts>\n" + aircraft +
            "\n  </aircrafts>\n  <waypoints>\n" + "\n".join(waypoints) + "\n  </waypoints>\n  <goals>\n" +
            "\n".join(goals) + "\n  </goals>\n</mission>\n")


class Display:
    def __init__(self, cpu):
        read_end, write_end = os.pipe()
        command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"]
        if cpu >= 0:
            command = ["taskset", "-c", str(cpu)] + command
        self.process = subprocess.Popen(command, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            self.name = ":" + numbers.readline().strip()

    def env(self):
        return {"DISPLAY": self.name}

    def run(self, *args, timeout=20):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run([str(a) for a in args], env=env, capture_output=True, text=True, timeout=timeout,
                              check=True).stdout

    def stop(self):
        self.process.terminate()
        self.process.wait(5)


class Reporter:
    """The aircraft: each flies its own circle, one FLIGHT_PARAM each at REPORT_HZ while on."""

    def __init__(self, peer):
        self.peer, self.on, self.sent = peer, threading.Event(), 0
        self.stopped = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import math
        t, period = 0.0, 1.0 / REPORT_HZ
        next_at = time.monotonic()
        while not self.stopped:
            self.on.wait(0.2)
            if not self.on.is_set():
                next_at = time.monotonic()
                continue
            for a in range(AIRCRAFT):
                phase = a * 0.7 + t * 20.0 / (400 + 90 * a)
                lat = REF[0] + 0.004 * math.sin(phase) + 0.001 * a
                lon = REF[1] + 0.005 * math.cos(phase) - 0.001 * a
                course = (360 - math.degrees(phase)) % 360
                self.peer.send(f"{a + 1} FLIGHT_PARAM {a + 1} {lat:.7f} {lon:.7f} 60.00 {course:.1f} 20.00")
                self.sent += 1
            t += period
            next_at += period
            time.sleep(max(0.0, next_at - time.monotonic()))


def share_over(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main(argv):
    global AIRCRAFT
    cpus, rounds, seconds = (-1, -1), 7, 3.0
    for a in argv:
        if a.startswith("--cpus="):
            parts = [int(p) for p in a[7:].split(",")]
            cpus = (parts[0], parts[1] if len(parts) > 1 else -1)
        elif a.startswith("--rounds="):
            rounds = max(5, int(a[9:]))
        elif a.startswith("--seconds="):
            seconds = float(a[10:])
        elif a.startswith("--aircraft="):
            AIRCRAFT = max(1, int(a[11:]))
    if cpus[1] >= 0:
        os.sched_setaffinity(0, {cpus[1]})
    display = Display(cpus[1])
    tmp = tempfile.TemporaryDirectory()
    missions = Path(tmp.name) / "home" / "conf" / "missions"
    missions.mkdir(parents=True)
    (missions / "load.xml").write_text(mission_text())
    with private_bus() as bus:
        env = {**display.env(), "SKORVANE_HOME": str(missions.parents[1]), "SKORVANE_SRC": str(DATA / "src"),
               "VEXO_DEBUG": "S"}
        command = [program("decision"), "-b", bus, "-m", "load.xml"]
        if cpus[0] >= 0:
            command = ["taskset", "-c", str(cpus[0])] + command
        decision = Program(command, env)
        peer = Peer("loadpeer", bus)
        got = []
        peer.server.bind_msg(lambda client, text: got.append((time.monotonic(), text)), r"^(vyx VALID .*)$")
        try:
            peer.wait_for_peer("vyx", 20)
            decision.stderr.wait_for(r"^screen: planner: finished", 60)
            reporter = Reporter(peer)
            idle, loaded = [], []
            for r in range(rounds):
                for load in ((False, True) if r % 2 == 0 else (True, False)):
                    (reporter.on.set if load else reporter.on.clear)()
                    time.sleep(0.5)  # the queue of the other phase drains
                    (loaded if load else idle).append(share_over(decision.process.pid, seconds))
            window = display.run("xdotool", "search", "--sync", "--onlyvisible", "--name", "^VYX$").split()[0]
            reporter.on.clear()
            time.sleep(0.5)
            valid = button_rows(display, window)[0]["VALID"]
            display.run("xdotool", "mousemove", "--window", window, *valid)

            def click_ms():
                before = len(got)
                t0 = time.monotonic()
                display.run("xdotool", "click", "1")
                assert wait_until(lambda: len(got) > before, 5.0), "no verdict on the bus"
                ms = (got[before][0] - t0) * 1000
                time.sleep(0.3)
                return ms

            clicks_idle, clicks_loaded = [], []
            for r in range(rounds):
                for load in ((False, True) if r % 2 == 0 else (True, False)):
                    (reporter.on.set if load else reporter.on.clear)()
                    time.sleep(0.5)
                    (clicks_loaded if load else clicks_idle).append(click_ms())
            reporter.stopped = True
            assert decision.process.poll() is None, "decision ended"
        finally:
            peer.stop()
            decision.stop()
            display.stop()
    load_share, idle_share = statistics.median(loaded), statistics.median(idle)
    click_loaded, click_idle = statistics.median(clicks_loaded), statistics.median(clicks_idle)
    print(f"# decision with {AIRCRAFT} aircraft at {REPORT_HZ:.0f} Hz, {GOALS} goals; medians of {rounds} rounds "
          f"of {seconds:.1f} s; {reporter.sent} reports sent")
    print(f"figure: decision_map_load_cpu_vs_20pct = {load_share / CPU_BUDGET:.3f} "
          f"({load_share:.4g} % / {CPU_BUDGET:.4g} %)")
    print(f"figure: decision_map_load_vs_idle = {load_share / max(idle_share, 1e-9):.3f} "
          f"({load_share:.4g} % / {idle_share:.4g} %)")
    print(f"figure: decision_verdict_click_ms_vs_50ms = {click_loaded / CLICK_BUDGET_MS:.3f} "
          f"({click_loaded:.4g} ms / {CLICK_BUDGET_MS:.4g} ms)")
    print(f"figure: decision_verdict_click_loaded_vs_idle = {click_loaded / click_idle:.3f} "
          f"({click_loaded:.4g} ms / {click_idle:.4g} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
