"""Our Ivy agent (ivy_probe) and ivy-python, an independent implementation,
on a private bus: each sees the other's bindings, messages with their groups
flow both ways, ready messages arrive, unbinding stops deliveries."""
import threading
import time

import pytest

from conftest import wait_until
from ivy_support import Probe, private_bus


class PyAgent:
    """An ivy-python agent that records what it gets."""

    def __init__(self, name, bus, ready="PY READY", bind=()):
        from ivy.ivy import IvyApplicationConnected, IvyApplicationDisconnected, IvyServer

        self._lock = threading.Lock()
        self.messages = []
        self.arrived = []
        self.left = []
        self.direct = []
        self.died = []
        self.pongs = []

        def on_application(client, event):
            with self._lock:
                if event == IvyApplicationConnected:
                    self.arrived.append(client.agent_name)
                elif event == IvyApplicationDisconnected:
                    self.left.append(client.agent_name)

        def on_die(client, *args):
            with self._lock:
                self.died.append(client.agent_name)
            return True  # do not let the die request end the test process

        self.server = IvyServer(name, ready, on_application, on_die, usesDaemons=True)
        self.server.bind_direct_msg(lambda client, num_id, msg: self._add(self.direct, (client.agent_name, num_id, msg)))
        self.server.bind_pong(lambda client, delta: self._add(self.pongs, client.agent_name))
        # Bound before start: in the first exchange, in time for ready messages.
        for regex in bind:
            self.bind(regex)
        self.server.start(bus)

    def _add(self, where, what):
        with self._lock:
            where.append(what)

    def bind(self, regex):
        def on_msg(client, *groups):
            self._add(self.messages, (client.agent_name,) + tuple(groups))
        return self.server.bind_msg(on_msg, regex)

    def got(self):
        with self._lock:
            return list(self.messages)

    def clients(self, name):
        return self.server.get_client_with_name(name)

    def settled(self, name, timeout=10.0):
        """ivy-python does not keep two agents that connect to each other at
        the same instant from making two connections; ours closes one of
        them, so python's view settles to one client of that name."""
        return wait_until(lambda: name in self.arrived and len(self.clients(name)) == 1, timeout)

    def client(self, name):
        clients = self.server.get_client_with_name(name)
        assert clients, f"no client named {name}"
        return clients[0]

    def stop(self):
        try:
            self.server.stop()
        except Exception:
            pass


@pytest.fixture
def bus():
    with private_bus() as address:
        yield address


@pytest.fixture
def agents():
    made = []

    def _make(kind, name, bus, **options):
        agent = (Probe if kind == "ours" else PyAgent)(name, bus, **options)
        made.append(agent)
        return agent

    yield _make
    for agent in made:
        agent.stop()


@pytest.mark.parametrize("ours_first", [True, False], ids=["ours_first", "python_first"])
def test_bindings_messages_and_ready_messages_both_ways(agents, bus, ours_first):
    def start_ours():
        return agents("ours", "CPP", bus, ready="CPP READY", bind=["^(PY) (READY)$", "^PY SAYS (.*) (x)?(y)$"])

    def start_python():
        return agents("python", "PY", bus, bind=["^CPP READY$", "^CPP SAYS (.*) (x)?(y)$"])

    if ours_first:
        ours = start_ours()
        py = start_python()
    else:
        py = start_python()
        ours = start_ours()
    ours.wait_connected("PY")
    assert py.settled("CPP")

    def ours_got(binding):
        return [m for m in ours.messages() if m[0] == binding]

    # Ready messages, each way. Python's may come twice: when both start at
    # once, python sends it on each of the two connections before ours
    # closes one.
    assert wait_until(lambda: ("CPP",) in py.got())
    assert wait_until(lambda: ours_got(0))
    assert set(map(str, ours_got(0))) == {str((0, "PY", ["PY", "READY"]))}
    # Messages with groups, an unset one among them, each way.
    assert ours.send("CPP SAYS a b y") == 1
    assert wait_until(lambda: len(py.got()) == 2)
    assert py.got()[1] == ("CPP", "a b", "", "y")
    assert py.server.send_msg("PY SAYS hello x y") == 1
    assert wait_until(lambda: ours_got(1))
    assert ours_got(1) == [(1, "PY", ["hello x", "", "y"])]  # (.*) is greedy
    assert ours.events("connected") == ["PY"]
    assert len(py.got()) == 2


def test_our_binding_after_start_and_our_unbind_reach_python(agents, bus):
    ours = agents("ours", "CPP", bus)
    py = agents("python", "PY", bus)
    ours.wait_connected("PY")
    assert py.settled("CPP")
    binding = ours.bind("^NAV (.*)$")
    assert wait_until(lambda: py.server.send_msg("NAV 1") == 1)
    ours.wait_messages(1)
    ours.unbind(binding)
    assert wait_until(lambda: py.server.send_msg("NAV 2") == 0)
    assert ours.messages() == [(binding, "PY", ["1"])]


def test_python_binding_after_start_and_its_unbind_reach_us(agents, bus):
    py = agents("python", "PY", bus)
    ours = agents("ours", "CPP", bus)
    ours.wait_connected("PY")
    # A binding python makes before it has our whole first exchange may
    # never be sent to us: wait until python knows us.
    assert py.settled("CPP")
    binding = py.bind("^FIX (.*)$")
    assert wait_until(lambda: ours.send("FIX 1") == 1)
    assert wait_until(lambda: py.got() == [("CPP", "1")])
    py.server.unbind_msg(binding)
    assert wait_until(lambda: ours.send("FIX 2") == 0)
    assert py.got() == [("CPP", "1")]


def test_direct_messages_and_pings_both_ways(agents, bus):
    py = agents("python", "PY", bus)
    ours = agents("ours", "CPP", bus)
    ours.wait_connected("PY")
    assert py.settled("CPP")
    assert ours.do("direct PY 12 to python", "direct-sent ") == "direct-sent 1"
    assert wait_until(lambda: py.direct == [("CPP", 12, "to python")])
    py.server.send_direct_message("CPP", 34, "to you")
    ours.out.wait_for(r"^direct PY 34 to you$")
    assert ours.do("ping PY", "ping-sent ") == "ping-sent 1"
    ours.out.wait_for(r"^pong PY$")
    py.client("CPP").send_ping()
    assert wait_until(lambda: py.pongs == ["CPP"])


def test_die_from_python_ends_our_agent_and_bye_reaches_python(agents, bus):
    py = agents("python", "PY", bus)
    ours = agents("ours", "CPP", bus)
    other = agents("ours", "CPP2", bus)
    ours.wait_connected("PY")
    other.wait_connected("PY")
    assert py.settled("CPP") and py.settled("CPP2")
    py.client("CPP").send_die_message()
    ours.out.wait_for(r"^die PY$")
    assert ours.process.wait(10) == 0
    assert wait_until(lambda: not py.clients("CPP"))
    assert py.clients("CPP2")
    assert other.do("stop", "stopped") == "stopped"
    assert wait_until(lambda: not py.clients("CPP2"))
    assert "CPP2" in py.left


@pytest.mark.parametrize("ours_first", [True, False], ids=["ours_first", "python_first"])
def test_our_announces_again_do_not_make_python_see_us_twice(agents, bus, ours_first):
    # Our agent announces itself again 5 s after it starts. Python,
    # met on a connection ours made, does not know our agent id and connects
    # again: that connection stays unanswered, so python sees one arrival
    # and no departure, and every message arrives once, each way.
    if ours_first:
        ours = agents("ours", "CPP", bus, bind=["^PY SAYS (.*)$"])
        py = agents("python", "PY", bus, bind=["^CPP (.*)$"])
    else:
        py = agents("python", "PY", bus, bind=["^CPP (.*)$"])
        ours = agents("ours", "CPP", bus, bind=["^PY SAYS (.*)$"])
    ours.wait_connected("PY")
    assert py.settled("CPP")
    for n in range(14):
        assert ours.send(f"CPP {n}") == 1
        assert wait_until(lambda: py.server.send_msg(f"PY SAYS {n}") == 1)
        time.sleep(0.5)
    assert wait_until(lambda: len(py.got()) == 14 and len(ours.messages()) == 14)
    assert py.got() == [("CPP", str(n)) for n in range(14)]
    assert [m[2] for m in ours.messages()] == [[str(n)] for n in range(14)]
    assert (py.arrived, py.left) == (["CPP"], [])
    assert (ours.events("connected"), ours.events("disconnected")) == (["PY"], [])
    # Leaving, ours is a departure for python. When python met us on the
    # connection ours made, it sees the unanswered one end too, and reports
    # that departure twice.
    assert ours.do("stop", "stopped") == "stopped"
    assert wait_until(lambda: "CPP" in py.left)
    assert set(py.left) == {"CPP"}
