"""An ivy-python agent for the network suites: run on a test host as

    python python_peer.py NAME BUS DIRECT_TO

it prints one line per event it sees, with the time (seconds since 1970):
"<t> arrived NAME", "<t> left NAME", "<t> pong NAME". On SIGUSR1 it prints
"<t> clients A,B,..." (every client it holds, one name per connection),
pings every client, and sends the direct message 8 "from python" to the
clients named DIRECT_TO. SIGTERM ends it."""
import signal
import sys
import threading
import time

from ivy.ivy import IvyApplicationConnected, IvyApplicationDisconnected, IvyServer


SAYING = threading.Lock()  # ivy-python calls back on threads of its own


def say(text):
    with SAYING:
        sys.stdout.write(f"{time.time():.3f} {text}\n")
        sys.stdout.flush()


def main():
    name, bus, direct_to = sys.argv[1:4]
    asked = threading.Event()
    ending = threading.Event()

    def on_application(client, event):
        if event == IvyApplicationConnected:
            say(f"arrived {client.agent_name}")
        elif event == IvyApplicationDisconnected:
            say(f"left {client.agent_name}")

    def on_die(client, *args):
        say(f"told to die by {client.agent_name}")
        ending.set()
        return True

    server = IvyServer(name, f"{name} READY", on_application, on_die, usesDaemons=True)
    server.bind_pong(lambda client, delta: say(f"pong {client.agent_name}"))
    server.start(bus)
    signal.signal(signal.SIGUSR1, lambda *a: asked.set())
    signal.signal(signal.SIGTERM, lambda *a: ending.set())
    say("started")
    while not ending.is_set():
        if asked.wait(0.1):
            asked.clear()
            names = server.get_clients()
            say("clients " + ",".join(sorted(names)))
            for n in sorted(set(names)):
                for c in server.get_client_with_name(n):
                    c.send_ping()
                    if n == direct_to:
                        c.send_direct_message(8, "from python")
    server.stop()
    say("stopped")


if __name__ == "__main__":
    main()
