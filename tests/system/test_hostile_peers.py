"""The environment program among hostile peers: each attacker, written for
the test, speaks raw Ivy to env_task's TCP port while the planner (ivy-python)
keeps ordering; the planner must lose nothing and the attacker's cost must
stay bounded.

- a connection that names itself with the planner's TCP port (a forged
  StartRegexp) must not take the planner's place nor be served (whichever
  agent id is smaller: each trial draws new ones);
- connections that exhaust the program's descriptors (a low limit set with
  prlimit) must not make it spin, and a peer that announced meanwhile is
  met once descriptors are free;
- a peer that registers 100,000 expressions is refused past the limit;
- a peer whose 1,000 expressions backtrack is dropped, not served;
- 50 peers that never read cannot take the program's memory.
"""
import os
import re
import socket
import time

import pytest

from conftest import cpu_seconds, peak_memory, wait_until
from environment_support import FIXTURE_HOME, env_vars, environment, start_on_bus
from ivy_support import Probe, RawPeer, agent_ports, bus_listener, env_task_port, start_environment_with_port

ROUNDS = 50
DESCRIPTORS = 48  # env_task's limit when it runs out of them
ROUND = ["JUMP_TO_BLOCK 1 8", "EVENT 1 LANDED"]


def env_lines(planner, since=0):
    return [m[1] for m in planner.got()[since:] if m[0] == "env_task"]


def planner_is_served(planner, rounds=ROUNDS, answer=ROUND):
    """The planner orders LAND 1 `rounds` times and gets every answer, once."""
    before = len(planner.got())
    for _ in range(rounds):
        planner.send("planner LAND 1")
    wait_until(lambda: len(env_lines(planner, before)) >= len(answer) * rounds, 30)
    time.sleep(0.3)  # anything extra would arrive now
    assert env_lines(planner, before) == answer * rounds




@pytest.mark.parametrize("planner_first", [True, False], ids=["planner-first", "env-first"])
@pytest.mark.parametrize("trial", range(2))
def test_a_forged_claim_on_the_planners_port_leaves_the_planner_served(start, peers, bus, planner_first, trial):
    udp = bus_listener(bus)
    try:
        if planner_first:
            env, planner = start_on_bus(start, peers, bus)
        else:
            # env_task then connects to the planner after its datagram.
            env = start([environment(), "-b", bus], env_vars(FIXTURE_HOME))
            env.stdout.wait_for("^Main Loop\\(\\)$")
            planner = peers("planner", bus)
            planner.bind("^env_task (.*)")
            planner.wait_for_peer("env_task")
            assert wait_until(lambda: planner.send("probe FLIGHT_PARAM 1 43.0 1.0 100.0 0.0 0.0") >= 1)
        ports = agent_ports(udp, ["planner", "env_task"])
    finally:
        udp.close()
    # The claim comes once env_task has the planner's whole first exchange:
    # a connection whose handshake is complete is never displaced.
    env.stdout.wait_for(f"^env_task: planner@127\\.0\\.0\\.1:{ports['planner']} joined the bus$")
    hijacker = RawPeer(ports["env_task"], "planner", ["^env_task (.*)", "^(.*)$"], claimed_port=ports["planner"])
    try:
        planner_is_served(planner)
        # Held, then closed (or retired at once, when env_task's own
        # connection to the planner wins the pair): never served. A claim
        # that env_task takes for the planner's second connection after an
        # announce (its own connection to the planner made before) is kept
        # open and never answered.
        deadline = time.monotonic() + 10
        while hijacker.drain(0.2):
            if time.monotonic() > deadline:
                assert hijacker.received == b"", ("env_task answered the forged claim and kept it",
                                                  env.stderr.snapshot())
                break
        assert [f for f in hijacker.frames() if f.startswith(b"2 ")] == []
        planner_is_served(planner)
    finally:
        hijacker.close()
    claims = [x for x in env.stderr.snapshot() if "claims" in x]
    assert all(re.fullmatch(r"Ivy: planner at 127\.0\.0\.1:\d+ claims planner, which is connected already: closed", x)
               for x in claims)
    assert len(claims) <= 1
    assert env.process.poll() is None


def test_out_of_descriptors_waits_without_spinning_and_meets_a_late_peer(start, peers, bus):
    udp = bus_listener(bus)
    try:
        planner = peers("planner", bus)
        planner.bind("^env_task (.*)")
        env = start(["prlimit", f"--nofile={DESCRIPTORS}:{DESCRIPTORS}", "--", environment(), "-b", bus],
                    env_vars(FIXTURE_HOME))
        env.stdout.wait_for("^Main Loop\\(\\)$")
        planner.wait_for_peer("env_task")
        port = env_task_port(udp)
    finally:
        udp.close()
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
    try:
        env.stderr.wait_for("^Ivy: accept: Too many open files: new connections wait until a descriptor is free$")
        # Announces itself now; env_task has no descriptor to connect with.
        late = peers("late", bus)
        late.bind("^env_task (EVENT .*)")
        before = cpu_seconds(env.process.pid)
        time.sleep(2.0)
        used = (cpu_seconds(env.process.pid) - before) / 2.0
        print(f"\nenv_task CPU while out of descriptors: {100 * used:.1f} %")
        assert used < 0.05
        out_of_fds = [x for x in env.stderr.snapshot() if "Too many open files" in x]
        assert len(out_of_fds) == 1
    finally:
        for s in idle:
            s.close()
    late.wait_for_peer("env_task", 20)
    # The orders once env_task has descriptors to spare again: with none,
    # UndefinedBehaviorSanitizer (it reads memory through a pipe of its own)
    # takes a sound object for one without a vptr.
    assert wait_until(lambda: len(os.listdir(f"/proc/{env.process.pid}/fd")) < DESCRIPTORS - 8, 20)
    planner_is_served(planner, 5)
    assert wait_until(lambda: len(late.got()) >= 5, 10)
    assert [m[1] for m in late.got()] == ["EVENT 1 LANDED"] * 5


def test_a_flood_of_expressions_is_refused_past_the_limit(start, peers, bus):
    env, planner, port = start_environment_with_port(start, peers, bus)
    flood = RawPeer(port, "flood\x1b[2J", [f"^x{i} (.*)" for i in range(100_000)])
    try:
        env.stderr.wait_for(r"^Ivy: flood\\x1b\[2J at 127\.0\.0\.1:\d+ registered more than 1000 expressions: "
                            r"its further AddRegexp are refused$", 30)
        planner_is_served(planner)
        assert flood.drain(0.5)
        errors = [f for f in flood.frames() if f.startswith(b"3 ")]
        assert errors == [b"3 1000\x02too many expressions: 1000 at most, this one is refused"]
    finally:
        flood.close()
    assert len([x for x in env.stderr.snapshot() if "registered more than" in x]) == 1


def test_backtracking_expressions_spend_one_lines_budget_and_their_peer(start, peers, bus):
    env, planner, port = start_environment_with_port(start, peers, bus)
    # No fixed byte is required: every search runs to its bound. The last
    # expression takes env_task's ready message: its list is known then.
    backtracker = RawPeer(port, "backtracker", [r"^(\S+ ?)+[!?]$"] * 999 + ["^(READY)$"])
    try:
        wait_until(lambda: backtracker.drain(0.1) and b"2 999\x02READY\x03" in backtracker.frames(), 20)
        planner_is_served(planner)
        env.stderr.wait_for(r"^Ivy: backtracker at 127\.0\.0\.1:\d+'s expressions took more than the match "
                            r"budget of a line: dropped$", 20)
        assert not backtracker.drain(1.0)
        assert [f for f in backtracker.frames() if f.startswith(b"2 ")] == [b"2 999\x02READY\x03"]
    finally:
        backtracker.close()


def test_peers_that_do_not_read_cannot_take_the_memory(start, peers, bus, monkeypatch):
    # In an AddressSanitizer build freed blocks wait in a quarantine of up to
    # 256 MiB: a small one keeps the figure about the program's own memory.
    asan = os.environ.get("ASAN_OPTIONS", "")
    monkeypatch.setenv("ASAN_OPTIONS", f"{asan}:quarantine_size_mb=16".lstrip(":"))
    udp = bus_listener(bus)
    try:
        # The planner takes only the events: the flood of jumps is not for it.
        planner = peers("planner", bus)
        planner.bind("^env_task (EVENT .*)")
        env = start([environment(), "-b", bus], env_vars(FIXTURE_HOME))
        env.stdout.wait_for("^Main Loop\\(\\)$")
        planner.wait_for_peer("env_task")
        port = env_task_port(udp)
    finally:
        udp.close()
    aircraft = Probe("aircraft", bus)
    stuck = []
    try:
        aircraft.wait_connected("env_task")
        before = peak_memory(env.process.pid)
        for i in range(50):
            # Five frames for every line env_task sends: the kernel's socket
            # buffers cannot take it all.
            peer = RawPeer(port, f"stuck{i}", ["^env_task (.*)"] * 5)
            peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stuck.append(peer)
        # Every TOFF makes env_task send JUMP_TO_BLOCK to all 50 of them.
        aircraft.do("burst 100000 planner TOFF 2", "sent ", timeout=120)
        env.stderr.wait_for(r"does not read: dropped with \d+ bytes queued \(all peers together may hold 67108864\)",
                            60)
        grown = peak_memory(env.process.pid) - before
        print(f"\nenv_task peak memory grew by {grown >> 20} MiB with 50 peers that do not read")
        assert grown < 200 << 20
        planner_is_served(planner, 5, ["EVENT 1 LANDED"])
    finally:
        for peer in stuck:
            peer.close()
        aircraft.stop()
