"""What a peer can make one of our agents hold: announces pointing at ports
that accept and stay silent cost a bounded number of descriptors, closed
once their handshake is overdue, and a real peer joining meanwhile meets
the agent at once."""
import os
import socket
import time

from conftest import wait_until
from ivy_reference import Reference, reference_available
from ivy_support import Probe

SILENT_PORTS = 600
# Connections we make that may be in their handshake at once (ivy/Peers.h),
# beside the agent's own descriptors.
DIAL_LIMIT = 256
SPARE = 32


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_announces_of_silent_ports_cost_bounded_descriptors_and_no_real_peer(bus):
    ours = Probe("OURS", bus)
    listeners = []
    try:
        baseline = descriptors(ours.process.pid)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        for n in range(SILENT_PORTS):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)  # connections complete in the kernel; nothing is ever said
            listeners.append(s)
            port = s.getsockname()[1]
            udp.sendto(f"3 {port} 99:{n}:{port} SILENT{n}\n".encode(), ("127.255.255.255", int(bus.rsplit(":", 1)[1])))
        udp.close()
        time.sleep(1.0)
        held = descriptors(ours.process.pid)
        assert held <= baseline + DIAL_LIMIT + SPARE, held
        # A real peer joining now is met at once.
        if reference_available():
            late = Reference("LATE", bus)
            try:
                late.wait_arrival("OURS", timeout=2.0)
                assert late.ping("OURS")
            finally:
                late.stop()
        else:
            late = Probe("LATE", bus)
            try:
                ours.wait_connected("LATE", timeout=2.0)
            finally:
                late.stop()
        # Past the handshake bound, what the silent ports took is given back.
        assert wait_until(lambda: descriptors(ours.process.pid) <= baseline + 2, 10.0), \
            descriptors(ours.process.pid)
        assert ours.process.poll() is None
        assert any("did not complete their handshake within 5 s" in line for line in ours.err.snapshot())
    finally:
        for s in listeners:
            s.close()
        ours.stop()


def test_expressions_are_weighed_one_error_and_one_line_past_the_bytes_a_peer_may_hold(start, peers, bus):
    from conftest import peak_memory
    from ivy_support import RawPeer, start_environment_with_port
    env, planner, port = start_environment_with_port(start, peers, bus)
    # 100 expressions of 16 KiB: fifteen fit in what a peer may hold.
    heavy = RawPeer(port, "heavy\x1b[2J", ["^" + "a" * (16 << 10) + f"{i}" for i in range(100)])
    try:
        env.stderr.wait_for(r"^Ivy: heavy\\x1b\[2J at 127\.0\.0\.1:\d+ registered more than 262144 bytes of "
                            r"expressions: its AddRegexp past them are refused$", 30)
        # The planner is served meanwhile.
        assert wait_until(lambda: planner.send("probe FLIGHT_PARAM 1 43.0 1.0 100.0 0.0 0.0") >= 1)
        assert heavy.drain(1.0)
        errors = [f for f in heavy.frames() if f.startswith(b"3 ")]
        assert errors == [b"3 15\x02expressions too large: 262144 bytes at most in all, this one is refused"]
        assert peak_memory(env.process.pid) < 64 << 20, peak_memory(env.process.pid)
    finally:
        heavy.close()
    assert len([x for x in env.stderr.snapshot() if "registered more than" in x]) == 1
