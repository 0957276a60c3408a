"""A fleet installation for the network suites, generated: AIRCRAFT
aircraft (ids "1" .. "50", names Fleet01 ..) in conf/conf.xml, each with a
built flight plan (the example's Scout1 plan), and a mission of GOALS goals
on waypoints spread over a disc around the reference point, all within
reach of every aircraft. Deterministic (a fixed seed).

    python3 fleet.py HOME     writes the installation under HOME
"""
import random
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
EXAMPLE_HOME = HERE.parents[1] / "data" / "home"
AIRCRAFT = 50
GOALS = 100
MISSION = "fleet.data.xml"
SEED = 2424
# Waypoints lie within this distance of the reference point (metres): the
# flight plans keep aircraft within 1500 m of home.
RADIUS = 900.0


def aircraft_name(i):
    return f"Fleet{i:02d}"


def conf_xml(count):
    rows = "\n".join(
        f'  <aircraft ac_id="{i}" name="{aircraft_name(i)}" airframe="airframes/scout.xml" '
        f'radio="radios/cockpit_mm.xml" telemetry="telemetry/default.xml" '
        f'flight_plan="flight_plans/env_task.xml" settings="settings/basic.xml"/>'
        for i in range(1, count + 1))
    return f'<?xml version="1.0"?>\n<!-- A generated fleet of {count} aircraft. -->\n<conf>\n{rows}\n</conf>\n'


def mission_xml(aircraft, goals, seed=SEED):
    rng = random.Random(seed)
    planes = "\n".join(
        f'    <aircraft id="{i}" air_speed="{rng.choice((15, 17.5, 20))}" alt="{60 + 10 * (i % 4)}" radius="50">\n'
        f'      <sensors>\n        <video/>\n        <ball total="2"/>\n      </sensors>\n    </aircraft>'
        for i in range(1, aircraft + 1))
    points, kinds = [], []

    def point(name):
        while True:
            x, y = rng.uniform(-RADIUS, RADIUS), rng.uniform(-RADIUS, RADIUS)
            if x * x + y * y <= RADIUS * RADIUS:
                points.append(f'    <waypoint name="{name}" x="{x:.0f}" y="{y:.0f}"/>')
                return

    for g in range(goals):
        # Mostly single points (identify, drop), a few small searches.
        kind = ("identify", "identify", "drop", "drop", "search")[g % 5]
        if kind == "search":
            x, y = rng.uniform(-RADIUS / 2, RADIUS / 2), rng.uniform(-RADIUS / 2, RADIUS / 2)
            corners = [(x, y), (x + 200, y), (x + 200, y + 150), (x, y + 150)]
            for c, (cx, cy) in zip("abcd", corners):
                points.append(f'    <waypoint name="g{g}{c}" x="{cx:.0f}" y="{cy:.0f}"/>')
            kinds.append(f'    <search a="g{g}a" b="g{g}b" c="g{g}c" d="g{g}d" probability="0.6" '
                         f'score="{rng.randint(10, 40)}"/>')
        else:
            point(f"g{g}")
            kinds.append(f'    <{kind} wp="g{g}" probability="{rng.choice((0.7, 0.8, 0.9))}" '
                         f'score="{rng.randint(10, 40)}"/>')
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            f"<!-- A generated mission: {aircraft} aircraft, {goals} goals (seed {seed}). -->\n"
            "<mission>\n  <wind dir=\"270\" speed=\"0\"/>\n"
            f"  <aircrafts>\n{planes}\n  </aircrafts>\n"
            "  <waypoints>\n" + "\n".join(points) + "\n  </waypoints>\n"
            "  <goals>\n" + "\n".join(kinds) + "\n  </goals>\n</mission>\n")


def write_home(home, aircraft=AIRCRAFT, goals=GOALS):
    """Writes the installation; returns the mission's file name."""
    home = Path(home)
    (home / "conf" / "missions").mkdir(parents=True, exist_ok=True)
    (home / "conf" / "conf.xml").write_text(conf_xml(aircraft))
    # The environment reads the example mission at start whatever -m says.
    for name in ("mission.dtd", "example.data.xml"):
        shutil.copy(EXAMPLE_HOME / "conf" / "missions" / name, home / "conf" / "missions")
    (home / "conf" / "missions" / MISSION).write_text(mission_xml(aircraft, goals))
    plan = (EXAMPLE_HOME / "var" / "Scout1" / "flight_plan.xml").read_text()
    for i in range(1, aircraft + 1):
        folder = home / "var" / aircraft_name(i)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "flight_plan.xml").write_text(plan.replace("Scout1", aircraft_name(i)))
    return MISSION


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    print(write_home(sys.argv[1]))
