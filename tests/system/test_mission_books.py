"""The mission's books, on the real programs (fixtures/decision/mission_run.py):
an aircraft is never sent to drop more often than it has balls, and the
mission-over line counts only the goals really served."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from decision_x import display  # noqa: E402
from mission_run import MISSION_LIMIT, Mission  # noqa: E402


def test_one_ball_is_one_drop_and_the_other_drop_is_named_left(start, peers, bus, display, tmp_path):
    m = Mission(start, peers, bus, display, tmp_path, "one_ball.data.xml", ["1", "2"])
    line = m.wait_line(r"\[executive\] mission over", MISSION_LIMIT)[0]
    text = "\n".join(m.lines())
    drops = [o for o in m.orders() if o[0] == "DROP"]
    assert [ac for _, ac, _ in drops] == ["2"], text
    assert line.endswith("mission over: 2 of 3 goals served"), text
    assert m.wait_line(r"\[executive\] goal left: (hut|mill): no aircraft with a ball left$", 5.0), text
