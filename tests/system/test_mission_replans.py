"""Replans in flight, on the real programs (fixtures/decision/mission_run.py):
LOST of an aircraft during a task, its goals flown by the others from
where they are; a goal beyond reach named, the others served."""
import math
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from decision_x import display  # noqa: E402
from mission_run import MISSION_LIMIT, ORDER, OUTCOME, START, Mission, fields_of  # noqa: E402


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
