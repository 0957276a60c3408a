"""The operator console with a real fleet, on a private X server of the
size the console must fit (1280 x 900) and a private bus: 50 aircraft fit
the screen and every row is reached by scrolling, the fitted mission fills
the map, 12 aircraft get 12 colours, each report reaches decision once, and
on the real programs each aircraft is shown as its reports say (landing,
landed, silent when its simulator is killed). Checked by pixels, and by
the window's trace lines (VEXO_DEBUG=S)."""
import math
import re
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "fixtures" / "decision"))
sys.path.insert(0, str(HERE.parent / "net"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import Display, button_rows, find_window, geometry, screenshot, settle  # noqa: E402
from mission_run import Mission, local_of  # noqa: E402
import fleet  # noqa: E402  (tests/net's fleet generator)

SCREEN = (1280, 900)
REF = (43.4624, 1.2727)
BACKGROUND = (244, 247, 240)  # lib/draw/Painter.cpp
SECOND_AIRCRAFT = (255, 127, 14)
FITTED = re.compile(r"^map: fitted (\d+)x(\d+) scale (\S+) centre (\S+) (\S+)$")
WAYPOINT = re.compile(r'<waypoint name="[^"]+" x="(-?[0-9.]+)" y="(-?[0-9.]+)"/>')


@pytest.fixture(scope="module")
def screen():
    d = Display(f"{SCREEN[0]}x{SCREEN[1]}")
    yield d
    d.stop()


def fleet_home(tmp_path, aircraft, goals):
    missions = tmp_path / "home" / "conf" / "missions"
    missions.mkdir(parents=True)
    text = fleet.mission_xml(aircraft, goals)
    (missions / "fleet.xml").write_text(text)
    return tmp_path / "home", [(float(x), float(y)) for x, y in WAYPOINT.findall(text)]


def start_console(start, display, bus, home):
    env = {**display.env(), "SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src"), "VEXO_DEBUG": "S"}
    return start([program("decision"), "-b", bus, "-m", "fleet.xml"], env)


class Fitted:
    """The map's view as its last fit traced it: local metres to the area's pixels."""

    def __init__(self, lines):
        m = FITTED.match([line for line in lines if FITTED.match(line)][-1])
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.scale, self.cx, self.cy = float(m.group(3)), float(m.group(4)), float(m.group(5))

    def pixel(self, p):
        return self.width / 2 + (p[0] - self.cx) * self.scale, self.height / 2 - (p[1] - self.cy) * self.scale


def map_origin(shot, fitted):
    """The map area's top-left corner in the window: the box of its background."""
    _, _, rows = shot
    for y, row in enumerate(rows):
        if BACKGROUND in row:
            return row.index(BACKGROUND), y
    raise AssertionError("no map on the screenshot")


def test_fifty_aircraft_fit_the_screen_and_every_row_is_reached_by_scrolling(start, peers, bus, screen, tmp_path):
    home, waypoints = fleet_home(tmp_path, 50, 30)
    operator = peers("operator", bus)
    operator.bind(r"^(vyx .*)$")
    console = start_console(start, screen, bus, home)
    window = find_window(screen)
    operator.wait_for_peer("vyx")
    console.stderr.wait_for(r"^screen: planner: finished", 60.0)
    width, height = geometry(screen, window)
    assert width <= SCREEN[0] and height <= SCREEN[1], (width, height)

    # The mission fitted at start fills at least half of the map.
    fitted = Fitted(console.stderr.snapshot())
    xs, ys = zip(*(fitted.pixel(w) for w in waypoints))
    assert min(xs) >= 0 and max(xs) <= fitted.width and min(ys) >= 0 and max(ys) <= fitted.height
    covered = (max(xs) - min(xs)) * (max(ys) - min(ys)) / (fitted.width * fitted.height)
    assert covered >= 0.5, (covered, fitted.__dict__)

    # Not every row is on screen at once; the buttons stand in one grid.
    rows = button_rows(screen, window, keep_as="fleet_50_start.png")
    assert 8 <= len(rows) < 50, len(rows)
    assert len({row["VALID"][0] for row in rows}) == 1 and len({row["LOST"][0] for row in rows}) == 1

    # Tab goes through every row's three buttons in order, scrolling to
    # the focused one: from the first (VALID 1), 147 steps reach VALID 50.
    screen.run("xdotool", "windowfocus", "--sync", window)
    screen.run("xdotool", "key", "--window", window, "--delay", "8", *(["Tab"] * 147), "space", timeout=60)
    operator.wait_messages(1)
    assert [m[1] for m in operator.got()] == ["vyx VALID 50"], operator.got()

    # The rows have scrolled to the last one: its buttons, found on the
    # screen, send for aircraft 50.
    settle()
    rows = button_rows(screen, window, keep_as="fleet_50.png")
    from decision_x import click  # noqa: E402
    click(screen, window, rows[-1]["FAIL"])
    operator.wait_messages(2)
    assert operator.got()[1][1] == "vyx FAIL 50", operator.got()
    console.stderr.wait_for(r"^pane: \S+ \[verdicts\] FAIL 50 from vyx$")
    assert console.process.poll() is None


def test_twelve_aircraft_have_twelve_colours_and_each_report_reaches_decision_once(start, peers, bus, screen,
                                                                                     tmp_path):
    home, _ = fleet_home(tmp_path, 12, 10)
    peer = peers("acsim", bus)
    console = start_console(start, screen, bus, home)
    window = find_window(screen)
    peer.wait_for_peer("vyx")
    console.stderr.wait_for(r"^screen: planner: finished", 30.0)
    # One binding of decision matches each report and each event: one
    # frame goes to decision for each (the sender counts them).
    assert peer.send(f"1 FLIGHT_PARAM 1 {REF[0]:.7f} {REF[1]:.7f} 60.00 0.0 15.00") == 1
    assert peer.send("env_task EVENT 1 SUCCESS") == 1
    assert peer.send("env_task EVENT 1 READY") == 1

    # The twelve on a ring around the reference point, heading north.
    places = []
    for k in range(12):
        # About 330 m out: inside the mission the map fitted at start.
        lat = REF[0] + 0.003 * math.sin(2 * math.pi * k / 12)
        lon = REF[1] + 0.004 * math.cos(2 * math.pi * k / 12)
        peer.send(f"{k + 1} FLIGHT_PARAM {k + 1} {lat:.7f} {lon:.7f} 60.00 0.0 15.00")
        places.append((lat, lon))
    fitted = Fitted(console.stderr.snapshot())

    def arrow_colours(shot):
        """The colour filling most of each arrow's body, just behind its tip."""
        left, top = map_origin(shot, fitted)
        _, _, rows = shot
        found = []
        for lat, lon in places:
            x, y = fitted.pixel(local_of(lat, lon))
            body = [rows[int(top + y) + dy][int(left + x) + dx] for dy in range(-6, 1) for dx in range(-2, 3)]
            body = [c for c in body if c != BACKGROUND and max(c) - min(c) > 30]  # not the map, not grey ink
            found.append(max(set(body), key=body.count) if body else None)
        return found

    deadline = time.monotonic() + 5.0
    while True:
        shot = screenshot(screen, window, keep_as="fleet_12.png")
        colours = arrow_colours(shot)
        if None not in colours and len(set(colours)) == 12 or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert None not in colours, colours
    assert len(set(colours)) == 12, colours


def test_each_aircraft_is_shown_as_its_reports_say_landing_landed_and_silent(start, peers, bus, screen, tmp_path):
    m = Mission(start, peers, bus, screen, tmp_path, "one_camera.data.xml", ["1", "2"], {"VEXO_DEBUG": "S"})
    m.wait_task("2")
    m.wait_task("1")
    # The printed plan is in walk order: the executive's first task for
    # aircraft 1 is the first action of the last plan line before it.
    lines = m.lines()
    first = m.index_of(r"\[executive\] sends (SCAN|DROP|EIGHT) 1 ")
    plan = [line for line in lines[:first] if line.startswith("plan 1: ")][-1]
    name, _, fields = m.orders(first)[0]
    head = plan.removeprefix("plan 1: ").split("; ")[0].split()
    assert head[0] == name and head[1:-1] == fields.split()[:-1], (plan, lines[first])
    # Aircraft 2's simulator dies in flight: within 4 s its row says it is
    # silent, the log says so once, and its arrow is hollow; its verdict
    # stays the operator's.
    window = find_window(screen)
    m.sims[1].process.kill()
    killed = time.monotonic()
    m.decision.stderr.wait_for(r"^screen: silent for [34] s, available, ", 4.5)
    assert time.monotonic() - killed <= 4.5
    assert len(m.wait_line(r"\[console\] 2 silent: no report for 3\.\d s$", 2.0)) == 1
    m.decision.stderr.wait_for(r"^pane: \S+ \[console\] 2 silent: no report for 3\.\d s$", 2.0)
    fitted = Fitted(m.decision.stderr.snapshot())
    shot = screenshot(screen, window, keep_as="silent.png")
    left, top = map_origin(shot, fitted)
    x, y = fitted.pixel(m.positions["2"][-1][1])
    _, _, rows = shot
    near = {rows[int(top + y) + dy][int(left + x) + dx] for dy in range(-12, 13) for dx in range(-12, 13)}
    assert SECOND_AIRCRAFT in near  # its outline, or its track
    centre = rows[int(top + y)][int(left + x)]
    assert centre != SECOND_AIRCRAFT, (centre, x, y)

    # Aircraft 1 flies its plan and lands: "landing" once LAND is sent
    # while still in the air, "landed" only once its reports put it at
    # rest on the ground.
    m.wait_line(r"\[executive\] sends LAND 1$", 80.0)
    m.decision.stderr.wait_for(r"^screen: landing, available, ", 5.0)
    sim = m.sims[0]
    assert not [s for s in sim.stdout.snapshot() if re.match(r"^acsim: 1 goes to block 10$", s)]
    assert not [s for s in m.decision.stderr.snapshot() if s.startswith("screen: landed, available")]
    m.landed("1")
    m.decision.stderr.wait_for(r"^screen: landed, available, ", 5.0)
    # Aircraft 2 is still silent and available: the mission waits for the
    # operator, who says it is lost.
    assert not [line for line in m.lines() if "mission over" in line]
    assert m.decision.process.poll() is None
