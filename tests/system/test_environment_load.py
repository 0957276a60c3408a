"""Load: 100,000 NAV_STATUS reports for three aircraft from one agent.

Every report must be handled, in order: the EVENT lines the program sends
back are exactly those that the reports' transitions give, none lost, none
extra, in the order of the reports. The rate is printed, not asserted
(speed is the benchmarks' business).
"""
import random
import subprocess

from conftest import BUILD
from environment_support import FIXTURE_HOME, env_vars, environment, sent_lines, start_on_bus

REPORTS = 100_000

# The fixture's blocks (init, kill, takeoff, nop) per aircraft.
BLOCKS = {"1": (0, 1, 2, 7), "2": (0, 2, 3, 8), "3": (10, 11, 12, 16)}
DROPPING = "2"  # ordered a DROP before the flood


def expected_events(reports):
    last = {ac: 0 for ac in BLOCKS}
    reported = set()
    dropping = {DROPPING}
    events = []
    for ac, c in reports:
        init, kill, takeoff, nop = BLOCKS[ac]
        if last[ac] == takeoff and c != last[ac]:
            events.append(f"EVENT {ac} FLYING")
        elif last[ac] == init and c == kill:
            events.append(f"EVENT {ac} READY")
        elif ac in reported and last[ac] != kill and c == kill:
            # Straight from its flight: its link started over, the drop is forgotten.
            events.append(f"EVENT {ac} READY")
            dropping.discard(ac)
        if c == nop and ac in dropping:
            events.append(f"EVENT {ac} SUCCESS")
        last[ac] = c
        reported.add(ac)
    return events


def test_every_report_of_a_flood_is_handled_in_order(start, peers, bus, tmp_path):
    # The flood's own agent collects the events; the planner only orders the drop.
    env, planner = start_on_bus(start, peers, bus)
    planner.send(f"planner DROP {DROPPING} 10 10 80")
    sent_lines(planner, 3)

    rng = random.Random(20240601)
    reports = [(rng.choice("123"), rng.randrange(18)) for _ in range(REPORTS)]
    lines = tmp_path / "reports.txt"
    lines.write_text("".join(f"ground NAV_STATUS {ac} {c} 0 7 1 12.5\n" for ac, c in reports))
    expected = expected_events(reports)

    flood = BUILD / "tests" / "environment" / "environment_flood"
    done = subprocess.run([str(flood), bus, str(lines), str(len(expected)),
                           "probe FLIGHT_PARAM 1 43.0 1.0 100.0 0.0 0.0"],
                          capture_output=True, text=True, timeout=300)
    out = done.stdout.splitlines()
    assert done.returncode == 0, (done.stderr, out[-1:])
    events, summary = out[:-1], out[-1]
    assert len(events) == len(expected)
    assert events == expected
    assert env.stderr.snapshot() == []
    print(f"\n{len(expected)} events; {summary}")
