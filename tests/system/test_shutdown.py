"""How the programs end while they serve the bus: a peer's Die frame makes
each one print a line naming that peer, leave the bus and exit with status
0; so do SIGHUP, SIGINT and SIGTERM. (The environment's own cases, with
SIGPIPE, are in test_environment_shutdown.py.)"""
import signal

import pytest

from conftest import DATA, program, wait_until

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}

# program, its arguments after -b BUS, its name on the bus, its last line
# on standard output once stopped (None: no such line).
PROGRAMS = [
    ("acsim", ["-a", "1"], "acsim", "acsim: stopped"),
]


def started(start, peers, bus, case):
    name, args, bus_name, _ = case
    asker = peers("planner", bus)
    p = start([program(name), "-b", bus, *args], ENV)
    asker.wait_for_peer(bus_name)
    return p, asker


@pytest.mark.parametrize("case", PROGRAMS, ids=[c[0] for c in PROGRAMS])
def test_die_ends_the_program_with_a_line_naming_the_peer(start, peers, bus, case):
    p, asker = started(start, peers, bus, case)
    [client] = asker.server.get_client_with_name(case[2])
    client.send_die_message()
    assert p.wait() == 0
    assert p.stderr.snapshot() == [f"{case[2]}: told to quit by planner@127.0.0.1"]
    if case[3] is not None:
        assert p.stdout.snapshot()[-1] == case[3]
    assert wait_until(lambda: not asker.server.get_client_with_name(case[2]))


@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
@pytest.mark.parametrize("case", PROGRAMS, ids=[c[0] for c in PROGRAMS])
def test_an_ending_signal_ends_the_program_with_status_0(start, peers, bus, case, sig):
    p, asker = started(start, peers, bus, case)
    p.process.send_signal(sig)
    assert p.wait() == 0
    assert p.stderr.snapshot() == []
    if case[3] is not None:
        assert p.stdout.snapshot()[-1] == case[3]
    assert wait_until(lambda: not asker.server.get_client_with_name(case[2]))
