"""Our Ivy agent (ivy_probe) and the reference C library's ivyprobe on
private buses: whatever the start order, the reference lists our agent once,
sees it arrive once and leave once, only when it leaves; messages flow both
ways, in order, none lost or repeated; Die, Ping and direct messages reach
it at any time, through the whole schedule of our later announces."""
import time

import pytest

from conftest import wait_until
from ivy_reference import Reference, needs_reference
from ivy_support import Probe, private_bus

pytestmark = needs_reference

# Each setup runs on its own bus, all of them at once: (when ours starts,
# when the reference starts), in seconds from the start of the test.
SETUPS = {
    "ours_first": (0.0, 0.5),
    "reference_first": (0.5, 0.0),
    "same_instant": (0.0, 0.0),
    "reference_7s_later": (0.0, 7.0),
}
# Past our agent's last later announce (16 s after its start).
WATCH_UNTIL = 17.5
PERIOD = 0.5


class Pair:
    """Our agent and the reference on one bus, exchanging numbered lines."""

    def __init__(self, name, bus, ours_at, reference_at):
        self.name, self.bus = name, bus
        self.ours_at, self.reference_at = ours_at, reference_at
        self.ours = self.reference = None
        self.sent_by_ours = []
        self.sent_by_reference = []

    def start_due(self, elapsed):
        if self.ours is None and elapsed >= self.ours_at:
            self.ours = Probe("OURS", self.bus, bind=["^C (.*)$"])
        if self.reference is None and elapsed >= self.reference_at:
            self.reference = Reference("REF", self.bus, bind=["^O (.*)$"])

    def met(self):
        return (self.ours is not None and self.reference is not None and
                "REF" in self.ours.events("connected") and self.reference.arrivals("OURS"))

    def exchange(self, n):
        if not self.met():
            return
        assert self.ours.send(f"O {n}") == 1, self.name
        self.sent_by_ours.append(str(n))
        self.reference.send(f"C {n}")
        self.sent_by_reference.append(str(n))

    def stop(self):
        for agent in (self.ours, self.reference):
            if agent is not None:
                agent.stop()


@pytest.fixture
def pairs():
    made = []
    buses = [private_bus() for _ in SETUPS]
    for (name, (ours_at, reference_at)), bus in zip(SETUPS.items(), buses):
        made.append(Pair(name, bus.__enter__(), ours_at, reference_at))
    yield made
    for pair in made:
        pair.stop()
    for bus in buses:
        bus.__exit__(None, None, None)


def test_the_reference_sees_our_agent_once_from_every_start_order(pairs):
    began = time.monotonic()
    n = 0
    while (elapsed := time.monotonic() - began) < WATCH_UNTIL:
        for pair in pairs:
            pair.start_due(elapsed)
            pair.exchange(n)
        n += 1
        time.sleep(PERIOD)
    for pair in pairs:
        assert pair.met(), (pair.name, pair.reference.lines(), pair.ours.out.snapshot())
        ours, reference = pair.ours, pair.reference
        # Listed once, arrived once, never left.
        assert reference.who() == ["OURS"], pair.name
        assert (len(reference.arrivals("OURS")), reference.departures("OURS")) == (1, []), \
            (pair.name, reference.lines())
        assert (ours.events("connected"), ours.events("disconnected")) == (["REF"], []), pair.name
        # Every line, once, in order, each way.
        assert wait_until(lambda: len(reference.messages("OURS")) == len(pair.sent_by_ours)
                          and len(ours.messages()) == len(pair.sent_by_reference)), pair.name
        assert [g for _, g in reference.messages("OURS")] == [[x] for x in pair.sent_by_ours], pair.name
        assert [m[2] for m in ours.messages()] == [[x] for x in pair.sent_by_reference], pair.name
        assert len(pair.sent_by_ours) >= 10, pair.name
        # Ping, direct messages and pings back.
        assert reference.ping("OURS"), (pair.name, reference.lines())
        reference.direct("OURS", 7, "some text")
        assert wait_until(lambda: ours.events("direct") == ["REF 7 some text"]), pair.name
        assert ours.do("ping REF", "ping-sent ") == "ping-sent 1"
        assert wait_until(lambda: "REF" in ours.events("pong")), pair.name
        # Nothing said of the meeting on our side.
        assert not [line for line in ours.err.snapshot() if line.startswith("Ivy:")], pair.name
    for pair in pairs:
        pair.reference.die("OURS")
    for pair in pairs:
        assert pair.ours.process.wait(10) == 0, pair.name
        # Its last line may still be on its way through the pipe.
        assert wait_until(lambda: pair.ours.events("die") == ["REF"], 5.0), pair.name
    time.sleep(0.5)
    for pair in pairs:
        assert len(pair.reference.departures("OURS")) == 1, (pair.name, pair.reference.lines())
        assert pair.reference.who() == [], pair.name


def test_a_reference_joining_long_after_us_reaches_us_with_die(bus):
    # Our agent's schedule of announces is over: the reference announces
    # itself, we connect, and it sees us once.
    ours = Probe("OURS", bus)
    try:
        time.sleep(17.0)
        reference = Reference("REF", bus)
        try:
            reference.wait_arrival("OURS")
            assert reference.who() == ["OURS"]
            assert reference.ping("OURS")
            reference.die("OURS")
            assert ours.process.wait(10) == 0
            assert wait_until(lambda: reference.departures("OURS"))
            time.sleep(0.3)
            assert len(reference.departures("OURS")) == 1
        finally:
            reference.stop()
    finally:
        ours.stop()


# ------------------------------------------------------------ the programs

import sys  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program  # noqa: E402
from decision_x import display, start_decision  # noqa: E402,F401
from environment_support import FIXTURE_HOME, env_vars, environment  # noqa: E402

TOOLS_ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}


def test_every_program_is_seen_once_by_a_reference_joining_8_s_later(start, display, bus, tmp_path):  # noqa: F811
    programs = {
        "env_task": start([environment(), "-b", bus], env_vars(FIXTURE_HOME)),
        "vyx": start_decision(start, display, bus, home=DATA / "home"),
        "acsim": start([program("acsim"), "-b", bus, "-a", "1", "-t", "4"], TOOLS_ENV),
        "mapper": start([program("mapper"), "-b", bus, "-o", str(tmp_path / "m.svg")], TOOLS_ENV),
    }
    time.sleep(8.0)
    reference = Reference("REF", bus)
    try:
        assert wait_until(lambda: len(reference.who()) >= len(programs), 10.0), \
            "\n".join(reference.lines() + [s for p in programs.values() for s in p.stderr.snapshot()])
        # Through the rest of their schedules of announces.
        time.sleep(10.0)
        listed = reference.who()
        assert sorted(listed) == sorted(set(listed)) and len(listed) == len(programs), reference.lines()
        assert not [t for t in reference.lines() if " disconnected from " in t], reference.lines()
        for name in listed:
            assert reference.ping(name), (name, reference.lines())
        env_name = next(n for n in listed if n == "env_task")
        reference.die(env_name)
        assert programs["env_task"].process.wait(10) is not None
        assert wait_until(lambda: reference.departures(env_name))
        time.sleep(0.3)
        assert len(reference.departures(env_name)) == 1
        for name, p in programs.items():
            assert not [s for s in p.stderr.snapshot() if "claims" in s], (name, p.stderr.snapshot())
    finally:
        reference.stop()
