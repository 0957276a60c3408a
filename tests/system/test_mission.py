"""A whole mission on a private bus: the environment, one simulated aircraft
per mission aircraft (acsim, fast time scale), mapper and the decision
program (on a private X server) fly the small mission of
fixtures/mission/small.data.xml from the ground to the landings; an
ivy-python peer records every order and event of class PLAN."""
import re
import shutil
import signal
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

FIXTURES = Path(__file__).resolve().parent / "fixtures"
sys.path.insert(0, str(FIXTURES / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import display  # noqa: E402

MISSION = "small.data.xml"
AIRCRAFT = ("1", "2")
SVG = "{http://www.w3.org/2000/svg}"
# Simulated seconds per second: a few seconds of wall time per task.
TIME_SCALE = "30"
# Wall time the mission may take before the test gives up (seconds).
MISSION_LIMIT = 60.0

# The order that serves each goal of the fixture, as the bus carries it
# (fields in dictionary order: ac_id first).
GOAL_ORDERS = {
    "mast": ("EIGHT", "250 300 60|250 300 80"),
    "pond": ("SCAN", "-450 150 -250 300 60|-450 150 -250 300 80"),
    "hut": ("DROP", "300 -300 80"),
    "gate": ("EIGHT", "-300 -250 60|-300 -250 80"),
}
ORDER = re.compile(r"^(TOFF|SCAN|DROP|EIGHT|LAND) (\S+)((?: \S+)*)$")


@pytest.fixture
def home(tmp_path):
    """The example installation's home with the small mission added."""
    h = tmp_path / "home"
    shutil.copytree(DATA / "home", h)
    shutil.copy(FIXTURES / "mission" / MISSION, h / "conf" / "missions" / MISSION)
    return h


def stroke_of(style):
    """The (r, g, b) bytes of a cairo SVG style's stroke, if any."""
    found = re.search(r"stroke:rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\)", style or "")
    return tuple(round(float(v) * 255 / 100) for v in found.groups()) if found else None


def timeline(peer):
    """What the peer heard, in arrival order: (kind, ac_id, word, fields),
    kind "order" (from vyx) or "event" (from env_task)."""
    out = []
    for agent, text in peer.got():
        if agent == "env_task":
            _, ac_id, event = text.split()
            out.append(("event", ac_id, event, ""))
        else:
            m = ORDER.match(text)
            assert m, text
            out.append(("order", m.group(2), m.group(1), m.group(3).strip()))
    return out


ENV_LINE = re.compile(r"\[env\] (recieves|sends) (\w+)\(([^,)]*)(.*)\)$")


def env_steps(lines):
    """The environment's own log, in its order: (verb, name, ac_id, rest),
    e.g. ("recieves", "EIGHT", "2", ", (250,300)") or ("sends", "FLYING", "2", "")."""
    return [m.groups() for m in map(ENV_LINE.search, lines) if m]


def check_order_of(steps, ac_id):
    """As the environment saw them, the aircraft's orders and events come in
    an order it allows: READY, TOFF, FLYING, then each outcome after a task
    order, LANDED last (the environment writes no line for LAND)."""
    mine = [(verb, name) for verb, name, who, _ in steps if who == ac_id]
    assert mine.count(("sends", "READY")) == 1 and mine.count(("recieves", "TOFF")) == 1, mine
    ready, toff = mine.index(("sends", "READY")), mine.index(("recieves", "TOFF"))
    flying = mine.index(("sends", "FLYING"))
    assert ready < toff < flying, mine
    tasked = False
    for verb, name in mine[flying:]:
        if verb == "recieves" and name in ("SCAN", "DROP", "EIGHT"):
            tasked = True
        if name in ("SUCCESS", "TIMEOUT"):
            assert tasked, mine
    assert mine.count(("sends", "LANDED")) == 1, mine


def test_the_small_mission_is_flown_from_take_off_to_landing(start, peers, bus, display, home, tmp_path):
    env = {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}
    peer = peers("watcher", bus)
    peer.bind(r"^vyx ((?:TOFF|SCAN|DROP|EIGHT|LAND) .*)$")
    peer.bind(r"^env_task (EVENT .*)$")
    environment = start([program("environment"), "-b", bus, "-m", MISSION], env)
    out = tmp_path / "flown.svg"
    mapper = start([program("mapper"), "-b", bus, "-m", MISSION, "-o", out], env)
    decision = start([program("decision"), "-b", bus, "-m", MISSION], {**env, **display.env()})
    for name in ("env_task", "mapper", "vyx"):
        peer.wait_for_peer(name, 20.0)
    decision.stdout.wait_for(r"\[deliberative\] starts planning", 20.0)
    wait_until(lambda: False, 0.5)  # the decision program's bindings reach the environment
    sim = start([program("acsim"), "-b", bus, "-m", MISSION, "-t", TIME_SCALE], env)

    over = decision.stdout.wait_for(r"\[executive\] mission over", MISSION_LIMIT)[0]
    assert over.endswith("[executive] mission over: 4 of 4 goals served"), "\n".join(decision.stdout.snapshot())
    landed = wait_until(lambda: all(("event", a, "LANDED", "") in timeline(peer) for a in AIRCRAFT), 10.0)
    assert landed, timeline(peer)
    steps = env_steps(environment.stdout.snapshot())
    for ac_id in AIRCRAFT:
        check_order_of(steps, ac_id)

    # Every goal was ordered on the bus with its fields, and ended with an
    # outcome for the aircraft that flew it (served, or timed out).
    line = timeline(peer)
    for name, (order, fields) in GOAL_ORDERS.items():
        asked = [x[1] for x in line if x[0] == "order" and x[2] == order and x[3] in fields.split("|")]
        assert asked, (name, line)
        x, y = fields.split()[:2]
        task = ("recieves", order, asked[0], f", ({x},{y})" if order != "SCAN" else None)
        at = [i for i, st in enumerate(steps) if st[:3] == task[:3] and (task[3] is None or st[3].startswith(task[3]))]
        assert at, (name, steps)
        assert any(st[2] == asked[0] and st[1] in ("SUCCESS", "TIMEOUT") for st in steps[at[0]:]), (name, steps)
    served = [s for s in decision.stdout.snapshot() if "[executive] goal served by" in s]
    assert len(served) == 4, served

    # Let the aircraft reach the ground, then have the map written.
    wait_until(lambda: sum(1 for s in sim.stdout.snapshot() if re.match(r"^acsim: \S+ goes to block 10$", s)) >= 2,
               10.0)
    mapper.process.send_signal(signal.SIGTERM)
    assert mapper.wait() == 0
    root = ET.parse(out).getroot()
    assert root.tag == SVG + "svg"
    assert root.find(SVG + "title").text == f"Mission {MISSION}"
    # Each aircraft's track: a line of its own colour (lib/draw's palette,
    # in the order the aircraft were first heard) through its reports.
    palette = [(31, 119, 180), (255, 127, 14), (148, 103, 189), (140, 86, 75)]
    for colour in palette[:len(AIRCRAFT)]:
        lines = [p.get("d") for p in root.iter(SVG + "path")
                 if stroke_of(p.get("style")) == colour and "dasharray" not in p.get("style")]
        assert any(len(re.findall(r"[ML] ", d)) > 10 for d in lines), colour
    assert decision.process.poll() is None  # still up: the console stays
