#!/usr/bin/env python3
"""Trials of our agent (ivy_probe) meeting a peer no one here wrote: the
reference C library's ivyprobe, or ivy-python. Each trial runs on a private
bus of its own, many at once.

    SKORVANE_BUILD=build/main .venv/bin/python bench/ivy/meeting_trials.py [--trials 100] [--batch 50]
        [--kinds reference,python] [--long 120]

Setups, taken in turn (when ours starts, when the peer starts, when the
watch ends, in seconds from the start of the batch): ours first, the peer
first, both at the same instant, the peer 7, 20 or 40 s after ours, and a
long run at the same instant. From the moment both sides see each other,
each sends a numbered line every half second; at the end of the watch the
peer is asked who is on the bus, pings ours, and sends it Die. Counted, per
kind of peer, over every trial:

    false departures   the peer saw ours leave before Die
    false arrivals     the peer saw ours arrive more than once
    listed twice       the peer listed ours more than once at the end
    unanswered         Ping not answered, or Die not ending ours
    lines lost / duplicated / reordered, each way
"""
import argparse
import sys
import threading
import time
from collections import Counter
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "system"))

from bus_port import private_bus  # noqa: E402
from conftest import wait_until  # noqa: E402
from ivy_reference import Reference  # noqa: E402
from ivy_support import Probe  # noqa: E402
from test_ivy_interop import PyAgent  # noqa: E402

PERIOD = 0.5


def setups(long_run):
    return [
        ("ours_first", 0.0, 0.5, 18.0),
        ("peer_first", 0.5, 0.0, 18.0),
        ("same_instant", 0.0, 0.0, 18.0),
        ("late_7s", 0.0, 7.0, 25.0),
        ("late_20s", 0.0, 20.0, 38.0),
        ("late_40s", 0.0, 40.0, 58.0),
        (f"long_{long_run:.0f}s", 0.0, 0.0, long_run),
    ]


class RefPeer:
    def __init__(self, bus):
        self.agent = Reference("REF", bus, bind=["^O (.*)$"])
        self.name = "REF"

    def sees_ours(self):
        return bool(self.agent.arrivals("OURS"))

    def arrivals(self):
        return len(self.agent.arrivals("OURS"))

    def departures(self):
        return len(self.agent.departures("OURS"))

    def listed(self):
        return self.agent.who().count("OURS")

    def send(self, n):
        self.agent.send(f"C {n}")
        return True

    def got(self):
        return [g[0] for _, g in self.agent.messages("OURS") if g]

    def ping(self):
        return self.agent.ping("OURS")

    def die(self):
        self.agent.die("OURS")

    def stop(self):
        self.agent.stop()


class PyPeer:
    def __init__(self, bus):
        self.agent = PyAgent("PY", bus, bind=["^O (.*)$"])
        self.name = "PY"

    def sees_ours(self):
        return "OURS" in self.agent.arrived

    def arrivals(self):
        return self.agent.arrived.count("OURS")

    def departures(self):
        return self.agent.left.count("OURS")

    def listed(self):
        return len(self.agent.clients("OURS"))

    def send(self, n):
        return self.agent.server.send_msg(f"C {n}") > 0

    def got(self):
        return [m[1] for m in self.agent.got() if m[0] == "OURS"]

    def ping(self):
        before = self.agent.pongs.count("OURS")
        clients = self.agent.clients("OURS")
        if not clients:
            return False
        clients[0].send_ping()
        return wait_until(lambda: self.agent.pongs.count("OURS") > before, 5.0)

    def die(self):
        for client in self.agent.clients("OURS"):
            client.send_die_message()

    def stop(self):
        self.agent.stop()


class Trial:
    def __init__(self, kind, setup, bus):
        self.kind, (self.setup, self.ours_at, self.peer_at, self.until) = kind, setup
        self.bus = bus
        self.ours = self.peer = None
        self.sent_by_ours, self.sent_by_peer = [], []
        self.n = 0
        self.result = None

    def step(self, elapsed):
        if self.ours is None and elapsed >= self.ours_at:
            self.ours = Probe("OURS", self.bus, bind=["^C (.*)$"])
        if self.peer is None and elapsed >= self.peer_at:
            self.peer = (RefPeer if self.kind == "reference" else PyPeer)(self.bus)
        if self.ours is None or self.peer is None or elapsed >= self.until:
            return
        if self.peer.name in self.ours.events("connected") and self.peer.sees_ours():
            self.n += 1
            if self.ours.send(f"O {self.n}") == 1:
                self.sent_by_ours.append(str(self.n))
            if self.peer.send(self.n):
                self.sent_by_peer.append(str(self.n))

    def finish(self):
        ours, peer = self.ours, self.peer
        wait_until(lambda: len(peer.got()) >= len(self.sent_by_ours) and
                   len(ours.messages()) >= len(self.sent_by_peer), 5.0)
        got_by_peer = peer.got()
        got_by_ours = [m[2][0] for m in ours.messages() if m[2]]
        r = Counter()
        r["met"] = int(peer.sees_ours() and peer.name in ours.events("connected"))
        r["false_departures"] = peer.departures()
        r["false_arrivals"] = max(0, peer.arrivals() - 1)
        r["listed_twice"] = int(peer.listed() > 1)
        r["ping_unanswered"] = int(not peer.ping())
        for label, sent, got in (("to_peer", self.sent_by_ours, got_by_peer),
                                 ("to_ours", self.sent_by_peer, got_by_ours)):
            r[f"lines_{label}"] = len(sent)
            r[f"lost_{label}"] = len(set(sent) - set(got))
            r[f"duplicated_{label}"] = len(got) - len(set(got))
            r[f"reordered_{label}"] = int([x for x in got if x in set(sent)] != [x for x in sent if x in set(got)])
        peer.die()
        died = False
        try:
            died = ours.process.wait(10) == 0
        except Exception:
            pass
        r["die_unanswered"] = int(not died)
        wait_until(lambda: peer.departures() >= 1, 5.0)
        time.sleep(0.3)
        r["departures_after_die_not_one"] = int(peer.departures() != 1)
        self.result = r

    def stop(self):
        for agent in (self.ours, self.peer):
            if agent is not None:
                agent.stop()


def run_batch(specs):
    buses = [private_bus() for _ in specs]
    trials = [Trial(kind, setup, bus.__enter__()) for (kind, setup), bus in zip(specs, buses)]
    began = time.monotonic()
    finishing = {}
    try:
        # Each trial ends in a thread of its own: the others go on meanwhile.
        while (elapsed := time.monotonic() - began) < max(t.until for t in trials):
            for i, t in enumerate(trials):
                if i not in finishing and elapsed >= t.until and t.ours and t.peer:
                    finishing[i] = threading.Thread(target=t.finish)
                    finishing[i].start()
                elif i not in finishing:
                    t.step(elapsed)
            time.sleep(PERIOD)
        for i, t in enumerate(trials):
            if i not in finishing:
                finishing[i] = threading.Thread(target=t.finish)
                finishing[i].start()
        for thread in finishing.values():
            thread.join()
        return [(t.kind, t.setup, t.result or {"met": 0}) for t in trials]
    finally:
        for t in trials:
            t.stop()
        for bus in buses:
            bus.__exit__(None, None, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trials", type=int, default=100, help="per kind of peer")
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--kinds", default="reference,python")
    parser.add_argument("--long", type=float, default=120.0)
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    plan = []
    for i in range(args.trials):
        for kind in kinds:
            plan.append((kind, setups(args.long)[i % len(setups(args.long))]))
    totals = {kind: Counter() for kind in kinds}
    trials = Counter()
    for start in range(0, len(plan), args.batch):
        for kind, setup, r in run_batch(plan[start:start + args.batch]):
            totals[kind].update(r)
            trials[kind] += 1
            bad = {k: v for k, v in r.items() if v and not k.startswith("lines_") and k != "met"}
            if bad or not r["met"]:
                print(f"  {kind} {setup}: {dict(r)}", flush=True)
        print(f"{start + len(plan[start:start + args.batch])} of {len(plan)} trials done", flush=True)
    for kind in kinds:
        t = totals[kind]
        print(f"{kind}: {trials[kind]} trials, met {t['met']}; false departures {t['false_departures']}, "
              f"false arrivals {t['false_arrivals']}, listed twice {t['listed_twice']}, "
              f"ping unanswered {t['ping_unanswered']}, die unanswered {t['die_unanswered']}, "
              f"departures after die not one {t['departures_after_die_not_one']}; lines to the peer "
              f"{t['lines_to_peer']} (lost {t['lost_to_peer']}, duplicated {t['duplicated_to_peer']}, "
              f"reordered {t['reordered_to_peer']}), to ours {t['lines_to_ours']} (lost {t['lost_to_ours']}, "
              f"duplicated {t['duplicated_to_ours']}, reordered {t['reordered_to_ours']})", flush=True)


if __name__ == "__main__":
    main()
