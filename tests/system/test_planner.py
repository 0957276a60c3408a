"""skorvane-planner as a user runs it: TSPLIB files and the example mission,
its output lines, its usage and its errors."""
import math
import os
import random
import re
import signal
import subprocess
import time

import pytest

from conftest import BUILD, DATA, TOP

PLANNER = BUILD / "tools" / "planner" / "skorvane-planner"
EIL51 = TOP / "bench" / "planning" / "mtsp" / "eil51.tsp"

SOLUTION_LINE = re.compile(r"t=\d+\.\d{6} longest=\d+\.\d\d total=\d+\.\d\d unserved=\d+")
BEST_LINE = re.compile(r"best longest=(\d+\.\d\d) unserved=(\d+) proved=(yes|no)")


def run(*args, home=None, timeout=60):
    env = dict(os.environ)
    if home is not None:
        env["SKORVANE_HOME"] = str(home)
    return subprocess.run([str(PLANNER), *map(str, args)], capture_output=True, text=True, env=env, timeout=timeout)


def first_cities(tmp_path, k):
    """The first k cities of eil51 as a TSPLIB file of their own."""
    lines = EIL51.read_text().splitlines()
    start = lines.index("NODE_COORD_SECTION")
    header = [f"DIMENSION : {k}" if line.startswith("DIMENSION") else line for line in lines[:start + 1]]
    path = tmp_path / f"eil51-{k}.tsp"
    path.write_text("\n".join(header + lines[start + 1:start + 1 + k] + ["EOF"]) + "\n")
    return path, [tuple(map(float, line.split()[1:])) for line in lines[start + 1:start + 1 + k]]


@pytest.mark.parametrize("k, aircraft, optimum", [(8, 2, 85.62), (12, 3, 77.17)])
def test_tsplib_plan_is_proved_and_its_routes_add_up(tmp_path, k, aircraft, optimum):
    path, cities = first_cities(tmp_path, k)
    r = run("--tsplib", path, "-a", aircraft, "-t", 30)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    solutions = [line for line in lines if line.startswith("t=")]
    assert solutions and all(SOLUTION_LINE.fullmatch(line) for line in solutions)
    assert BEST_LINE.fullmatch(lines[-1]).groups() == (f"{optimum:.2f}", "0", "yes")
    routes = [line for line in lines if line.startswith("aircraft ")]
    assert len(routes) == aircraft
    visited, longest = [], 0.0
    for line in routes:
        head, nodes = line.split(":")
        stops = [int(n) for n in nodes.split()]
        assert stops[0] == 1 and stops[-1] == 1
        visited += stops[1:-1]
        length = sum(math.dist(cities[a - 1], cities[b - 1]) for a, b in zip(stops, stops[1:]))
        assert head.endswith(f"time={length:.2f}")
        longest = max(longest, length)
    assert sorted(visited) == list(range(2, k + 1))
    assert f"{longest:.2f}" == f"{optimum:.2f}"
    # the last solution line is the best plan
    assert f"longest={optimum:.2f}" in solutions[-1]


def test_full_instance_first_line_serves_every_goal():
    r = run("--tsplib", EIL51, "-a", 5, "-t", 0.2)
    assert r.returncode == 0, r.stderr
    first = r.stdout.splitlines()[0]
    assert SOLUTION_LINE.fullmatch(first) and first.endswith("unserved=0")
    assert BEST_LINE.fullmatch(r.stdout.splitlines()[-1]).group(3) == "no"


def test_example_mission_is_planned_as_decision_plans_it():
    r = run("-m", "example.data.xml", "-t", 5, home=DATA / "home")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert BEST_LINE.fullmatch(lines[-1]).group(2, 3) == ("0", "yes")
    # Every aircraft of the mission, in mission order; orders at its altitude.
    heads = [line.split(" time=")[0] for line in lines if line.startswith("aircraft ")]
    assert heads == ["aircraft 1", "aircraft 2", "aircraft 3"]
    orders = [line.strip() for line in lines if line.startswith("  ")]
    assert len(orders) == 7
    assert all(re.fullmatch(r"(EIGHT|DROP) x=-?\d+ y=-?\d+ z=\d+|SCAN x1=-?\d+ y1=-?\d+ x2=-?\d+ y2=-?\d+ z=\d+", o)
               for o in orders)
    # aircraft 2 has no camera: only drops
    at = lines.index(next(line for line in lines if line.startswith("aircraft 2 ")))
    following = []
    for line in lines[at + 1:]:
        if not line.startswith("  "):
            break
        following.append(line.strip())
    assert all(o.startswith("DROP ") and o.endswith("z=80") for o in following)


def test_help_shows_both_forms_and_the_output():
    for flag in ("-h", "--help"):
        r = run(flag)
        assert r.returncode == 0 and r.stderr == ""
        assert "skorvane-planner -m MISSION.xml [-t SECONDS]" in r.stdout
        assert "skorvane-planner --tsplib FILE.tsp -a AIRCRAFT [-t SECONDS]" in r.stdout
        assert "NOT" in r.stdout and "best longest=" in r.stdout


@pytest.mark.parametrize("text, message", [
    ("NAME : x\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : EUC_2D\n", "no NODE_COORD_SECTION"),
    ("NAME : x\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : ATT\nNODE_COORD_SECTION\n1 0 0\n2 1 1\n",
     ":3: EDGE_WEIGHT_TYPE ATT is not supported (only EUC_2D)"),
    ("NAME : x\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 one\n",
     ":6: bad number 'one'"),
])
def test_tsplib_errors_name_the_line_and_exit_2(tmp_path, text, message):
    path = tmp_path / "bad.tsp"
    path.write_text(text)
    r = run("--tsplib", path, "-a", 2)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.startswith(f"skorvane-planner: {path}") and message in r.stderr


@pytest.mark.parametrize("args, message", [
    ([], "give either -m MISSION.xml or --tsplib FILE.tsp"),
    (["--tsplib", EIL51], "--tsplib needs -a AIRCRAFT"),
    (["--tsplib", EIL51, "-a", "0"], "bad value '0' for -a"),
    (["--tsplib", EIL51, "-a", "2", "-t", "-1"], "bad value '-1' for -t"),
    (["--tsplib", EIL51, "-a"], "option -a needs a value"),
    (["-m", "x.xml", "--tsplib", EIL51, "-a", "2"], "give either"),
    (["--fast"], "unknown argument '--fast'"),
    (["--tsplib", "/nonexistent.tsp", "-a", "2"], "/nonexistent.tsp: cannot be read"),
    (["-m", "/nonexistent.xml"], "mission /nonexistent.xml: cannot be read"),
])
def test_bad_command_lines_exit_2(args, message):
    r = run(*args)
    assert r.returncode == 2 and r.stdout == ""
    assert message in r.stderr


def test_plan_at_its_lower_bound_ends_the_search_proved(tmp_path):
    # eil51's first 17 cities and 7 aircraft: the farthest city's round
    # trip is the longest route of the best plan; without the bound the
    # search would go on for its 30 s and end proved=no.
    path, _ = first_cities(tmp_path, 17)
    r = run("--tsplib", path, "-a", 7, "-t", 30)
    assert r.returncode == 0, r.stderr
    assert BEST_LINE.fullmatch(r.stdout.splitlines()[-1]).group(3) == "yes"


def big_mission(path, goals, speeds=(18, 18, 18)):
    """A mission of `goals` identify goals on a 10 m grid and one aircraft
    per speed given."""
    lines = ["<mission>", '  <wind dir="0" speed="0"/>', "  <aircrafts>"]
    lines += [f'    <aircraft id="a{a}" air_speed="{speed}" alt="80" radius="60"><sensors><video/>'
              f'<ball total="0"/></sensors></aircraft>' for a, speed in enumerate(speeds)]
    lines += ["  </aircrafts>", "  <waypoints>"]
    lines += [f'    <waypoint name="g{k}" x="{k % 200 * 10}" y="{k // 200 * 10}"/>' for k in range(goals)]
    lines += ["  </waypoints>", "  <goals>"]
    lines += [f'    <identify wp="g{k}" probability="0.5" score="1"/>' for k in range(goals)]
    lines += ["  </goals>", "</mission>"]
    path.write_text("\n".join(lines) + "\n")
    return path


def test_a_mission_too_large_to_plan_is_refused_before_it_is_built(tmp_path):
    # 20,000 goals and 3 aircraft: their matrices alone would take 9 GB.
    mission = big_mission(tmp_path / "huge.xml", 20000)
    r = run("-m", mission, "-t", 1)
    assert r.returncode == 2
    assert re.fullmatch(r"skorvane-planner: too large to plan: 20000 goals and 3 aircraft need about \d+ MB, "
                        r"above the cap of \d+ MB \(--memory-cap\)\n", r.stderr), r.stderr
    assert r.stdout == ""


def test_alike_aircraft_share_one_matrix():
    # 1,000 aircraft on eil51: one matrix of 2,051 nodes (34 MB) for all
    # of them, where one each would need 34 GB; refused below that.
    r = run("--tsplib", EIL51, "-a", 1000, "-t", 0.5, "--memory-cap", 200)
    assert r.returncode == 0, r.stderr
    assert BEST_LINE.fullmatch(r.stdout.splitlines()[-1])
    r = run("--tsplib", EIL51, "-a", 1000, "-t", 0.5, "--memory-cap", 20)
    assert r.returncode == 2 and "too large to plan: 50 goals and 1000 aircraft" in r.stderr


# 8,000 goals and three aircraft of three speeds: 1.5 GB of planning times
# when built whole (a second or two), and then minutes to the first plan.
BUILT_WHOLE_KB = 3 * 8006 ** 2 * 8 // 1024


def run_measured(tmp_path, args, before_wait=None):
    """Runs the planner with its output in files; returns its status, its
    standard output and error, its seconds and its peak memory (kB).
    before_wait(process) is called once it runs."""
    out, err = tmp_path / "out", tmp_path / "err"
    began = time.monotonic()
    with open(out, "w") as o, open(err, "w") as e:
        process = subprocess.Popen([str(PLANNER), *map(str, args)], stdout=o, stderr=e)
        try:
            if before_wait:
                before_wait(process)
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            if process.returncode is None and process.poll() is None:
                process.kill()
                process.wait()
    seconds = time.monotonic() - began
    return os.waitstatus_to_exitcode(status), out.read_text(), err.read_text(), seconds, usage.ru_maxrss


def test_a_build_that_outlasts_the_time_limit_ends_it_with_no_plan(tmp_path):
    mission = big_mission(tmp_path / "big.xml", 8000, speeds=(14, 16, 18))
    status, out, err, seconds, peak_kb = run_measured(tmp_path, ["-m", mission, "-t", 0.2])
    assert (status, out) == (1, ""), err
    assert err == ("skorvane-planner: out of time building the planning times of 8000 goals and 3 aircraft (-t 0.2)\n"
                   "skorvane-planner: no plan found yet\n")
    # It ends about when it was told to (a generous margin for a loaded
    # machine), without the matrices it did not finish.
    assert seconds < 0.2 + 20, seconds
    assert peak_kb < BUILT_WHOLE_KB / 2, peak_kb


def uniform_tsplib(path, goals, seed=3):
    """`goals` goals at random in a 1000 x 1000 square, the base at its centre."""
    rng = random.Random(seed)
    points = [(500.0, 500.0)] + [(rng.uniform(0, 1000), rng.uniform(0, 1000)) for _ in range(goals)]
    body = ["NAME : uniform", "TYPE : TSP", f"DIMENSION : {goals + 1}", "EDGE_WEIGHT_TYPE : EUC_2D",
            "NODE_COORD_SECTION"] + [f"{i + 1} {x:.1f} {y:.1f}" for i, (x, y) in enumerate(points)]
    path.write_text("\n".join(body + ["EOF"]) + "\n")
    return path


# 3,000 goals: the first plan's routes took a minute (one aircraft) or 20 s
# (two) to polish, whatever -t said.
@pytest.mark.parametrize("aircraft, seconds", [(1, 1.0), (2, 0.3)])
def test_a_search_of_thousands_of_goals_ends_about_when_its_time_is_up(tmp_path, aircraft, seconds):
    path = uniform_tsplib(tmp_path / "uniform3000.tsp", 3000)
    status, out, err, wall, _ = run_measured(tmp_path, ["--tsplib", path, "-a", aircraft, "-t", seconds])
    # Behaviour, not speed: a generous margin for a loaded machine.
    assert wall < seconds + 10, wall
    if status == 0:
        lines = out.splitlines()
        assert BEST_LINE.fullmatch(lines[-1]).group(2) == "0", lines[-1]
        assert SOLUTION_LINE.fullmatch(lines[0]), lines[0]
        routes = [line for line in lines if line.startswith("aircraft ")]
        assert len(routes) == aircraft
        assert sorted(int(n) for line in routes for n in line.split(":")[1].split()[1:-1]) == list(range(2, 3002))
    else:
        # Out of time before any plan: in the build or before the first
        # plan was complete, said as the documentation says.
        assert (status, out) == (1, ""), err
        assert re.fullmatch(rf"skorvane-planner: out of time (building the planning times|finding the first plan) "
                            rf"of 3000 goals and {aircraft} aircraft \(-t {seconds:g}\)\n"
                            r"skorvane-planner: no plan found yet\n", err), err


def catching(process, signal_number):
    """True once the process has a handler for the signal
    (/proc/PID/status, SigCgt)."""
    with open(f"/proc/{process.pid}/status") as status:
        caught = next(line for line in status if line.startswith("SigCgt:"))
    return int(caught.split()[1], 16) >> (signal_number - 1) & 1 == 1


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_the_planner_told_to_stop_while_it_builds_says_it_has_no_plan_yet(tmp_path, stop):
    mission = big_mission(tmp_path / "big.xml", 8000, speeds=(14, 16, 18))

    def stop_it(process):
        # The handler is set just before the mission is read; the signal
        # comes while it is read or while the problem is built.
        deadline = time.monotonic() + 10
        while not catching(process, stop) and time.monotonic() < deadline:
            time.sleep(0.001)
        process.send_signal(stop)

    status, out, err, seconds, peak_kb = run_measured(tmp_path, ["-m", mission, "-t", 600], stop_it)
    assert (status, out) == (1, ""), err
    assert err == f"skorvane-planner: stopped by {stop.name}\nskorvane-planner: no plan found yet\n"
    assert seconds < 20, seconds
    assert peak_kb < BUILT_WHOLE_KB / 2, peak_kb
