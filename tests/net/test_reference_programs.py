"""Every program of the ground segment, each on a test host of its own,
with peers no one here wrote on other hosts: the reference C library's
ivyprobe from the start, a second ivyprobe joining 8 s later, and an
ivy-python agent. Past the schedule of our programs' later announces, each
peer lists each program once and has never seen one leave or arrive
twice; Ping is answered on every program, a direct message reaches ours,
and Die ends the program it is sent to (the late peer's own Die too),
whose departure each peer then sees once."""
import os
import re
import signal
import sys
import time
from pathlib import Path

import pytest

from conftest import program
from ground import Ground, home_copy
from reference import IVYPROBE, lines_of, start_reference

LATE_AFTER = 8.0
# Our agents announce again 1, 2, 4, 8 and 16 s after their start: past it.
SCHEDULE_OVER = 18.0
OURS = {"env_task": "env", "vyx": "decision", "acsim": "ac1", "mapper": "mapper", "busprobe": "tool"}
HOSTS = list(OURS.values()) + ["ref", "late", "py"]
PYTHON_PEER = Path(__file__).resolve().parent / "python_peer.py"


def apps(lines):
    """The names of the last answer to .who, in its order."""
    answers = [line for line in lines if line.startswith("Apps:")]
    return [n for n in answers[-1].split(":", 1)[1].strip().split(",") if n] if answers else None


def events(lines, name, what):
    """The probe's lines telling that `name` connected or disconnected."""
    return [line for line in lines if re.match(rf"^{re.escape(name)} {what} from ", line)]


def python_events(lines, what, name):
    return [line for line in lines if line.split()[1:3] == [what, name]]


@pytest.mark.skipif(not IVYPROBE.is_file(), reason=f"no ivyprobe at {IVYPROBE}")
def test_reference_peers_see_every_program_once_and_reach_it(make_lab, tmp_path):
    lab = make_lab(HOSTS)
    ground = Ground(lab, home_copy(tmp_path), "example.data.xml", 1)
    ref, ref_commands = start_reference(lab, "ref", tmp_path, "REF", ("^(REFCHECK) (.*)$",))
    late_commands = None
    py = lab.start("py", [sys.executable, PYTHON_PEER, "PY", lab.bus, "busprobe"], name="python-peer")
    try:
        ground.environment("env")
        ground.mapper("mapper", tmp_path / "mission.svg")
        ground.acsim("ac1", ["1"])
        busprobe = lab.start("tool", [program("busprobe"), "-b", lab.bus, "--no-input"], ground.env, name="busprobe")
        ground.decision("decision")
        started = time.monotonic()
        time.sleep(LATE_AFTER)
        late, late_commands = start_reference(lab, "late", tmp_path, "LATE", ())
        everyone = set(OURS) | {"REF", "LATE", "PY"}
        for probe, own in ((ref, "REF"), (late, "LATE")):
            met = probe.wait_for(lambda ls: all(events(lines_of(probe), n, "connected") for n in everyone - {own}),
                                 15.0)
            assert met, "\n".join(lines_of(probe))
        time.sleep(max(0.0, SCHEDULE_OVER - (time.monotonic() - started)))

        # Each lists each peer once.
        for probe, commands, own in ((ref, ref_commands, "REF"), (late, late_commands, "LATE")):
            os.write(commands, b".who\n")
            assert probe.wait_for(lambda ls: apps(lines_of(probe)) is not None, 10.0), lines_of(probe)
            assert sorted(apps(lines_of(probe))) == sorted(everyone - {own}), lines_of(probe)
        py.signal(signal.SIGUSR1)
        assert py.wait_for(lambda ls: any(" clients " in line for line in ls), 10.0), py.lines()
        listed = next(line for line in py.lines() if " clients " in line).split()[2].split(",")
        assert sorted(listed) == sorted(everyone - {"PY"}), listed

        # Ping answered by every program, for both probes and ivy-python;
        # a direct message from each reaches busprobe.
        for probe, commands in ((ref, ref_commands), (late, late_commands)):
            os.write(commands, "".join(f".ping {n}\n" for n in OURS).encode())
            for n in OURS:
                answered = probe.wait_for(lambda ls: any(line.startswith(f"{n} respond to ping")
                                                         for line in lines_of(probe)), 10.0)
                assert answered, f"{n} did not answer {probe.name}'s ping:\n" + "\n".join(lines_of(probe))
            os.write(commands, f".direct busprobe 7 from {probe.name}\n".encode())
        assert py.wait_for(lambda ls: all(python_events(ls, "pong", n) for n in OURS), 10.0), py.lines()
        for sender, text in (("REF", "7 'from REF'"), ("LATE", "7 'from LATE'"), ("PY", "8 'from python'")):
            delivered = busprobe.wait_for(
                lambda ls: any(line.endswith(f"{sender} sent direct message {text}") for line in ls), 10.0)
            assert delivered, busprobe.lines()

        # Die from the late peer ends the environment (it joined past the
        # environment's first announces), from the first one the mapper.
        os.write(late_commands, b".die env_task\n")
        os.write(ref_commands, b".die mapper\n")
        for p in (ground.env_process, ground.mapper_process):
            try:
                p.popen.wait(10)
            except Exception:
                pytest.fail(f"{p.name} did not end on Die:\n" + "\n".join(p.lines()[-10:]))
        time.sleep(1.0)  # the departures reach every peer
        for probe, own in ((ref, "REF"), (late, "LATE")):
            seen = lines_of(probe)
            for n in everyone - {own}:
                assert len(events(seen, n, "connected")) == 1, (n, seen)
                gone = 1 if n in ("env_task", "mapper") else 0
                assert len(events(seen, n, "disconnected")) == gone, (n, seen)
        for n in everyone - {"PY"}:
            assert len(python_events(py.lines(), "arrived", n)) == 1, (n, py.lines())
            assert len(python_events(py.lines(), "left", n)) == (1 if n in ("env_task", "mapper") else 0), \
                (n, py.lines())
        for p in (ground.env_process, ground.mapper_process, ground.decision_process, busprobe):
            assert not [line for line in p.lines() if "which is connected already" in line], p.lines()
    finally:
        os.close(ref_commands)
        if late_commands is not None:
            os.close(late_commands)
