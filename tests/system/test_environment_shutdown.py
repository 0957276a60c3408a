"""How the environment program ends: a peer's Die frame, SIGHUP, SIGINT or
SIGTERM make it leave the bus and exit with status 0; a reader of its log
lines that goes away does not end it."""
import os
import signal
import subprocess

import pytest

from conftest import wait_until
from environment_support import FIXTURE_HOME, env_vars, environment, sent_lines, start_on_bus


def test_die_from_a_peer_ends_the_program_with_a_line_naming_it(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    [client] = planner.server.get_client_with_name("env_task")
    client.send_die_message()
    assert env.wait(10) == 0
    assert env.stderr.snapshot() == ["env_task: told to quit by planner@127.0.0.1"]
    # It left the bus: the planner's lines reach nobody.
    assert wait_until(lambda: planner.send("planner TOFF 1") == 0)


@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM])
def test_an_ending_signal_makes_it_leave_the_bus_with_status_0(start, peers, bus, sig):
    env, planner = start_on_bus(start, peers, bus)
    env.process.send_signal(sig)
    assert env.wait(10) == 0
    assert env.stderr.snapshot() == []
    assert wait_until(lambda: planner.send("planner TOFF 1") == 0)


def test_it_goes_on_serving_the_bus_when_its_log_reader_goes_away(peers, bus):
    planner = peers("planner", bus)
    planner.bind("^env_task (.*)")
    process = subprocess.Popen([str(environment()), "-b", bus], env={**os.environ, **env_vars(FIXTURE_HOME)},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for line in process.stdout:
            if line == b"Main Loop()\n":
                break
        planner.wait_for_peer("env_task")
        assert wait_until(lambda: planner.send("probe FLIGHT_PARAM 1 43.0 1.0 100.0 0.0 0.0") >= 1)
        process.stdout.close()  # the log reader goes away
        # Each order writes a log line into the closed pipe.
        planner.send("planner TOFF 1")
        planner.send("planner TOFF 2")
        planner.send("planner LAND 3")
        assert sent_lines(planner, 4) == ["JUMP_TO_BLOCK 1 2", "JUMP_TO_BLOCK 2 3", "JUMP_TO_BLOCK 3 17",
                                          "EVENT 3 LANDED"]
        assert process.poll() is None
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0
        assert process.stderr.read() == b""
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
