"""Missions that change in flight, on the real programs on a private bus:
the environment, one simulated aircraft per mission aircraft (acsim -a,
fast time scale), the decision program on a private X server; an
ivy-python peer sends the operator's verdicts and records the orders,
the events and the aircraft's positions. The missions are in
fixtures/decision/missions."""
import math
import re
import shutil
import sys
import time
from pathlib import Path

import pytest

FIXTURES = Path(__file__).resolve().parent / "fixtures"
sys.path.insert(0, str(FIXTURES / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import Display  # noqa: E402

MISSIONS = FIXTURES / "decision" / "missions"
# Simulated seconds per second of wall time.
TIME_SCALE = "30"
# Wall time a mission may take before the test gives up (seconds).
MISSION_LIMIT = 90.0
REFERENCE = (43.4624, 1.2727)  # degrees, the local frame's origin
METRES_PER_DEGREE = 111_320.0
LANDED_BLOCK = 10  # "landed" in the flight plans of data/home

ORDER = re.compile(r"\[executive\] sends (TOFF|SCAN|DROP|EIGHT|LAND) (\S+)((?: \S+=-?\d+)*)$")
START = re.compile(r"\[deliberative\] start of (\S+): x=(-?\d+) y=(-?\d+) after ([0-9.]+) s$")
OUTCOME = re.compile(r"\[executive\] (\S+) (SUCCESS|TIMEOUT|LANDED)$")


@pytest.fixture(scope="module")
def display():
    d = Display()
    yield d
    d.stop()


def local_of(lat, lon):
    """Metres east and north of the reference point (near it, flat earth)."""
    return ((lon - REFERENCE[1]) * METRES_PER_DEGREE * math.cos(math.radians(REFERENCE[0])),
            (lat - REFERENCE[0]) * METRES_PER_DEGREE)


class Mission:
    """The programs flying one mission, and what the operator's peer saw."""

    def __init__(self, start, peers, bus, display, tmp_path, mission, aircraft):
        home = tmp_path / "home"
        shutil.copytree(DATA / "home", home)
        shutil.copy(MISSIONS / mission, home / "conf" / "missions" / mission)
        env = {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}
        self.aircraft = aircraft
        self.peer = peers("operator", bus)
        self.positions = {a: [] for a in aircraft}  # (wall time, (x, y))
        self.peer.server.bind_msg(self._on_position, r"^(\S+) FLIGHT_PARAM (\S+) (\S+) (\S+)")
        self.environment = start([program("environment"), "-b", bus, "-m", mission], env)
        self.decision = start([program("decision"), "-b", bus, "-m", mission], {**env, **display.env()})
        for name in ("env_task", "vyx"):
            self.peer.wait_for_peer(name, 20.0)
        self.decision.stdout.wait_for(r"\[deliberative\] starts planning", 20.0)
        wait_until(lambda: False, 0.5)  # the decision program's bindings reach the environment
        self.sims = [start([program("acsim"), "-b", bus, "-m", mission, "-a", a, "-t", TIME_SCALE], env)
                     for a in aircraft]

    def _on_position(self, client, sender, ac_id, lat, lon):
        if ac_id in self.positions:
            self.positions[ac_id].append((time.monotonic(), local_of(float(lat), float(lon))))

    def lines(self):
        return self.decision.stdout.snapshot()

    def orders(self, after=0):
        """(name, ac_id, fields) of every order sent, from line `after` on."""
        return [m.groups() for m in map(ORDER.search, self.lines()[after:]) if m]

    def wait_line(self, pattern, timeout=MISSION_LIMIT, count=1):
        return self.decision.stdout.wait_for(pattern, timeout, count)

    def index_of(self, pattern):
        regex = re.compile(pattern)
        return next(i for i, line in enumerate(self.lines()) if regex.search(line))

    def wait_task(self, ac_id):
        """Waits until the aircraft has been sent its first task order."""
        return self.wait_line(rf"\[executive\] sends (SCAN|DROP|EIGHT) {ac_id} ", 40.0)

    def verdict(self, word, ac_id):
        self.peer.send(f"operator {word} {ac_id}")
        self.wait_line(rf"\[verdicts\] {word} {ac_id} from operator$", 10.0)

    def over(self, goals):
        """The mission-over line, once every aircraft has landed."""
        line = self.wait_line(r"\[executive\] mission over", MISSION_LIMIT)[0]
        assert line.endswith(f"mission over: {goals} of {goals} goals served"), "\n".join(self.lines())
        return line

    def landed(self, ac_id, count=1):
        """Waits until the simulated aircraft has reached its landed block `count` times."""
        sim = self.sims[self.aircraft.index(ac_id)]
        sim.stdout.wait_for(rf"^acsim: {ac_id} goes to block {LANDED_BLOCK}$", 30.0, count)


def fields_of(text):
    return dict(pair.split("=") for pair in text.split())


def test_fail_then_valid_in_the_air_serves_every_goal(start, peers, bus, display, tmp_path):
    m = Mission(start, peers, bus, display, tmp_path, "one_camera.data.xml", ["1", "2"])
    m.wait_task("1")
    m.verdict("FAIL", "1")
    m.wait_line(r"\[executive\] sends LAND 1$", 10.0)
    # Aircraft 2 has no camera: its run sets the camera's goals aside.
    m.decision.stderr.wait_for(r"^decision: goal (mast|pond_sw|gate): no aircraft with video$", 20.0)
    m.verdict("VALID", "1")
    print(m.over(4))
    # Sent to land once for the FAIL, then up again and flying tasks.
    after = m.index_of(r"\[verdicts\] VALID 1 from operator$")
    later = [(name, ac) for name, ac, _ in m.orders(after) if ac == "1"]
    assert later[0] == ("TOFF", "1"), later
    assert any(name in ("SCAN", "EIGHT") for name, _ in later), later
    assert [o for o in m.orders() if o[:2] == ("LAND", "1")].__len__() == 2  # the FAIL's, and the last one
    assert not [line for line in m.decision.stderr.snapshot() if "planning" in line]


def test_valid_of_a_landed_aircraft_takes_it_off_to_fly_its_new_plan(start, peers, bus, display, tmp_path):
    m = Mission(start, peers, bus, display, tmp_path, "one_camera.data.xml", ["1", "2"])
    m.wait_task("1")
    m.verdict("LOST", "1")
    m.landed("1")
    m.verdict("VALID", "1")
    print(m.over(4))
    after = m.index_of(r"\[verdicts\] VALID 1 from operator$")
    mine = [(name, fields) for name, ac, fields in m.orders(after) if ac == "1"]
    assert mine[0][0] == "TOFF", mine
    assert any(name in ("SCAN", "EIGHT") for name, _ in mine[1:]), mine
    m.landed("1", count=2)  # and it came down again at the end


def test_lost_during_a_task_gives_its_goals_to_the_others_from_where_they_are(start, peers, bus, display,
                                                                             tmp_path):
    m = Mission(start, peers, bus, display, tmp_path, "three.data.xml", ["1", "2", "3"])
    m.wait_task("1")
    for a in ("2", "3"):
        m.wait_line(rf"\[executive\] sends TOFF {a}$", 30.0)
        m.wait_line(rf"\[executive\] {a} FLYING$", 30.0)
    lost_at = time.monotonic()
    m.verdict("LOST", "1")
    print(m.over(5))
    verdict = m.index_of(r"\[verdicts\] LOST 1 from operator$")
    lines = m.lines()
    # Nothing more for aircraft 1 but its landing.
    assert [o[0] for o in m.orders(verdict) if o[1] == "1"] == ["LAND"], m.orders(verdict)
    # The replan's starts: the first start line of each aircraft after the verdict.
    starts, state = {}, {}
    for i, line in enumerate(lines[:verdict], start=0):
        o = ORDER.search(line)
        if o and o.group(1) in ("SCAN", "DROP", "EIGHT"):
            state[o.group(2)] = (o.group(1), fields_of(o.group(3)))
        e = OUTCOME.search(line)
        if e:
            state.pop(e.group(1), None)
    for line in lines[verdict:]:
        e, o, s = OUTCOME.search(line), ORDER.search(line), START.search(line)
        if s and s.group(1) not in starts:
            starts[s.group(1)] = (float(s.group(2)), float(s.group(3)))
        if len(starts) == 2:
            break
        if e and e.group(1) not in starts:
            state.pop(e.group(1), None)
        if o and o.group(1) in ("SCAN", "DROP", "EIGHT") and o.group(2) not in starts:
            state[o.group(2)] = (o.group(1), fields_of(o.group(3)))
    assert set(starts) == {"2", "3"}, starts
    for a, (x, y) in starts.items():
        if a in state:
            # Under way: its new route starts where that task ends.
            name, f = state[a]
            if name == "SCAN":
                ends = [(float(f[cx]), float(f[cy])) for cx in ("x1", "x2") for cy in ("y1", "y2")]
            else:
                ends = [(float(f["x"]), float(f["y"]))]
            assert min(math.dist((x, y), p) for p in ends) < 25, (a, (x, y), state[a])
        else:
            # Flying free: where it was reported around the replan, far
            # from its base.
            around = [p for t, p in m.positions[a] if abs(t - lost_at) < 2.0]
            assert around, m.positions[a][-5:]
            assert min(math.dist((x, y), p) for p in around) < 300, (a, (x, y), around)
        assert math.dist((x, y), (0, 0)) > 50 or a in state, (a, x, y)
    # Every goal was served by 2 or 3 after the loss, or by 1 before it.
    served = [line for line in lines if "[executive] goal served by" in line]
    assert len(served) == 5, served


def test_a_goal_no_aircraft_can_reach_is_named_and_the_others_served(start, peers, bus, display, tmp_path):
    m = Mission(start, peers, bus, display, tmp_path, "beyond.data.xml", ["1", "2"])
    m.decision.stderr.wait_for(
        r"^decision: goal bridge: no aircraft with video can reach it within 100000 s$", 20.0)
    line = m.wait_line(r"\[executive\] mission over", MISSION_LIMIT)[0]
    assert line.endswith("mission over: 4 of 5 goals served"), "\n".join(m.lines())
    m.wait_line(r"\[executive\] goal left: bridge: no aircraft with video can reach it within 100000 s$", 5.0)
    said = [s for s in m.decision.stderr.snapshot() if "goal bridge" in s]
    assert len(said) == 1, said
    assert not [o for o in m.orders() if o[2] and "2000000" in o[2]]
