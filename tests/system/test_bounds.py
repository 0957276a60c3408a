"""What a hostile peer or input can cost, against the real programs.

Each attack runs for ATTACK_SECONDS (SKORVANE_ATTACK_SECONDS; a short run by
default, a long one under the "attack" label when the build is configured
with -DSKORVANE_ATTACK_TESTS=ON) while good peers keep working; every test
counts what the good peers get (nothing may be lost) and measures what the
attack cost against the bound the program promises.
"""
import os
import re
import threading
import time

import pytest

from conftest import wait_until
from environment_support import FIXTURE_HOME, start_on_bus

ATTACK_SECONDS = float(os.environ.get("SKORVANE_ATTACK_SECONDS", "2"))

# log/Complaints.h's default budget of one source (a peer connection and a
# kind of complaint), bytes.
BURST = 4096
RATE = 512

# Lines that each give a complaint: a bad number, a wrong field count with a
# terminal-clearing sequence, an unknown aircraft with a 100 kB id, a bad
# DROP, an unknown aircraft in SCAN.
CLEAR_SCREEN = "\x1b[2J\x1b[H"
BAD_LINES = [
    "attacker DROP 1 12x 3 4",
    f"attacker TOFF {CLEAR_SCREEN}you have been owned x",
    "attacker TOFF " + "\u00e9" * 50000,
    "attacker SCAN 9 1 2 3 4 5",
    "attacker EIGHT 1 x y z",
]


def flood(peer, lines, seconds):
    """Sends `lines` round and round for `seconds`; returns how many were sent."""
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for line in lines:
            peer.send(line)
            sent += 1
    return sent


def test_complaints_of_the_environment_are_bounded_per_peer_and_the_planner_loses_nothing(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus, FIXTURE_HOME)
    attacker = peers("attacker", bus)
    attacker.wait_for_peer("env_task")
    # The attacker's own first lines, one of each, are shown: escaped, cut.
    for line in BAD_LINES:
        attacker.send(line)
    env.stderr.wait_for("^environment: EIGHT: ")
    shown = env.stderr.snapshot()
    assert shown[0] == "environment: DROP: cannot read 'DROP 1 12x 3 4': int_of_string"
    assert shown[1] == ("environment: TOFF: cannot read 'TOFF \\x1b[2J\\x1b[Hyou have been owned x': "
                        "Vexo.values_of_string: incorrect number of fields in 'TOFF \\x1b[2J\\x1b[Hyou have been owned x'")
    assert re.fullmatch(r"environment: TOFF: Not_found: aircraft '(\u00e9)+\.\.\. \(\d+ bytes\)", shown[2]), shown[2]
    assert len(shown[2].encode()) < 300

    # The flood, while the planner orders TOFF 1 and LAND 1 in turn.
    before = len(env.stderr.snapshot())
    orders = []

    def order():
        end = time.monotonic() + ATTACK_SECONDS
        while time.monotonic() < end:
            orders.append(planner.send("planner TOFF 1") + planner.send("planner LAND 1"))
            time.sleep(0.01)

    ordering = threading.Thread(target=order)
    began = time.monotonic()
    ordering.start()
    sent = flood(attacker, BAD_LINES, ATTACK_SECONDS)
    ordering.join()
    seconds = time.monotonic() - began
    # Every order is carried out, in order: JUMP_TO_BLOCK for each, EVENT
    # LANDED for each LAND.
    wanted = 3 * len(orders)
    got = wait_until(lambda: len([m for m in planner.got() if m[0] == "env_task"]) >= wanted, 60)
    assert got, (len(planner.got()), wanted)
    # The count of what was left out comes within a second or two of quiet.
    env.stderr.wait_for(r"^environment: \d+ lines from attacker@127\.0\.0\.1:\d+ \((DROP|TOFF|SCAN|EIGHT)\) left out$",
                        timeout=10)
    time.sleep(1.5)
    flood_lines = env.stderr.snapshot()[before:]
    flood_bytes = sum(len(line.encode()) + 1 for line in flood_lines)
    # Four kinds of complaint from one connection: four sources.
    bound = 4 * (BURST + RATE * (seconds + 3))
    print(f"\nattacker sent {sent} bad lines in {seconds:.1f} s; standard error got {flood_bytes} bytes "
          f"({flood_bytes / seconds:.0f} bytes per attacker-second, bound {bound / seconds:.0f}); "
          f"planner's orders {len(orders) * 2}, all carried out")
    assert sent > 1000
    assert flood_bytes <= bound
    assert not any("\x1b" in line for line in env.stderr.snapshot())
    assert all(line.startswith("environment: ") for line in flood_lines), flood_lines[:5]
    planner_lines = [m[1] for m in planner.got() if m[0] == "env_task"]
    assert planner_lines[-wanted:] == ["JUMP_TO_BLOCK 1 2", "JUMP_TO_BLOCK 1 8", "EVENT 1 LANDED"] * len(orders)
