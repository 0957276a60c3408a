"""busprobe on a private bus against ivy-python peers and our own agent (a
second busprobe): the peers, arrivals and departures, bound expressions,
the expressions of other agents and their changes,
raw lines, ping, die, direct messages, the dictionary, and a recording
replayed with its timing."""
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import DATA, Lines, Program, program, wait_until

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}
STAMP = r"\d\d:\d\d:\d\d\.\d\d\d"


class Probe(Program):
    """busprobe with its standard input a pipe: commands are written to it."""

    def __init__(self, args, env=None):
        super().__init__([program("busprobe"), *args], {**ENV, **(env or {})}, stdin=subprocess.PIPE)

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def stamped(self, text, timeout=10.0, count=1):
        """The lines TIME TEXT (TEXT a regular expression), without their time."""
        found = self.stdout.wait_for(f"^{STAMP} {text}$", timeout, count)
        return [line.split(" ", 1)[1] for line in found]


@pytest.fixture
def probes():
    made = []

    def _probe(args, env=None):
        p = Probe(args, env)
        made.append(p)
        return p

    yield _probe
    for p in made:
        p.stop()


def test_who_arrivals_and_departures(probes, peers, bus):
    probe = probes(["-b", bus])
    python = peers("pyagent", bus)
    ours = probes(["-b", bus, "-n", "ouragent", "--no-input"])
    probe.stamped(r"pyagent connected from 127\.0\.0\.1:\d+")
    probe.stamped(r"ouragent connected from 127\.0\.0\.1:\d+")
    probe.command(".who")
    assert probe.stdout.wait_for(r"^pyagent 127\.0\.0\.1:\d+$")
    assert probe.stdout.wait_for(r"^ouragent 127\.0\.0\.1:\d+$")
    probe.command(".where ouragent")
    assert probe.stdout.wait_for(r"^ouragent 127\.0\.0\.1:\d+$", count=2)
    ours.stop()
    probe.stamped(r"ouragent disconnected from 127\.0\.0\.1:\d+")
    python.stop()
    probe.stamped(r"pyagent disconnected from 127\.0\.0\.1:\d+")
    probe.command(".who")
    assert probe.stdout.wait_for("^no agent on the bus$")
    probe.command(".where pyagent")
    assert probe.stderr.wait_for("^busprobe: no agent 'pyagent' on the bus$")


def test_bound_expressions_print_what_matches_escaped(probes, peers, bus):
    probe = probes(["-b", bus, r"^temp (\S+) (.*)$"])
    python = peers("sensor", bus)
    python.wait_for_peer("busprobe")
    assert wait_until(lambda: python.send("temp 21.5 celsius") == 1)
    assert probe.stamped("sensor sent '21.5' 'celsius'")
    # One bound later, then removed.
    probe.command(".bind ^alarm(.*)")
    assert probe.stdout.wait_for(r"^bound 1: \^alarm\(\.\*\)$")
    assert wait_until(lambda: python.send("alarm \x01 tab\there") == 1)
    assert probe.stamped(r"sensor sent ' \\x01 tab\\x09here'")
    probe.command(".bound")
    probe.stdout.wait_for(r"^1 \^alarm\(\.\*\)$")
    probe.command(".unbind 1")
    probe.stdout.wait_for(r"^unbound 1: ")
    assert wait_until(lambda: python.send("alarm again") == 0, 5)
    probe.command(".unbind 1")
    probe.stderr.wait_for(r"^busprobe: no binding 1 \(\.bound lists them\)$")
    probe.command(".bind ^again (.*)")
    probe.stdout.wait_for(r"^bound 2: ")
    probe.command(".unbind ^again (.*)")  # by its expression
    probe.stdout.wait_for(r"^unbound 2: \^again \(\.\*\)$")
    probe.command(".bind (unclosed")
    probe.stderr.wait_for(r"^busprobe: Invalid_argument: Ivy\.bind: ")
    probe.command(".nope")
    probe.stderr.wait_for(r"^busprobe: unknown command '\.nope' \(\.help lists the commands\)$")
    assert probe.process.poll() is None
    # Expressions alone: nothing decoded with the dictionary.
    python.send("sensor EVENT 1 READY")
    assert wait_until(lambda: python.send("temp 1 2") == 1)
    probe.stamped("sensor sent '1' '2'")
    assert not [line for line in probe.stdout.snapshot() if "EVENT" in line]


def test_raw_lines_and_messages_of_the_dictionary_reach_the_peers(probes, peers, bus):
    python = peers("listener", bus)
    python.bind("^(hello .*)$")
    python.bind(r"^planner (TOFF .*)$")
    probe = probes(["-b", bus, "-s", "planner", "-c", "PLAN"])
    python.wait_for_peer("busprobe")
    probe.stamped(r"listener connected from .*")
    probe.command("hello world, as it is  ")
    probe.stdout.wait_for("^sent to 1 agent$")
    probe.command(".send PLAN TOFF ac_id=7")
    probe.stdout.wait_for(r"^sent planner TOFF 7 \(to 1 agent\)$")
    probe.command(".send PLAN SCAN x1=abc")
    probe.stderr.wait_for(r'^busprobe: SCAN x1: int_of_string "abc"$')
    probe.command(".send PLAN TAKEOFF")
    probe.stderr.wait_for(r'Unknown_msg_name\("TAKEOFF", "PLAN"\)')
    assert python.wait_messages(2) == [("busprobe", "hello world, as it is  "), ("busprobe", "TOFF 7")]
    # What the peer sends of the class is decoded.
    python.send("listener EVENT 7 FLYING")
    assert probe.stamped("listener EVENT ac_id=7 event=FLYING")


def test_ping_answers_with_the_round_trip(probes, peers, bus):
    probe = probes(["-b", bus])
    peers("pyagent", bus)
    probes(["-b", bus, "-n", "ouragent", "--no-input"])
    probe.stamped("pyagent connected from .*")
    probe.stamped("ouragent connected from .*")
    for name in ("ouragent", "pyagent"):
        probe.command(f".ping {name}")
        (answer,) = probe.stamped(rf"{name} answered the ping in \d+\.\d\d\d ms")
        assert float(answer.split()[-2]) < 5000
    probe.command(".ping nobody")
    probe.stderr.wait_for("^busprobe: no agent 'nobody' on the bus$")


def test_die_ends_our_agent_and_a_python_peer_leaves(probes, peers, bus):
    probe = probes(["-b", bus])
    ours = probes(["-b", bus, "-n", "ouragent", "--no-input"])
    python = peers("pyagent", bus)
    probe.stamped("ouragent connected from .*")
    probe.stamped("pyagent connected from .*")
    probe.command(".die ouragent")
    probe.stdout.wait_for("^asked ouragent to quit$")
    assert ours.wait() == 0
    assert ours.stamped("busprobe asked busprobe to quit")
    probe.stamped("ouragent disconnected from .*")
    probe.command(".die pyagent")
    probe.stdout.wait_for("^asked pyagent to quit$")
    probe.stamped("pyagent disconnected from .*")
    # And busprobe itself obeys a Die.
    python = peers("killer", bus)
    python.wait_for_peer("busprobe")
    client = wait_until(lambda: python.server.get_client_with_name("busprobe"))
    assert client, "busprobe not seen by the python peer"
    client[0].send_die_message()
    assert probe.wait() == 0
    assert probe.stamped("killer asked busprobe to quit")


def test_direct_messages_both_ways(probes, peers, bus):
    probe = probes(["-b", bus])
    python = peers("pyagent", bus)
    got = []
    python.server.bind_direct_msg(lambda client, num_id, msg: got.append((client.agent_name, num_id, msg)))
    probe.stamped("pyagent connected from .*")
    probe.command(".direct pyagent 42 go to block 3")
    probe.stdout.wait_for("^sent direct message 42 to pyagent$")
    assert wait_until(lambda: got) and got[0][0] == "busprobe" and int(got[0][1]) == 42 and got[0][2] == "go to block 3"
    probe.command(".direct pyagent x y")
    probe.stderr.wait_for("^busprobe: ID must be a whole number, not 'x'$")


def test_bindings_lists_each_agents_expressions_and_later_changes_are_told(probes, peers, bus):
    python = peers("pyagent", bus)
    python.bind(r"^first (\S+)")
    python.bind("tab\there")
    twin = peers("pyagent", bus)  # a second agent of that name
    ours = probes(["-b", bus, "-n", "ouragent", r"^ours (.*)"])
    probe = probes(["-b", bus])
    probe.stamped(r"pyagent connected from .*", count=2)
    probe.stamped(r"ouragent connected from .*")
    probe.command(".bindings pyagent")
    probe.command(".bindings ouragent")
    probe.stdout.wait_for(r"^ouragent 127\.0\.0\.1:\d+ has 1 expression:$")
    out = probe.stdout.snapshot()
    heads = [i for i, line in enumerate(out) if re.fullmatch(r"pyagent 127\.0\.0\.1:\d+ has .*", line)]
    assert sorted(out[i].split(" has ")[1] for i in heads) == ["2 expressions:", "no expression"]
    listed = next(i for i in heads if out[i].endswith("2 expressions:"))
    # In the order bound, escaped as everything from the bus.
    assert out[listed + 1:listed + 3] == [r"  '^first (\\S+)'", r"  'tab\x09here'"]
    ours_at = out.index(next(line for line in out if line.startswith("ouragent ")))
    assert out[ours_at + 1] == "  '^ours (.*)'"
    probe.command(".bindings nobody")
    probe.stderr.wait_for("^busprobe: no agent 'nobody' on the bus$")

    # Later changes, of an ivy-python peer and of our own agent, as they happen.
    later = twin.bind("^later$")
    probe.stamped(rf"pyagent added expression {later} '\^later\$'")
    twin.server.unbind_msg(later)
    probe.stamped(rf"pyagent removed expression {later} '\^later\$'")
    ours.command(".bind ^more\x01")
    probe.stamped(r"ouragent added expression 1 '\^more\\x01'")
    ours.command(".unbind 0")
    probe.stamped(r"ouragent removed expression 0 '\^ours \(\.\*\)'")
    probe.command(".bindings ouragent")
    probe.stdout.wait_for(r"^  '\^more\\x01'$")
    # Agents that arrive with their expressions are no change.
    assert not [line for line in probe.stdout.snapshot() if "first" in line and "added" in line]


def test_the_end_of_a_script_keeps_busprobe_listening(peers, bus, tmp_path):
    script = tmp_path / "script"
    script.write_text(".bind ^(ping .*)\n.who\n")
    with open(script, "rb") as stdin:
        p = subprocess.Popen([str(program("busprobe")), "-b", bus, "-d", "3"], stdin=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env={**os.environ, **ENV})
        out = Lines(p.stdout)
        python = peers("pyagent", bus)
        assert wait_until(lambda: python.send("ping after the script") == 1)
        out.wait_for(rf"^{STAMP} pyagent sent 'ping after the script'$")
        assert p.wait(10) == 0


def test_the_bus_comes_from_ivybus_when_no_b_is_given(probes, peers, bus):
    probe = probes([], {"IVYBUS": bus})
    peers("pyagent", bus)
    probe.stamped("pyagent connected from .*")
    probe.stderr.wait_for(f"^busprobe: listening on {re.escape(bus)}$")


def test_record_then_replay_gives_the_same_lines_in_order_with_their_timing(probes, peers, bus, tmp_path):
    recording = tmp_path / "session.rec"
    recorder = probes(["-b", bus, "--no-input", "--record", recording])
    # No ready message: the recording holds only the lines of the script.
    first = peers("pyacsim", bus, ready="")
    second = peers("pyenv", bus, ready="")
    first.wait_for_peer("busprobe")
    second.wait_for_peer("busprobe")
    script = [(0.0, first, "1 FLIGHT_PARAM 1 43.46 1.27 60.00 20.0 15.00"), (0.3, second, "env_task EVENT 1 READY"),
              (0.5, first, "tab\there \\ back"), (1.1, first, "1 NAV_STATUS 1 3 0 0 0 0"),
              (1.6, second, "env_task EVENT 1 FLYING"), (2.0, first, "last line")]
    began = time.monotonic()
    for at, peer, line in script:
        time.sleep(max(0.0, began + at - time.monotonic()))
        assert peer.send(line) == 1
    assert wait_until(lambda: recording.read_text().endswith("\tlast line\n"), 10)  # each line flushed at once
    recorder.process.send_signal(signal.SIGINT)
    assert recorder.wait() == 0
    rows = [line.split("\t") for line in recording.read_text().splitlines()]
    assert [(r[1], r[2]) for r in rows] == [(p.server.agent_name, line.replace("\\", "\\\\").replace("\t", "\\x09"))
                                           for _, p, line in script]
    times = [float(r[0]) for r in rows]
    for (at, _, _), t in zip(script, times):
        assert abs((t - times[0]) - at) < 0.1, (times, script)

    for speed in (1.0, 2.0):
        listener = peers("listener", bus)
        listener.bind("^(.*)$")
        arrivals = []
        listener.server.bind_msg(lambda client, line: arrivals.append((time.monotonic(), client.agent_name, line)),
                                 "^(.*)$")
        replay = probes(["-b", bus, "--replay", recording, "--speed", speed])
        assert replay.wait(20) == 0, replay.stderr.snapshot()
        assert wait_until(lambda: len(arrivals) >= len(script), 5)
        assert [(name, line) for _, name, line in arrivals] == [(p.server.agent_name, line) for _, p, line in script]
        for (at, _, _), (t, _, _) in zip(script, arrivals):
            replayed = t - arrivals[0][0]
            assert abs(replayed - at / speed) <= 0.1 * at / speed + 0.03, (speed, at, replayed)
        assert replay.stderr.snapshot()[-1].startswith(f"busprobe: replayed {len(script)} lines in ")
        listener.stop()


def test_replay_refuses_a_broken_recording_naming_the_line(probes, tmp_path):
    recording = tmp_path / "broken.rec"
    recording.write_text("0.000000\ta\tfine\n0.5\tno line field\n")
    p = probes(["-b", "127.255.255.255:9", "--replay", recording])
    assert p.wait() == 2
    assert p.stderr.snapshot() == [f"busprobe: Invalid_argument: {recording}:2: want SECONDS<tab>SENDER<tab>LINE"]


def test_on_a_terminal_lines_are_edited_and_the_bus_prints_above_them(peers, bus):
    import pty
    leader, follower = pty.openpty()
    p = subprocess.Popen([str(program("busprobe")), "-b", bus], stdin=follower, stdout=follower, stderr=follower,
                         env={**os.environ, **ENV, "TERM": "dumb"}, close_fds=True)
    os.close(follower)
    seen = bytearray()

    def read_until(text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while text.encode() not in seen and time.monotonic() < deadline:
            import select
            if select.select([leader], [], [], 0.1)[0]:
                try:
                    seen.extend(os.read(leader, 4096))
                except OSError:
                    break
        return text.encode() in seen

    try:
        assert read_until("busprobe> "), seen
        python = peers("pyagent", bus)
        assert read_until("pyagent connected from"), seen
        # A line typed in pieces, edited (a character rubbed out), then sent.
        # A binding python makes before it has busprobe's whole first
        # exchange may never be sent: wait until python knows busprobe.
        python.wait_for_peer("busprobe")
        python.bind("^(typed .*)$")
        assert read_until("pyagent added expression"), seen
        os.write(leader, b".whox")
        time.sleep(0.2)
        os.write(leader, b"\x7f\r")
        assert read_until("pyagent 127.0.0.1:"), seen
        os.write(leader, b"typed on a terminal\r")
        assert read_until("sent to 1 agent"), seen
        assert python.wait_messages(1) == [("busprobe", "typed on a terminal")]
        os.write(leader, b"\x04")  # Ctrl-D ends the session
        assert p.wait(10) == 0
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(leader)


def test_bad_arguments_end_busprobe_with_status_2(probes, tmp_path):
    rows = ((["--record", tmp_path / "no/such/folder/x.rec"],
             f"busprobe: Failure: cannot write {tmp_path}/no/such/folder/x.rec: No such file or directory"),
            (["(unclosed"], "busprobe: Invalid_argument: Ivy.bind: "),
            (["--replay", tmp_path / "absent.rec"],
             f"busprobe: Failure: cannot read {tmp_path}/absent.rec: No such file or directory"),
            (["--replay", tmp_path / "absent.rec", "extra"], "busprobe: --replay takes no REGEX"),
            (["--speed", "0", "--replay", "x"], "busprobe: Invalid_argument: --speed wants a positive number, not '0'"),
            (["-c", "NOPE"], "busprobe: "),
            (["send", "PLAN"], "busprobe: send needs CLASS and NAME"))
    for args, text in rows:
        p = probes(["-b", "127.255.255.255:9", *args])
        assert p.wait() == 2, (args, p.stderr.snapshot())
        assert p.stderr.snapshot()[0].startswith(text), (args, p.stderr.snapshot())


def test_all_lines_and_the_recording_together(probes, peers, bus, tmp_path):
    recording = tmp_path / "all.rec"
    probe = probes(["-b", bus, "-a", "-c", "PLAN", "--record", recording])
    python = peers("pyagent", bus, ready="")
    python.bind("^(from .*)$")
    python.wait_for_peer("busprobe")
    assert wait_until(lambda: python.send("pyagent EVENT 1 READY") == 1)
    python.send("no message at all")
    assert probe.stamped("pyagent EVENT ac_id=1 event=READY")
    assert probe.stamped(r"pyagent sent no message at all  \[not a message of the classes\]")
    probe.command("from the probe")
    probe.stdout.wait_for("^sent to 1 agent$")
    assert wait_until(lambda: recording.read_text().count("\n") == 3)
    assert [line.split("\t", 1)[1] for line in recording.read_text().splitlines()] == [
        "pyagent\tpyagent EVENT 1 READY", "pyagent\tno message at all", "busprobe\tfrom the probe"]
