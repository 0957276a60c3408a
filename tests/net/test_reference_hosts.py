"""One of our agents and the reference C library's ivyprobe on two test
hosts: the reference, joining 7 s later, sees ours once, through the whole
schedule of our later announces, gets its lines in order, none lost or
repeated, has its Ping answered, and sees it leave once, when it leaves."""
import os
import re
import signal
import time

import pytest

from conftest import program
from reference import IVYPROBE, start_reference

JOIN_AFTER = 7.0
# Past our agent's last later announce (16 s after its start).
WATCH_UNTIL = 18.0


@pytest.mark.skipif(not IVYPROBE.is_file(), reason=f"no ivyprobe at {IVYPROBE}")
def test_the_reference_on_another_host_sees_our_agent_once(make_lab, tmp_path):
    lab = make_lab(["ours", "ref"])
    ours = lab.start("ours", [program("link_probe"), "probe-ours", lab.bus, 100_000, 200, 1], name="probe-ours")
    began = time.monotonic()
    time.sleep(JOIN_AFTER)
    reference, commands = start_reference(lab, "ref", tmp_path)
    try:
        lines = lambda: [line.rstrip("\r") for line in reference.lines()]  # noqa: E731
        arrived = reference.wait_for(lambda ls: any(l.startswith("probe-ours connected from") for l in ls), 10.0)
        assert arrived, lines()
        time.sleep(max(0.0, WATCH_UNTIL - (time.monotonic() - began)))
        os.write(commands, b".who\n.ping probe-ours\n")
        assert reference.wait_for(lambda ls: any("respond to ping" in l for l in ls), 10.0), "\n".join(lines())
        assert reference.wait_for(lambda ls: any(l.startswith("Apps:") for l in ls), 10.0), "\n".join(lines())
        who = [l for l in lines() if l.startswith("Apps:")][-1]
        assert who.split(":", 1)[1].strip().strip(",").split(",") == ["probe-ours"], who
        assert [l for l in lines() if l.startswith("probe-ours connected from")] == \
            [f"probe-ours connected from {lab.address('ours')}"] or \
            len([l for l in lines() if l.startswith("probe-ours connected from")]) == 1, lines()
        assert not [l for l in lines() if "disconnected" in l], lines()
        # The lines it got: each number once, in order, none missing between.
        numbers = [int(m.group(1)) for m in map(re.compile(r"^probe-ours sent +'probe-ours' '(\d+)'$").match, lines())
                   if m]
        assert len(numbers) > 10, lines()[-10:]
        assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), numbers
        ours.signal(signal.SIGTERM)
        assert reference.wait_for(lambda ls: any(l.startswith("probe-ours disconnected") for l in ls), 10.0)
        time.sleep(0.5)
        assert len([l for l in lines() if l.startswith("probe-ours disconnected")]) == 1, lines()
    finally:
        os.close(commands)
        reference.stop()
