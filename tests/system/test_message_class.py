"""The message-class object on the real bus, against ivy-python agents.

msgclass_probe (tests/message) holds one message class of a small fixture
dictionary on our Ivy agent: it binds what its arguments say, sends and
requests what its standard input says, and prints what its handlers get.
"""
import os
import subprocess

import pytest

from conftest import BUILD, TOP, Lines, Program, wait_until

PROBE = BUILD / "tests" / "message" / "msgclass_probe"
FIXTURE_SRC = TOP / "tests" / "message" / "fixtures" / "msgclass"


class Probe(Program):
    """A Program whose standard input the test writes commands to."""

    def __init__(self, args, env):
        full_env = dict(os.environ)
        full_env.update(env)
        self.process = subprocess.Popen(
            [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.PIPE, env=full_env)
        self.stdout = Lines(self.process.stdout)
        self.stderr = Lines(self.process.stderr)

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def got(self):
        return [line for line in self.stdout.snapshot() if line.startswith("got ")]


@pytest.fixture
def probe(bus):
    """probe(name, *bindings) -> Probe, started on `bus` and ready; each is
    ended by closing its input."""
    if not PROBE.is_file():
        pytest.fail(f"{PROBE} is not built")
    started = []

    def _probe(name, *bindings):
        p = Probe([PROBE, bus, name, "test", *bindings], {"SKORVANE_SRC": str(FIXTURE_SRC)})
        started.append(p)
        p.stdout.wait_for(r"^ready$")
        return p

    yield _probe
    for p in started:
        try:
            p.process.stdin.close()
            p.wait(5)
        except Exception:
            p.stop()


def met(program, peer, name):
    """Both sides know each other, with their bindings: the peer pings the
    program, and the answer comes after everything the program sent before
    it (its bindings) and after it has read what the peer sent before the
    ping (the peer's bindings made since it started)."""
    peer.wait_for_peer(name)
    program.stdout.wait_for(rf"^peer {peer.server.agent_name}$")
    pongs = []
    peer.server.bind_pong(lambda client, delta: pongs.append(client.agent_name))
    [client] = peer.server.get_client_with_name(name)
    client.send_ping()
    assert wait_until(lambda: pongs == [name]), pongs


def test_message_send_reaches_python_with_defaults(probe, peers, bus):
    p = probe("env_task")
    planner = peers("planner", bus)
    planner.bind(r"^(\S+) (NAV_STATUS.*|PING.*)$")
    met(p, planner, "env_task")
    p.command("send env_task NAV_STATUS ac_id=3")
    p.command("send env_task NAV_STATUS dist_to_wp=12.25 block_time=-9 ac_id=7")
    p.command("send env_task PING")
    got = planner.wait_messages(3)
    assert [m[1:] for m in got] == [
        ("env_task", "NAV_STATUS 3 42 42 4.2"),
        ("env_task", "NAV_STATUS 7 42 -9 12.2"),
        ("env_task", "PING"),
    ]
    assert all(m[0] == "env_task" for m in got)


def test_message_bind_reads_python_lines(probe, peers, bus):
    p = probe("env_task", "bind:-:NAV_STATUS", "bind:planner:NAV", "bind:-:PING")
    gcs = peers("gcs", bus)
    met(p, gcs, "env_task")
    for line in ("gcs NAV_STATUS 3 1 17 5.5",
                 "someone NAV 1",          # not the bound sender
                 "planner NAV 2",
                 "gcs NAV_STATUSX 1",      # another word
                 "gcs PING",
                 "gcs NAV_STATUS 3 1 17 5.5 9"):
        gcs.send(line)
    lines = p.stdout.wait_for(r"^got ", count=4)
    assert lines == [
        "got gcs NAV_STATUS: ac_id=String:3 cur_block=Int:1 block_time=Int32:17 dist_to_wp=Float:5.5",
        "got planner NAV: ac_id=String:2",
        "got gcs PING:",
        "got gcs NAV_STATUS:",
    ]
    errors = p.stderr.wait_for(r"incorrect number")
    assert errors == ["Vexo.values_of_string: incorrect number of fields in 'NAV_STATUS 3 1 17 5.5 9'"]
    # Lines arrive in order: once a last one is in, nothing else came.
    gcs.send("gcs PING")
    assert len(p.stdout.wait_for(r"^got ", count=5)) == 5
    assert p.got()[4:] == ["got gcs PING:"]


def test_message_req_to_python_takes_the_first_answer(probe, peers, bus):
    p = probe("vyx")
    gcs = peers("gcs", bus)

    def answer_twice(client, request_id, text):
        wp = text.split()[2]
        gcs.send(f"{request_id} gcs WP 3 {wp} 10.5")
        gcs.send(f"{request_id} gcs WP 4 {wp} 11.5")

    gcs.server.bind_msg(answer_twice, r"^vyx (\S+) (WP_REQ .*)$")
    met(p, gcs, "vyx")
    p.command("req vyx WP ac_id=3 wp=7")
    p.command("req vyx WP wp=8")
    lines = p.stdout.wait_for(r"^got ", count=2)
    assert lines == [
        "got gcs WP: ac_id=String:3 wp=Int:7 alt=Float:10.5",
        "got gcs WP: ac_id=String:3 wp=Int:8 alt=Float:10.5",
    ]
    # The answers come in order: once the first answer to a third request
    # is in, any second answer to the first two would have been too.
    p.command("req vyx WP wp=9")
    p.stdout.wait_for(r"^got .* wp=Int:9 ")
    assert p.got() == lines + ["got gcs WP: ac_id=String:3 wp=Int:9 alt=Float:10.5"]


def test_message_answerer_answers_python(probe, peers, bus):
    p = probe("env_task", "answer:env_task:WP")
    vyx = peers("vyx", bus)
    vyx.bind(r"^(\S+_\S+ .*)$")
    met(p, vyx, "env_task")
    vyx.send("vyx 41_1 WP_REQ 3 7")
    vyx.send("vyx 41_2 WP_REQ 3 0")
    vyx.send("vyx 41_3 WP_REQ 3")
    vyx.send("vyx 41_4 WP_REQ 5 9")
    got = vyx.wait_messages(2)
    assert [m[1] for m in got] == ["41_1 env_task WP 3 7 4.20", "41_4 env_task WP 5 9 4.20"]
    errors = p.stderr.wait_for(r"^Vexo\.answerer", count=2)
    assert errors == [
        "Vexo.answerer env_task:WP: no waypoint 0",
        "Vexo.answerer env_task:WP: Vexo.values_of_string: incorrect number of fields in 'WP_REQ 3'",
    ]


def test_two_probes_request_and_send_between_processes(probe, peers, bus):
    answerer = probe("env_task", "answer:env_task:WP", "bind:vyx:NAV")
    asker = probe("vyx")
    asker.stdout.wait_for(r"^peer env_task$")
    answerer.stdout.wait_for(r"^peer vyx$")
    # Once connected, each knows the other's bindings: a first line arrives.
    asker.command("send vyx NAV ac_id=0")
    assert answerer.stdout.wait_for(r"^got ") == ["got vyx NAV: ac_id=String:0"]
    asker.command("req vyx WP ac_id=2 wp=5")
    asker.command("send vyx NAV ac_id=9")
    assert asker.stdout.wait_for(r"^got ") == ["got env_task WP: ac_id=String:2 wp=Int:5 alt=Float:4.2"]
    assert answerer.stdout.wait_for(r"^got ", count=2)[1:] == ["got vyx NAV: ac_id=String:9"]
