"""The decision window's live map and state lines, on a private X server
and a private bus: an ivy-python peer plays the aircraft and the
environment (FLIGHT_PARAM, EVENT), the decision program plans and flies;
screenshots are checked by pixels, the state lines through their debug
trace (VEXO_DEBUG=S), and the verdict buttons still send what they sent."""
import math
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import display, button_rows, click, find_window, screenshot, settle  # noqa: E402

# Colours of lib/draw/Painter.cpp.
BACKGROUND = (244, 247, 240)
FIRST_AIRCRAFT = (31, 119, 180)
BEING_SERVED = (255, 160, 0)
SERVED = (46, 125, 50)
FIT_MARGIN = 28  # decision/console/Map_view.cpp's fit_margin

REF = (43.4624, 1.2727)  # the reference point of the local frame, degrees

MISSION = """<?xml version="1.0" encoding="UTF-8"?>
<mission>
  <wind dir="0" speed="0"/>
  <aircrafts>
{aircraft}
  </aircrafts>
  <waypoints>
    <waypoint name="far" x="-800" y="600"/>
    <waypoint name="tower" x="300" y="-450"/>
  </waypoints>
  <goals>
    <identify wp="tower" probability="0.9" score="10"/>
  </goals>
</mission>
"""
AIRCRAFT = ('    <aircraft id="{id}" air_speed="20" alt="60" radius="50">'
            '<sensors><video/><ball total="1"/></sensors></aircraft>')
TOWER = (300.0, -450.0)
# Everything the map fits at start: the waypoints, the goal, the origin.
MISSION_BOX = (-800.0, -450.0, 300.0, 600.0)


def utm(lat_deg, lon_deg, zone=31):
    """WGS84 transverse Mercator (Krueger's series to the third order),
    (easting, northing) in metres: the test's own oracle of the frame."""
    a, f, k0 = 6378137.0, 1 / 298.257223563, 0.9996
    n = f / (2 - f)
    big_a = a / (1 + n) * (1 + n * n / 4 + n ** 4 / 64)
    alpha = (n / 2 - 2 * n * n / 3 + 5 * n ** 3 / 16, 13 * n * n / 48 - 3 * n ** 3 / 5, 61 * n ** 3 / 240)
    phi, lam = math.radians(lat_deg), math.radians(lon_deg - (6 * zone - 183))
    c = 2 * math.sqrt(n) / (1 + n)
    t = math.sinh(math.atanh(math.sin(phi)) - c * math.atanh(c * math.sin(phi)))
    xi, eta = math.atan2(t, math.cos(lam)), math.atanh(math.sin(lam) / math.sqrt(1 + t * t))
    east = eta + sum(al * math.cos(2 * j * xi) * math.sinh(2 * j * eta) for j, al in enumerate(alpha, 1))
    north = xi + sum(al * math.sin(2 * j * xi) * math.cosh(2 * j * eta) for j, al in enumerate(alpha, 1))
    return 500000 + k0 * big_a * east, k0 * big_a * north


def local_of(lat, lon):
    e, n = utm(lat, lon)
    e0, n0 = utm(*REF)
    return e - e0, n - n0


def home_with(tmp_path, ids):
    missions = tmp_path / "home" / "conf" / "missions"
    missions.mkdir(parents=True)
    (missions / "map.xml").write_text(MISSION.format(aircraft="\n".join(AIRCRAFT.format(id=i) for i in ids)))
    return tmp_path / "home"


def start_console(start, display, bus, home):
    env = {**display.env(), "SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src"), "VEXO_DEBUG": "S"}
    return start([program("decision"), "-b", bus, "-m", "map.xml"], env)


def map_area(shot):
    """(left, top, width, height, legend) of the map: the box of its
    background, and the pixels its legend keeps free on its right (the
    legend's white box, the border's pixel outside it)."""
    width, _, rows = shot
    found = [(y, row.index(BACKGROUND), width - 1 - row[::-1].index(BACKGROUND))
             for y, row in enumerate(rows) if BACKGROUND in row]
    top, bottom = found[0][0], found[-1][0]
    left, right = min(f[1] for f in found), max(f[2] for f in found)
    white = [x for y in range(top, bottom + 1) for x in range(left, right + 1) if min(rows[y][x]) >= 253]
    legend = right + 1 - (min(white) - 1) if white else 0
    return left, top, right - left + 1, bottom - top + 1, legend


def pixel_of(area, point, box=MISSION_BOX):
    """Where the map fitted to `box` at start, left of the legend, shows a
    local point (Draw::View::fit)."""
    left, top, width, height, legend = area
    x0, y0, x1, y1 = box
    room = width - 2 * FIT_MARGIN - legend
    scale = min(room / (x1 - x0), (height - 2 * FIT_MARGIN) / (y1 - y0))
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    return left + FIT_MARGIN + room / 2 + (point[0] - cx) * scale, top + height / 2 - (point[1] - cy) * scale


def arrow_at(shot, at, colour=FIRST_AIRCRAFT, slack=3):
    """Whether a 3x3 block of the colour (an aircraft's arrow, not a line
    of its track or route) lies within `slack` pixels of `at`."""
    _, _, rows = shot
    x, y = int(at[0]), int(at[1])
    for cy in range(y - slack, y + slack + 1):
        for cx in range(x - slack, x + slack + 1):
            if all(rows[cy + dy][cx + dx] == colour for dy in (-1, 0, 1) for dx in (-1, 0, 1)):
                return True
    return False


def colours_near(shot, at, reach=14):
    _, _, rows = shot
    x, y = int(at[0]), int(at[1])
    return {rows[j][i] for j in range(y - reach, y + reach + 1) for i in range(x - reach, x + reach + 1)}


def send(peer, line):
    while peer.send(line) == 0:  # until the console's bindings are known
        time.sleep(0.05)


def shot_until(display, window, test, timeout=5.0, keep_as=None):
    """A screenshot for which test(shot) holds, taken within the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        shot = screenshot(display, window, keep_as)
        if test(shot) or time.monotonic() > deadline:
            return shot
        time.sleep(0.1)


def test_the_map_shows_the_aircraft_where_it_flies_and_the_goal_as_it_is_served(start, peers, bus, display, tmp_path):
    env_peer = peers("env_task", bus)
    env_peer.bind(r"^vyx ((?:TOFF|EIGHT|LAND) .*)$")
    console = start_console(start, display, bus, home_with(tmp_path, ["1"]))
    window = find_window(display)
    env_peer.wait_for_peer("vyx")

    # The one plan: take-off, to the tower, its eight, back and land, at
    # 20 m/s: at least the straight way there and back, and not two
    # minutes more (the climb, the eight, the descent).
    line = console.stderr.wait_for(r"^screen: planner: finished, best longest route [0-9.]+ s, proved, run took ")[0]
    longest = float(re.search(r"route ([0-9.]+) s", line).group(1))
    assert 2 * math.hypot(*TOWER) / 20 < longest < 2 * math.hypot(*TOWER) / 20 + 120, line
    console.stderr.wait_for(r"^screen: not heard, available, 1 goal left; no task$")

    area = map_area(screenshot(display, window))
    assert area[2] > 300 and area[3] > 300, area
    tower = pixel_of(area, TOWER)
    # Planned for aircraft 1: its colour, neither amber nor green.
    shot = shot_until(display, window, lambda s: FIRST_AIRCRAFT in colours_near(s, tower))
    near = colours_near(shot, tower)
    assert FIRST_AIRCRAFT in near and BEING_SERVED not in near and SERVED not in near

    # The aircraft at the reference point, heading north, then further south-west.
    send(env_peer, f"1 FLIGHT_PARAM 1 {REF[0]:.7f} {REF[1]:.7f} 60.00 0.0 15.00")
    origin = pixel_of(area, (0.0, 0.0))
    shot = shot_until(display, window, lambda s: arrow_at(s, origin), keep_as="map_origin.png")
    assert arrow_at(shot, origin), origin
    lat, lon = REF[0] - 0.002, REF[1] - 0.003
    moved = local_of(lat, lon)
    send(env_peer, f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 60.00 0.0 15.00")
    there = pixel_of(area, moved)
    assert math.dist(there, origin) > 30
    shot = shot_until(display, window, lambda s: arrow_at(s, there))
    assert arrow_at(shot, there), (there, moved)
    assert not arrow_at(shot, origin)

    # The environment's part: READY, take-off, the eight at the tower, its success.
    send(env_peer, "env_task EVENT 1 READY")
    env_peer.wait_messages(1)
    send(env_peer, "env_task EVENT 1 FLYING")
    env_peer.wait_messages(2)
    assert [m[1].split()[:2] for m in env_peer.got()] == [["TOFF", "1"], ["EIGHT", "1"]], env_peer.got()
    # The task by the goal's name, with the time left of it.
    console.stderr.wait_for(r"^screen: flying, available, 1 goal left; 60 m, 15\.0 m/s; EIGHT at tower, \d+ s left$")
    shot = shot_until(display, window, lambda s: BEING_SERVED in colours_near(s, tower))
    assert BEING_SERVED in colours_near(shot, tower)

    time.sleep(1.2)  # outcomes this soon after their order are left aside
    send(env_peer, f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 60.00 0.0 15.00")  # still heard
    send(env_peer, "env_task EVENT 1 SUCCESS")
    console.stderr.wait_for(r"^screen: (flying|landing), available, 0 goals left; 60 m, 15\.0 m/s; no task$")
    shot = shot_until(display, window, lambda s: SERVED in colours_near(s, tower), keep_as="map_served.png")
    near = colours_near(shot, tower)
    assert SERVED in near and BEING_SERVED not in near
    assert console.process.poll() is None


def test_the_planner_line_gives_the_route_of_a_replan_from_where_the_aircraft_stands(start, peers, bus, display,
                                                                                      tmp_path):
    """A run planned after the aircraft has moved starts its route where it
    stands: the line shows that run's longest route, not one of the times
    the program started with."""
    peer = peers("env_task", bus)
    console = start_console(start, display, bus, home_with(tmp_path, ["1"]))
    find_window(display)
    peer.wait_for_peer("vyx")
    finished = r"^screen: planner: finished, best longest route ([0-9.]+) s, proved, run took [0-9.]+ s$"
    first = float(re.match(finished, console.stderr.wait_for(finished)[0]).group(1))

    # 3 km south of the tower, still on the ground: a new verdict plans
    # again, with a take-off from there.
    lat, lon = REF[0] - 0.031, REF[1] + 0.0037
    there = local_of(lat, lon)
    send(peer, f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 0.00 0.0 0.00")
    send(peer, "env_task VALID 1")
    second = float(re.match(finished, console.stderr.wait_for(finished, count=2)[1]).group(1))
    # The way out grows from the field's to this one, the way home and the
    # eight stay (20 m/s); less by the turn back south that a take-off
    # northwards from the field needs, and from there does not.
    grows = (math.dist(there, TOWER) - math.hypot(*TOWER)) / 20
    assert grows > 100
    assert grows - 40 < second - first < grows + 15, (first, second, grows)
    assert console.process.poll() is None


def test_the_six_verdicts_are_sent_as_before_and_the_keyboard_stays_on_the_buttons(start, peers, bus, display,
                                                                                  tmp_path):
    operator = peers("operator", bus)
    operator.bind(r"^(vyx .*)$")
    console = start_console(start, display, bus, home_with(tmp_path, ["1", "2"]))
    window = find_window(display)
    operator.wait_for_peer("vyx")
    rows = button_rows(display, window, keep_as="map_window.png")
    assert len(rows) == 2
    expected = []
    for n, row in enumerate(rows, start=1):
        for name in ("VALID", "FAIL", "LOST"):
            click(display, window, row[name])
            expected.append(f"vyx {name} {n}")
            operator.wait_messages(len(expected))
    settle()
    assert [m[1] for m in operator.got()] == expected
    console.stderr.wait_for(r"^screen: not heard, lost, 0 goals left; no task$", count=2)
    # Nobody left to fly the goal: the mission is over, and the status
    # line under the rows says so.
    console.stderr.wait_for(r"^screen: mission over: 0 of 1 goals served$")

    # The map takes the focus when clicked, and 'f' is its own; Tab leaves
    # it for the buttons, and space presses the one Tab reached.
    area = map_area(screenshot(display, window))
    display.run("xdotool", "windowfocus", "--sync", window)
    click(display, window, (area[0] + area[2] // 3, area[1] + area[3] // 2))
    display.run("xdotool", "key", "--window", window, "f")
    settle(0.3)
    assert len(operator.got()) == 6
    display.run("xdotool", "key", "--window", window, "Tab", "space")
    operator.wait_messages(7)
    settle()
    assert re.fullmatch(r"vyx (VALID|FAIL|LOST) [12]", operator.got()[6][1]), operator.got()
    assert console.process.poll() is None


def test_a_drag_pans_the_wheel_zooms_about_the_pointer_and_f_fits_again(start, peers, bus, display, tmp_path):
    peer = peers("acsim", bus)
    start_console(start, display, bus, home_with(tmp_path, ["1"]))
    window = find_window(display)
    peer.wait_for_peer("vyx")
    area = map_area(screenshot(display, window))
    send(peer, f"1 FLIGHT_PARAM 1 {REF[0]:.7f} {REF[1]:.7f} 60.00 0.0 15.00")
    origin = pixel_of(area, (0.0, 0.0))
    assert arrow_at(shot_until(display, window, lambda s: arrow_at(s, origin)), origin)

    # A drag of (+60, +40) pixels carries the picture with the pointer.
    grab = (area[0] + 80, area[1] + area[3] - 80)
    display.run("xdotool", "mousemove", "--window", window, *grab, "mousedown", "1",
                "mousemove", "--window", window, grab[0] + 30, grab[1] + 20,
                "mousemove", "--window", window, grab[0] + 60, grab[1] + 40, "mouseup", "1")
    dragged = (origin[0] + 60, origin[1] + 40)
    shot = shot_until(display, window, lambda s: arrow_at(s, dragged))
    assert arrow_at(shot, dragged) and not arrow_at(shot, origin)

    # One wheel step up zooms in 1.25 times about the pointer.
    pointer = (dragged[0] - 100, dragged[1] + 50)
    display.run("xdotool", "mousemove", "--window", window, int(pointer[0]), int(pointer[1]), "click", "4")
    zoomed = (int(pointer[0]) + (dragged[0] - int(pointer[0])) * 1.25,
              int(pointer[1]) + (dragged[1] - int(pointer[1])) * 1.25)
    shot = shot_until(display, window, lambda s: arrow_at(s, zoomed))
    assert arrow_at(shot, zoomed), (zoomed, dragged)

    # The map has the focus (it was clicked): f fits the whole mission again.
    display.run("xdotool", "key", "--window", window, "f")
    shot = shot_until(display, window, lambda s: arrow_at(s, origin))
    assert arrow_at(shot, origin)
