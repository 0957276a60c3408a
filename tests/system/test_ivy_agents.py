"""Two of our Ivy agents in two processes (ivy_probe) on a private bus."""
import os
import signal

import pytest

from conftest import wait_until
from ivy_support import Probe, private_bus


@pytest.fixture
def bus():
    with private_bus() as address:
        yield address


@pytest.fixture
def probes():
    made = []

    def _probe(name, bus, **options):
        p = Probe(name, bus, **options)
        made.append(p)
        return p

    yield _probe
    for p in made:
        p.stop()


def settle(a, b):
    """Both saw each other; a later second connection would show up as a
    second arrival or as a line delivered twice."""
    a.wait_connected(b.name)
    b.wait_connected(a.name)


@pytest.mark.parametrize("order", ["a_first", "b_first", "same_instant"])
def test_one_connection_per_pair_whatever_the_order(probes, bus, order):
    if order == "same_instant":
        # Both processes start before either is known to have announced itself.
        a = probes("A", bus, bind=["^FROM (.*)"], wait=False)
        b = probes("B", bus, bind=["^FROM (.*)"], wait=False)
        a.wait_started()
        b.wait_started()
    elif order == "a_first":
        a = probes("A", bus, bind=["^FROM (.*)"])
        b = probes("B", bus, bind=["^FROM (.*)"])
    else:
        b = probes("B", bus, bind=["^FROM (.*)"])
        a = probes("A", bus, bind=["^FROM (.*)"])
    settle(a, b)
    for i in range(50):
        assert a.send(f"FROM a {i}") == 1
        assert b.send(f"FROM b {i}") == 1
    b.wait_messages(50)
    a.wait_messages(50)
    assert a.send("FROM a last") == 1
    b.wait_messages(51)
    assert len(b.messages()) == 51
    assert len(a.messages()) == 50
    assert a.events("connected") == ["B"]
    assert b.events("connected") == ["A"]


def test_groups_arrive_exactly_bound_before_and_after_start(probes, bus):
    a = probes("A", bus)
    b = probes("B", bus, bind=["^([^ ]*) +(NAV_STATUS( .*|$))"])
    settle(a, b)
    late = b.bind("^(x)?(y)(z)?$")
    assert wait_until(lambda: a.send("y") == 1)
    assert a.send("12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0") == 1
    assert a.send("12 NAV_STATUS") == 1
    got = b.wait_messages(3)
    assert got == [
        (late, "A", ["", "y", ""]),
        (0, "A", ["12", "NAV_STATUS 3 5 120 7 0.5 0 0 0 0", " 3 5 120 7 0.5 0 0 0 0"]),
        (0, "A", ["12", "NAV_STATUS", ""]),
    ]


def test_unbind_reaches_the_peer(probes, bus):
    a = probes("A", bus)
    b = probes("B", bus, bind=["^PING (.*)"])
    settle(a, b)
    assert a.send("PING 1") == 1
    b.wait_messages(1)
    b.unbind(0)
    assert wait_until(lambda: a.send("PING 2") == 0)
    assert b.messages() == [(0, "A", ["1"])]


def test_ready_message_reaches_each_peer_once(probes, bus):
    a = probes("A", bus, ready="A IS READY")
    b = probes("B", bus, bind=["^(.*) IS READY$"])
    c = probes("C", bus, bind=["READY"])
    assert b.wait_messages(1) == [(0, "A", ["A"])]
    assert c.wait_messages(1) == [(0, "A", [])]
    settle(b, c)
    assert len(b.messages()) == 1 and len(c.messages()) == 1


def test_ping_direct_message_and_die(probes, bus):
    a = probes("A", bus)
    b = probes("B", bus)
    settle(a, b)
    assert a.do("ping B", "ping-sent ") == "ping-sent 1"
    a.out.wait_for(r"^pong B$")
    assert a.do("direct B 7 a direct text", "direct-sent ") == "direct-sent 1"
    b.out.wait_for(r"^direct A 7 a direct text$")
    assert a.do("die B", "die-sent ") == "die-sent 1"
    b.out.wait_for(r"^die A$")
    assert b.process.wait(10) == 0
    a.out.wait_for(r"^disconnected B$")
    assert a.do("ping B", "ping-sent ") == "ping-sent 0"


def test_what_was_sent_before_exit_arrives(probes, bus):
    a = probes("A", bus)
    b = probes("B", bus, bind=["^LINE (.*)$"])
    settle(a, b)
    assert a.do("burst 20000 LINE x", "sent ") == "sent 20000"
    a.process.stdin.write(b"exit\n")
    a.process.stdin.flush()
    assert a.process.wait(10) == 0
    assert len(b.wait_messages(20000)) == 20000
    b.out.wait_for(r"^disconnected A$")


def test_a_killed_peer_is_removed_once(probes, bus):
    a = probes("A", bus, bind=["^(.*)$"])
    b = probes("B", bus, bind=["^(.*)$"])
    c = probes("C", bus, bind=["^(.*)$"])
    for x, y in ((a, b), (a, c), (b, c)):
        settle(x, y)
    os.kill(b.process.pid, signal.SIGKILL)
    b.process.wait(10)
    a.out.wait_for(r"^disconnected B$")
    assert a.send("still here") == 1
    c.wait_messages(1)
    assert a.events("disconnected") == ["B"]
