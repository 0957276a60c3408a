"""A ground segment spread over the hosts of a netlab.Lab: the real
programs, a link probe on every host, and readers of what they wrote."""
import re
import shutil
import signal
import time
from dataclasses import dataclass, field

from conftest import DATA, program

# Probes send one numbered message every PROBE_PERIOD_MS until told to stop
# (at most PROBE_COUNT), then wait PROBE_LINGER_S for the last to arrive.
PROBE_PERIOD_MS = 100
PROBE_COUNT = 100_000
PROBE_LINGER_S = 3

MISSION_OVER = re.compile(r"\[executive\] mission over: (\d+) of (\d+) goals served")


def home_copy(tmp_path, mission=None):
    """The example installation's home in tmp_path, with `mission` (a path)
    added to its missions."""
    home = tmp_path / "home"
    shutil.copytree(DATA / "home", home)
    if mission is not None:
        shutil.copy(mission, home / "conf" / "missions" / mission.name)
    return home


def env_of(home):
    return {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}


class Ground:
    """Starts the programs of one mission on the lab's hosts."""

    def __init__(self, lab, home, mission, scale):
        self.lab, self.env, self.mission, self.scale = lab, env_of(home), mission, str(scale)
        self.probes = {}
        self.acsims = {}

    def start_probes(self, hosts=None, suffix=""):
        """A link probe on every host, all started at once, named
        probe-<host><suffix> (a probe started again takes a suffix, so that
        its numbers are not taken for its predecessor's)."""
        for host in hosts or self.lab.hosts:
            name = f"probe-{host}{suffix}"
            self.probes[host] = self.lab.start(host, [program("link_probe"), name, self.lab.bus,
                                                      PROBE_COUNT, PROBE_PERIOD_MS, PROBE_LINGER_S], name=name)
        return self.probes

    def environment(self, host, name=None):
        self.env_process = self.lab.start(host, [program("environment"), "-b", self.lab.bus, "-m", self.mission],
                                          self.env, name=name)
        return self.env_process

    def mapper(self, host, out):
        self.mapper_process = self.lab.start(host, [program("mapper"), "-b", self.lab.bus, "-m", self.mission,
                                                    "-o", out], self.env)
        return self.mapper_process

    def decision(self, host, timeout=60.0, name=None):
        """decision on its own Xvfb; returns once it plans. A program
        started again takes another name, so that its log is its own."""
        _, display = self.lab.display(host)
        self.decision_process = self.lab.start(host, [program("decision"), "-b", self.lab.bus, "-m", self.mission],
                                               {**self.env, "DISPLAY": display}, name=name)
        ok = self.decision_process.wait_for(lambda lines: any("[deliberative] starts planning" in s for s in lines),
                                            timeout)
        assert ok, "decision did not start:\n" + "\n".join(self.decision_process.lines()[-20:])
        return self.decision_process

    def acsim(self, host, ac_ids, name=None):
        args = [program("acsim"), "-b", self.lab.bus, "-m", self.mission, "-t", self.scale]
        for a in ac_ids:
            args += ["-a", a]
        p = self.lab.start(host, args, self.env, name=name or f"acsim-{host}")
        for a in ac_ids:
            self.acsims[a] = p
        return p

    def mission_over(self, timeout):
        """(served, goals) once decision's executive says the mission is
        over, or None at the time limit."""
        def over(lines):
            found = [MISSION_OVER.search(s) for s in lines]
            found = [m for m in found if m]
            return (int(found[-1].group(1)), int(found[-1].group(2))) if found else None
        return self.decision_process.wait_for(over, timeout)

    def landed(self, ac_id):
        """The aircraft went to its land block and then on (to the ground)."""
        lines = self.acsims[ac_id].lines()
        land = [i for i, s in enumerate(lines) if re.match(rf"^acsim: {re.escape(ac_id)} jumps to block \d+ \(land\)$", s)]
        return bool(land) and any(s.startswith(f"acsim: {ac_id} goes to block ") for s in lines[land[0]:])

    def wait_landed(self, ac_ids, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(self.landed(a) for a in ac_ids):
                return True
            time.sleep(0.2)
        return all(self.landed(a) for a in ac_ids)

    def write_map(self):
        self.mapper_process.signal(signal.SIGTERM)
        return self.mapper_process.popen.wait(20)

    def stop_probes(self):
        """Ends the probes' sending; returns {host: Probe_log} once each has
        printed its summary."""
        for p in self.probes.values():
            p.signal(signal.SIGUSR1)
        for p in self.probes.values():
            p.popen.wait(PROBE_LINGER_S + 20)
        return {h: read_probe(p.lines(), p.name) for h, p in self.probes.items()}


@dataclass
class Probe_log:
    name: str = ""
    started: float = 0.0
    ending: float = float("inf")  # when it was told to stop sending
    sent: int = 0
    # (time, "connected"/"disconnected", peer name, peer address), in order
    events: list = field(default_factory=list)
    # sender -> (received, first, last, duplicates, gaps)
    got: dict = field(default_factory=dict)

    def met(self, name):
        """Time the peer named `name` was first met, or None."""
        return next((t for t, what, n, _ in self.events if what == "connected" and n == name), None)

    def count(self, name, what):
        """Arrivals or departures of that peer before the probe stopped sending."""
        return sum(1 for t, w, n, _ in self.events if w == what and n == name and t < self.ending)


def read_probe(lines, name):
    log = Probe_log(name)
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "started":
            log.started = float(words[1])
        elif words[0] in ("connected", "disconnected"):
            log.events.append((float(words[1]), words[0], words[2], words[3] if len(words) > 3 else ""))
        elif words[0] == "ending":
            log.ending = float(words[1])
        elif words[0] == "got":
            log.got[words[1]] = tuple(int(w) for w in words[2:7])
        elif words[0] == "done":
            log.sent = int(words[2])
    return log


@dataclass
class Link:
    sender: str
    receiver: str
    sent: int  # numbers the sender sent from the first the receiver got
    received: int
    duplicates: int
    gaps: int
    stayed_up: bool  # one arrival, no departure, on both sides


def links(logs):
    """Every directed link between two probes, from their summaries."""
    out = []
    for s_host, s in logs.items():
        for r_host, r in logs.items():
            if s_host == r_host:
                continue
            s_name, r_name = s.name, r.name
            received, first, last, dups, gaps = r.got.get(s_name, (0, 0, 0, 0, 0))
            up = (r.count(s_name, "connected") == 1 and r.count(s_name, "disconnected") == 0 and
                  s.count(r_name, "connected") == 1 and s.count(r_name, "disconnected") == 0)
            out.append(Link(s_host, r_host, s.sent - first + 1 if received else 0, received, dups, gaps, up))
    return out


def link_table(found):
    rows = [f"{'link':>24} {'sent':>6} {'received':>8} {'lost':>5} {'dups':>5} up"]
    for k in found:
        rows.append(f"{k.sender + ' -> ' + k.receiver:>24} {k.sent:>6} {k.received:>8} {k.sent - k.received:>5} "
                    f"{k.duplicates:>5} {'yes' if k.stayed_up else 'no'}")
    return "\n".join(rows)


def meet_times(logs):
    """Per probe, seconds from its start until it had met every other
    probe (None if it never did)."""
    out = {}
    for host, log in logs.items():
        times = [log.met(other.name) for other in logs.values() if other is not log]
        out[host] = None if None in times else max(times) - log.started
    return out


def met_by_all(logs, name, address, since):
    """Seconds from `since` until every probe had met the agent `name` of
    that address (None if one never did)."""
    times = [next((t for t, what, n, at in log.events if what == "connected" and n == name and at == address), None)
             for log in logs.values()]
    return None if None in times else max(times) - since
