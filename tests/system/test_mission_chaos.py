"""Missions flown under chaos (fixtures/decision/chaos.py): verdicts,
simulators killed and started again, the environment stopped for seconds.
Each episode's books must hold against the bus: the goals counted are the
goals served on the bus, no aircraft drops more than its balls, and every
goal the fleet can serve is served.

CI flies a few seeded episodes; SKORVANE_CHAOS_EPISODES=N flies N (the
bench's long run: bench/mission/chaos)."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from chaos import Episode  # noqa: E402
from decision_x import display  # noqa: E402

EPISODES = int(os.environ.get("SKORVANE_CHAOS_EPISODES", "2"))
FIRST_SEED = int(os.environ.get("SKORVANE_CHAOS_SEED", "1"))


@pytest.mark.parametrize("seed", range(FIRST_SEED, FIRST_SEED + EPISODES))
def test_books_hold_under_chaos(seed, start, peers, bus, display, tmp_path):
    small = EPISODES <= 2  # CI: small fleets, short chaos
    e = Episode(seed, start, peers, bus, display, tmp_path,
                aircraft=4 if small else None, goals=12 if small else None)
    e.chaos(8.0 if small else 20.0)
    line = e.wait_over(120.0)
    report = e.check(line)
    print(report)
    assert report["counted"] == report["served on the bus"], report
    assert not report["drops beyond balls"], report
    assert report["served on the bus"] == report["servable"], report
