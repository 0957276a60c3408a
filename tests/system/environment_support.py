"""Helpers of the environment's black-box suites: fixture trees, starting
the program on a private bus, the planner and aircraft peers."""
import re
import shutil
import subprocess
import time
from pathlib import Path

from conftest import BUILD, DATA, copy_tree, program, wait_until

FIXTURE_HOME = Path(__file__).resolve().parent / "fixtures" / "environment" / "home"
SRC = DATA / "src"

USAGE = [
    "Usage: ",
    "  -b Bus\tDefault is 127.255.255.255:2010",
    "  -m Default mission is example.data.xml",
    "  -help  Display this list of options",
    "  --help  Display this list of options",
]

LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} \[env\] (.*)$")


def home_copy(tmp_path):
    """A private copy of the fixture home, to break as a test needs."""
    return copy_tree(FIXTURE_HOME, tmp_path / "home")


def env_vars(home):
    return {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(SRC)}


def environment():
    return program("environment")


def log_texts(lines):
    """The texts of the log lines among `lines`, without time and tag."""
    return [m.group(1) for m in map(LOG_LINE.match, lines) if m]


def geo_reference(points):
    """GeographicLib's (lat, lon) in degrees of each local point (x, y)."""
    tool = BUILD / "tests" / "environment" / "environment_geo_reference"
    args = [str(tool)] + [str(v) for p in points for v in p]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split("\n")
    return [tuple(map(float, line.split())) for line in out if line]


def start_on_bus(start, peers, bus, home=FIXTURE_HOME, args=()):
    """Starts the program on `bus` with a planner peer that records every
    line of env_task; returns (program, planner) once the program's
    subscriptions reach the planner."""
    planner = peers("planner", bus)
    planner.bind("^env_task (.*)")
    env = start([environment(), "-b", bus, *args], env_vars(home))
    env.stdout.wait_for("^Main Loop\\(\\)$")
    planner.wait_for_peer("env_task")
    # FLIGHT_PARAM of a registered aircraft changes nothing and prints
    # nothing: it is received once the subscriptions are known here.
    if not wait_until(lambda: planner.send("probe FLIGHT_PARAM 1 43.0 1.0 100.0 0.0 0.0") >= 1):
        raise AssertionError("env_task never subscribed")
    return env, planner


def sent_lines(planner, count, timeout=10.0):
    """The texts of the first `count` lines env_task sent (READY excluded)."""
    def lines():
        return [m[1] for m in planner.got() if m[0] == "env_task"]
    if not wait_until(lambda: len(lines()) >= count, timeout):
        raise AssertionError(f"expected {count} lines from env_task, got {lines()}")
    return lines()
