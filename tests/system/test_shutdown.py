"""How the programs end while they serve the bus: a peer's Die frame makes
each one print a line naming that peer, leave the bus and exit with status
0 (the mapper writes its map first); so do SIGHUP, SIGINT and SIGTERM; a
reader of a tool's output that goes away does not end it. (The
environment's own cases are in test_environment_shutdown.py.)"""
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import display  # noqa: E402

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}


class Case:
    def __init__(self, name, args, bus_name, last_line=None, writes=None, display=False, die_line=None):
        self.name = name
        self.args = args            # after -b BUS; "{out}" stands for the file the program writes
        self.bus_name = bus_name    # its name on the bus
        self.last_line = last_line  # its last line on standard output once stopped
        self.writes = writes        # the file it writes as it ends, under the test's folder
        self.display = display      # it opens a window
        # The line that names the peer that asked it to quit, on standard
        # error; busprobe, a monitor of the bus, prints it among the events
        # it shows on standard output.
        self.die_line = die_line or (lambda p: [line for line in p.stderr.snapshot() if "told to quit" in line]
                                     == [f"{bus_name}: told to quit by planner@127.0.0.1"])


CASES = [
    Case("acsim", ["-a", "1"], "acsim", last_line="acsim: stopped"),
    Case("mapper", ["-o", "{out}"], "mapper", last_line="{out}", writes="map.svg"),
    Case("busprobe", [], "busprobe",
         die_line=lambda p: re.match(r"^\d\d:\d\d:\d\d\.\d{3} planner asked busprobe to quit$",
                                     p.stdout.snapshot()[-1])),
    Case("decision", [], "vyx", display=True),
]


def started(start, peers, bus, case, tmp_path, display):
    out = tmp_path / (case.writes or "unused")
    args = [str(a).replace("{out}", str(out)) for a in case.args]
    env = {**ENV, **(display.env() if case.display else {})}
    asker = peers("planner", bus)
    p = start([program(case.name), "-b", bus, *args], env)
    asker.wait_for_peer(case.bus_name, timeout=20)
    return p, asker, out


def check_ended(p, asker, case, out):
    assert p.wait() == 0
    if case.last_line is not None:
        assert p.stdout.snapshot()[-1] == case.last_line.replace("{out}", str(out))
    if case.writes is not None:
        assert out.stat().st_size > 0
    assert wait_until(lambda: not asker.server.get_client_with_name(case.bus_name))


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_die_ends_the_program_with_a_line_naming_the_peer(start, peers, bus, case, tmp_path, display):
    p, asker, out = started(start, peers, bus, case, tmp_path, display)
    [client] = asker.server.get_client_with_name(case.bus_name)
    client.send_die_message()
    check_ended(p, asker, case, out)
    assert case.die_line(p), (p.stdout.snapshot()[-3:], p.stderr.snapshot())


@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_an_ending_signal_ends_the_program_with_status_0(start, peers, bus, case, sig, tmp_path, display):
    p, asker, out = started(start, peers, bus, case, tmp_path, display)
    p.process.send_signal(sig)
    check_ended(p, asker, case, out)
    assert not [line for line in p.stderr.snapshot() if "told to quit" in line]


def test_a_tool_goes_on_when_the_reader_of_its_output_goes_away(peers, bus):
    # acsim prints a line for each order it obeys: into a closed pipe here.
    peer = peers("env_task", bus)
    peer.bind(r"^1 NAV_STATUS 1 (\d+) ")
    process = subprocess.Popen([str(program("acsim")), "-b", bus, "-a", "1"], env={**os.environ, **ENV},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        peer.wait_for_peer("acsim")
        process.stdout.close()
        assert wait_until(lambda: peer.send("env_task JUMP_TO_BLOCK 1 4") >= 1)
        # Block 4 (standby) is reported: the jump was obeyed after its line failed.
        assert wait_until(lambda: any(m[1] == "4" for m in peer.got()), 10)
        assert process.poll() is None
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0
        assert process.stderr.read() == b""
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
