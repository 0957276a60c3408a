"""Verdicts in flight, on the real programs (fixtures/decision/mission_run.py):
FAIL then VALID of an aircraft in the air, and VALID of one that has
landed; every goal is served."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from decision_x import display  # noqa: E402
from mission_run import Mission  # noqa: E402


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
