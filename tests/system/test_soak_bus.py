"""Soak: the environment program keeps serving good peers while bad ones
misbehave on the same bus, for a bounded time.

Good peers, each counting what it gets:
- the planner (ivy-python) orders TOFF 2 and LAND 1 in every round and
  records every line env_task sends;
- an operator (ivy-python) records the EVENT lines;
- the aircraft (ivy_probe, one of our agents) reports aircraft 3 going from
  its init block to its kill block in every round and records EVENT 3.

Bad peers speak raw Ivy on TCP sockets to env_task's port (read from its
discovery datagram):
- one names itself, starts a binding and is killed in the middle of that
  frame, again and again (a process killed with SIGKILL);
- one sends frames without STX, with a type that is not a number, and of an
  unknown type;
- one sends a line of several MiB without a line end, again and again;
- one binds expressions that backtrack without end on every line env_task
  sends;
- one names itself with the planner's TCP port (a forged claim) and binds
  what the planner binds, again and again;
- one registers 100,000 expressions;
- one registers 1,000 expressions that each backtrack to their bound, again
  and again (env_task drops it at the first line it sends it);
- ten never read what env_task sends them.

The program must print one line per malformed frame, per overlong line, for
the forged claim, for the flood of expressions and per drop, and nothing
else; lose none of the good peers' lines (counted where they are received
and in env_task's own log), send nothing to the backtracking peers, and
keep its memory bounded.
"""
import collections
import os
import signal
import socket
import subprocess
import sys
import threading
import time

from conftest import wait_until
from environment_support import log_texts, start_on_bus
from ivy_support import Probe, RawPeer, agent_ports, bus_listener

SOAK_SECONDS = float(os.environ.get("SKORVANE_SOAK_SECONDS", "20"))
ROUND_PAUSE = 0.01
MEMORY_GROWTH_BOUND = 100 << 20  # bytes

PLANNER_ROUND = ["JUMP_TO_BLOCK 2 3", "JUMP_TO_BLOCK 1 8", "EVENT 1 LANDED"]
AIRCRAFT_ROUND = ["EVENT 3 READY"]
# Fixture blocks of aircraft 3: init 10, kill 11.
REPORTS = ["ground NAV_STATUS 3 10 0 12 3 4.5", "ground NAV_STATUS 3 11 0 12 3 4.5"]

MALFORMED = [b"hello there\n", b"x1 0\x02payload\n", b"42 0\x02\n", b"1 y\x02(.*)\n"]
MALFORMED_REPORTS = ["no STX after the header", "the type is not a number", "unknown frame type 42",
                     "the id is not a number"]
LONG_LINE = 6 << 20
# Nested quantifiers: the number of ways to split a line into words grows
# exponentially with its length; neither can ever match (no "!" is sent).
BACKTRACKING = [r"^(\S+ ?)+!$", r"^((.)*)*!$"]
# No fixed byte is required: each search runs to its bound.
BUDGET_SPENDERS = [r"^(\S+ ?)+[!?]$"] * 1000
FLOOD = [f"^flood{i} (.*)" for i in range(100_000)]
NON_READERS = 10

# A peer that names itself, starts an AddRegexp frame and waits to be killed.
HALF_FRAME_PEER = r"""
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"6 %d\x02half\n1 0\x02^env_ta" % s.getsockname()[1])
print("sent", flush=True)
sys.stdin.read()
"""


class Saboteurs:
    """The bad peers, each in a thread until stop(); counts what they did."""

    def __init__(self, port, planner_port):
        self.port = port
        self.planner_port = planner_port
        self.done = threading.Event()
        self.counts = collections.Counter()
        self.failures = []
        self.backtracking_frames = []
        self.threads = [threading.Thread(target=self._guard, args=(f,), daemon=True)
                        for f in (self._killed_mid_frame, self._malformed, self._long_lines, self._backtracking,
                                  self._hijacker, self._flood, self._budget_spenders, self._non_readers)]

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join(30)

    def _guard(self, body):
        try:
            body()
        except Exception as e:  # a saboteur that fails must fail the test
            self.failures.append(f"{body.__name__}: {e!r}")

    def _killed_mid_frame(self):
        while not self.done.is_set():
            child = subprocess.Popen([sys.executable, "-c", HALF_FRAME_PEER, str(self.port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            child.stdout.readline()
            time.sleep(0.05)
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdin.close()
            child.stdout.close()
            self.counts["killed"] += 1
            self.done.wait(0.3)

    def _malformed(self):
        peer = RawPeer(self.port, "garbler")
        try:
            while not self.done.is_set():
                # A ping among the garbage: a peer that sends nothing else
                # would be dropped.
                peer.sock.sendall(b"".join(MALFORMED) + b"9 1\x02\n")
                self.counts["malformed"] += len(MALFORMED)
                if not peer.drain():
                    raise AssertionError("env_task closed the connection of malformed frames")
                self.done.wait(0.25)
        finally:
            peer.close()

    def _long_lines(self):
        chunk = b"a" * (256 << 10)
        while not self.done.is_set():
            peer = RawPeer(self.port, "longliner")
            sent = 0
            try:
                while sent < LONG_LINE:
                    peer.sock.sendall(chunk)
                    sent += len(chunk)
            except ConnectionError:
                pass  # closed before all of it went out: that is the point
            open_ = peer.drain(10.0)
            peer.close()
            if open_:
                raise AssertionError("env_task kept a connection with an overlong line")
            self.counts["long"] += 1
            self.done.wait(1.0)

    def _backtracking(self):
        peer = RawPeer(self.port, "backtracker", BACKTRACKING)
        try:
            while not self.done.is_set():
                if not peer.drain(0.2):
                    raise AssertionError("env_task closed the backtracking peer")
            peer.drain(0.5)
            # Past env_task's own StartRegexp, AddRegexp and EndRegexp frames.
            self.backtracking_frames = [f for f in peer.frames() if f[:2] not in (b"6 ", b"1 ", b"5 ")]
        finally:
            peer.close()


    def _hijacker(self):
        while not self.done.is_set():
            peer = RawPeer(self.port, "planner", ["^env_task (.*)"], claimed_port=self.planner_port)
            try:
                deadline = time.monotonic() + 10
                while peer.drain(0.2):
                    if time.monotonic() > deadline:
                        raise AssertionError("env_task kept the forged claim")
                msgs = [f for f in peer.frames() if f.startswith(b"2 ")]
                if msgs:
                    raise AssertionError(f"env_task served the forged claim: {msgs[:3]}")
            finally:
                peer.close()
            self.counts["claims"] += 1
            self.done.wait(0.5)

    def _flood(self):
        peer = RawPeer(self.port, "flood", FLOOD)
        try:
            while not self.done.is_set():
                if not peer.drain(0.2):
                    raise AssertionError("env_task closed the flood of expressions")
            self.counts["flood errors"] = len([f for f in peer.frames() if f.startswith(b"3 ")])
        finally:
            peer.close()

    def _budget_spenders(self):
        while not self.done.is_set():
            peer = RawPeer(self.port, "spender", BUDGET_SPENDERS)
            try:
                deadline = time.monotonic() + 20
                while peer.drain(0.2):
                    if time.monotonic() > deadline:
                        raise AssertionError("env_task kept a peer that spends the budget of every line")
                msgs = [f for f in peer.frames() if f.startswith(b"2 ")]
                if msgs:
                    raise AssertionError(f"env_task sent {msgs[:3]} to a peer that spends the budget")
            finally:
                peer.close()
            self.counts["spenders"] += 1
            self.done.wait(1.0)

    def _non_readers(self):
        stuck = []
        try:
            for i in range(NON_READERS):
                peer = RawPeer(self.port, f"stuck{i}", ["^env_task (.*)"] * 5)
                peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                stuck.append(peer)
            self.done.wait()
        finally:
            for peer in stuck:
                peer.close()


def memory(pid):
    """(VmRSS, VmHWM) of a process, in bytes."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) * 1024
    return fields["VmRSS"], fields["VmHWM"]


def test_good_peers_lose_nothing_while_bad_peers_misbehave(start, peers, bus, monkeypatch):
    # In an AddressSanitizer build, freed blocks wait in a quarantine of up
    # to 256 MiB before reuse; a small one keeps the figures about the
    # program's own memory.
    asan = os.environ.get("ASAN_OPTIONS", "")
    monkeypatch.setenv("ASAN_OPTIONS", f"{asan}:quarantine_size_mb=16".lstrip(":"))
    udp = bus_listener(bus)
    try:
        env, planner = start_on_bus(start, peers, bus)
        ports = agent_ports(udp, ["planner", "env_task"])
    finally:
        udp.close()
    port = ports["env_task"]
    operator = peers("operator", bus)
    operator.bind("^env_task (EVENT .*)")
    operator.wait_for_peer("env_task")
    aircraft = Probe("aircraft", bus, bind=["^env_task (EVENT 3 .*)"])
    try:
        aircraft.wait_connected("env_task")
        # One round before counting: every good peer's binding is then known
        # to env_task, and each peer counts from after it.
        planner.send("planner LAND 1")
        for report in REPORTS:
            aircraft.send(report)
        operator.wait_messages(2, 20)
        aircraft.wait_messages(1, 20)
        wait_until(lambda: False, 0.3)
        planner_before, operator_before, aircraft_before = len(planner.got()), len(operator.got()), len(aircraft.messages())
        rss_before, _ = memory(env.process.pid)

        log_before = len(env.stdout.snapshot())
        saboteurs = Saboteurs(port, ports["planner"])
        saboteurs.start()
        rounds = 0
        deadline = time.monotonic() + SOAK_SECONDS
        while time.monotonic() < deadline:
            assert planner.send("planner TOFF 2") >= 1
            assert planner.send("planner LAND 1") >= 1
            for report in REPORTS:
                assert aircraft.send(report) >= 1
            rounds += 1
            time.sleep(ROUND_PAUSE)
        saboteurs.stop()
        assert saboteurs.failures == []

        def from_env(agent_lines):
            # STATE lines tell each joining peer (the saboteurs among them)
            # the aircraft the environment follows: not part of the rounds.
            return [m[1] for m in agent_lines if m[0] == "env_task" and not m[1].startswith("STATE ")]

        expected_planner = collections.Counter({line: rounds for line in PLANNER_ROUND + AIRCRAFT_ROUND})
        expected_operator = collections.Counter({"EVENT 1 LANDED": rounds, "EVENT 3 READY": rounds})
        def planner_lines():
            return from_env(planner.got()[planner_before:])

        def operator_lines():
            return from_env(operator.got()[operator_before:])

        def aircraft_lines():
            return [m[2] for m in aircraft.messages()[aircraft_before:]]

        wait_until(lambda: len(planner_lines()) >= 4 * rounds, 60)
        wait_until(lambda: len(operator_lines()) >= 2 * rounds, 30)
        wait_until(lambda: len(aircraft_lines()) >= rounds, 30)
        time.sleep(0.5)  # anything extra would arrive now

        assert collections.Counter(planner_lines()) == expected_planner
        # Each peer's own lines come back in the order it sent them.
        assert [x for x in planner_lines() if x in PLANNER_ROUND] == PLANNER_ROUND * rounds
        assert collections.Counter(operator_lines()) == expected_operator
        assert aircraft_lines() == [AIRCRAFT_ROUND] * rounds
        assert saboteurs.backtracking_frames == []
        # Counted on env_task's side too: every order it received was logged.
        log = log_texts(env.stdout.snapshot()[log_before:])
        assert log.count("recieves TOFF(2)") == rounds
        assert log.count("sends LANDED(1)") == rounds

        # One line per fault, nothing else.
        counts = saboteurs.counts

        def faults():
            lines = env.stderr.snapshot()
            malformed = [x for x in lines if x.startswith("Ivy: malformed frame from garbler ")]
            long_ = [x for x in lines if x.startswith("Ivy: longliner ") and "longer than" in x]
            claims = [x for x in lines if x.startswith("Ivy: planner at ") and x.endswith(
                "claims planner, which is connected already: closed")]
            flood = [x for x in lines if x.startswith("Ivy: flood at ") and "registered more than 1000" in x]
            spent = [x for x in lines if x.startswith("Ivy: spender at ") and "match budget" in x]
            not_reading = [x for x in lines if x.startswith("Ivy: stuck") and "does not read" in x]
            return lines, malformed, long_, claims, flood, spent, not_reading

        wait_until(lambda: len(faults()[1]) >= counts["malformed"] and len(faults()[2]) >= counts["long"], 10)
        lines, malformed, long_, claims, flood, spent, not_reading = faults()
        assert len(malformed) == counts["malformed"]
        assert [x.rsplit(": ", 1)[1] for x in malformed] == MALFORMED_REPORTS * (counts["malformed"] // len(MALFORMED))
        assert len(long_) == counts["long"]
        # Closed after 2 s when held, retired at once when env_task's own
        # connection wins the pair (then silently).
        assert len(claims) in (0, counts["claims"]) and counts["claims"] >= 3
        assert len(flood) == 1 and counts["flood errors"] == 1
        assert len(spent) == counts["spenders"]
        assert sorted(lines) == sorted(malformed + long_ + claims + flood + spent + not_reading)
        assert counts["killed"] >= 3 and counts["long"] >= 3 and counts["spenders"] >= 3

        rss_after, hwm_after = memory(env.process.pid)
        assert env.process.poll() is None
        print(f"\n{rounds} rounds; faults {dict(counts)}; VmRSS {rss_before >> 20} -> {rss_after >> 20} MiB,"
              f" VmHWM {hwm_after >> 20} MiB")
        assert rss_after - rss_before < MEMORY_GROWTH_BOUND
        assert hwm_after - rss_before < MEMORY_GROWTH_BOUND
    finally:
        aircraft.stop()
