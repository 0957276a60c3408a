"""Verdicts from other programs on the bus change the availability of
aircraft and start planning over; the plans are printed on standard output."""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import wait_until  # noqa: E402
from decision_x import display, find_window, settle, start_decision  # noqa: E402

PLAN = re.compile(r"^plan (\S+): (.*)$")


def blocks(lines, ids):
    """The plan blocks printed so far, as {id: text} in printing order."""
    found, current = [], {}
    for line in lines:
        m = PLAN.match(line)
        if not m:
            continue
        current[m.group(1)] = m.group(2)
        if m.group(1) == ids[-1]:
            found.append(current)
            current = {}
    return found


def wait_block(console, ids, predicate, after=0, timeout=15):
    """The first block printed after the first `after` blocks that satisfies predicate."""
    def seek():
        for block in blocks(console.stdout.snapshot(), ids)[after:]:
            if predicate(block):
                return block
        return None
    block = wait_until(seek, timeout)
    assert block, "\n".join(console.stdout.snapshot())
    return block


def count(console, pattern):
    regex = re.compile(pattern)
    return sum(1 for line in console.stdout.snapshot() if regex.search(line))


def started(start, peers, bus, display, mission):
    operator = peers("operator", bus)
    console = start_decision(start, display, bus, "-m", mission)
    find_window(display)
    operator.wait_for_peer("vyx")
    console.stdout.wait_for(r"\[deliberative\] Calling solver")
    return operator, console


def test_verdicts_during_a_run_restart_it_with_the_aircraft_left(start, peers, bus, display):
    ids = ["1", "2", "3", "4"]
    operator, console = started(start, peers, bus, display, "busy.xml")
    # The solver of this mission searches for seconds: the verdict finds the run solving.
    wait_block(console, ids, lambda b: all(v != "-" for v in b.values()))
    operator.send("operator LOST 2")
    console.stdout.wait_for(r"\[verdicts\] LOST 2 from operator$")
    console.stdout.wait_for(r"^--Restart planning--$")
    console.stdout.wait_for(r"\[deliberative\] starts planning", count=2)
    console.stdout.wait_for(r"^3 3 3 $")  # the balls of the three aircraft left
    after_lost = wait_block(console, ids, lambda b: b["2"] == "unavailable")
    assert all(after_lost[i] != "unavailable" for i in ("1", "3", "4"))

    operator.send("operator FAIL 4")
    console.stdout.wait_for(r"\[verdicts\] FAIL 4 from operator$")
    wait_block(console, ids, lambda b: b["2"] == "unavailable" and b["4"] == "unavailable")

    seen = len(blocks(console.stdout.snapshot(), ids))
    operator.send("operator VALID 2")
    console.stdout.wait_for(r"\[verdicts\] VALID 2 from operator$")
    block = wait_block(console, ids, lambda b: b["2"] != "unavailable" and b["2"] != "-", after=seen)
    assert block["4"] == "unavailable"
    assert count(console, r"^--End planning--$") == 0
    assert console.stderr.snapshot() == []


def test_a_verdict_after_the_run_ended_starts_a_new_one(start, peers, bus, display):
    ids = ["1", "2"]
    operator, console = started(start, peers, bus, display, "pair.xml")
    console.stdout.wait_for(r"\[deliberative\] End solver")
    first = wait_block(console, ids, lambda b: any(v != "-" for v in b.values()))
    operator.send("operator FAIL 1")
    console.stdout.wait_for(r"\[verdicts\] FAIL 1 from operator$")
    console.stdout.wait_for(r"\[deliberative\] starts planning", count=2)
    console.stdout.wait_for(r"\[deliberative\] End solver", count=2)
    block = wait_block(console, ids, lambda b: b["1"] == "unavailable" and b["2"] != "-")
    # Aircraft 2 alone serves what both served before.
    assert block["2"].count(";") >= first["2"].count(";")
    assert count(console, r"^--Restart planning--$") == 0


def test_a_verdict_for_no_aircraft_changes_nothing(start, peers, bus, display):
    operator, console = started(start, peers, bus, display, "pair.xml")
    console.stdout.wait_for(r"\[deliberative\] End solver")
    operator.send("operator LOST 9")
    operator.send("operator LOST")  # no aircraft id: the message layer reports it
    console.stderr.wait_for(r"^decision: LOST for unknown aircraft 9$")
    console.stderr.wait_for(r"incorrect number of fields")
    settle()
    assert count(console, r"\[deliberative\] starts planning") == 1
    assert count(console, r"unavailable") == 0
