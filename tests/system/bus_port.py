"""Private bus ports on this host, for the system suites (conftest.py's
private_bus) and for scripts/demo, which runs it as a program: plain
python3, no package beyond the standard library, so that it runs where
scripts/setup installed only the programs' packages.

    python3 tests/system/bus_port.py    prints a free bus, 127.255.255.255:PORT

A bus port is never the default 2010, which other programs of the host use.
The C++ tests' twin is tests/support/PrivatePort.h.
"""

import contextlib
import socket

DEFAULT_BUS_PORT = 2010


def free_port():
    """A UDP port that no agent on this host uses now; its TCP twin is free too."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.bind(("", 0))
            port = udp.getsockname()[1]
        if port == DEFAULT_BUS_PORT:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            try:
                tcp.bind(("", port))
            except OSError:
                continue
        return port


def bus_of(port):
    return f"127.255.255.255:{port}"


@contextlib.contextmanager
def private_bus():
    """A bus on a free port, held by a socket of the test (shared the way
    agents share it: SO_REUSEPORT) so that no other test of the host is
    given the port while this one runs."""
    while True:
        port = free_port()
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        try:
            holder.bind(("", port))
        except OSError:
            holder.close()
            continue
        break
    try:
        yield bus_of(port)
    finally:
        holder.close()


if __name__ == "__main__":
    print(bus_of(free_port()))
