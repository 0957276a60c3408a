"""The bus and the mission under network faults between test hosts: UDP
datagrams lost, one aircraft's host cut off in flight, a host restarted.
Link probes on every host count what each link carried."""
import re
import signal
import time

import pytest

from conftest import LONG, program, report
from ground import Ground, home_copy, link_table, links, meet_times, read_probe

AIRCRAFT = ("1", "2", "3")
HOSTS = ["env", "decision", "mapper"] + [f"ac{a}" for a in AIRCRAFT]
TIME_SCALE = 15 if LONG else 60
MISSION_LIMIT = 600.0 if LONG else 150.0
PARTITION_SECONDS = 30.0 if LONG else 10.0

LOSS_PERCENT = 5
LOSS_HOSTS = [f"h{i}" for i in range(1, 11)]
# Probes start one after the other, so that whether two of them meet rests
# on the later one's datagrams alone (the earlier was not there to hear its
# own first announce).
LOSS_START_STEP = 0.3
# How long every probe has to meet every other: several re-announce periods.
LOSS_MEET_LIMIT = 60.0 if LONG else 20.0


def test_every_agent_meets_every_other_when_udp_datagrams_are_lost(make_lab):
    # Every agent announces itself again 1, 2, 4, 8 and 16 s after it starts: a
    # lost datagram costs a late meeting only.
    lab = make_lab(LOSS_HOSTS)
    lab.lose_udp(LOSS_PERCENT)
    probes = {}
    for host in LOSS_HOSTS:
        probes[host] = lab.start(host, [program("link_probe"), f"probe-{host}", lab.bus, 100_000, 100, 3],
                                 name=f"probe-{host}")
        time.sleep(LOSS_START_STEP)
    everyone = {f"probe-{h}" for h in LOSS_HOSTS}

    def pairs_met():
        met = set()
        for host, p in probes.items():
            log = read_probe(p.lines(), p.name)
            met |= {frozenset((f"probe-{host}", n)) for _, what, n, _ in log.events if what == "connected"}
        return met

    deadline = time.monotonic() + LOSS_MEET_LIMIT
    while time.monotonic() < deadline and len(pairs_met()) < len(everyone) * (len(everyone) - 1) // 2:
        time.sleep(0.2)
    for p in probes.values():
        p.signal(signal.SIGUSR1)
    for p in probes.values():
        p.popen.wait(30)
    logs = {h: read_probe(p.lines(), p.name) for h, p in probes.items()}
    dropped = sum(lab.udp_dropped(h) for h in LOSS_HOSTS)
    pairs = len(everyone) * (len(everyone) - 1) // 2
    met = pairs_met()
    meet = meet_times(logs)
    found = [k for k in links(logs) if k.received]
    last_start = max(log.started for log in logs.values())
    first_meetings = [min((t for t, what, n, _ in log.events if what == "connected" and n == other.name), default=None)
                      for log in logs.values() for other in logs.values() if other is not log]
    all_met = None if None in first_meetings else max(first_meetings) - last_start
    report(f"{len(LOSS_HOSTS)} hosts, {LOSS_PERCENT} % of UDP datagrams lost on every host, agents announce on their own schedule",
           f"{len(met)} of {pairs} pairs met within {LOSS_MEET_LIMIT:.0f} s; {dropped} datagrams dropped; "
           f"every pair met {'never' if all_met is None else f'{all_met:.3f} s'} after the last probe started "
           f"(probes started {LOSS_START_STEP} s apart)\n"
           "probe meets every other probe after (s): "
           + ", ".join(f"{h} {t:.3f}" if t is not None else f"{h} never" for h, t in meet.items())
           + "\n" + link_table(found),
           {"loss_pairs_met": len(met), "loss_pairs": pairs,
            "loss_every_pair_met_after_last_start_seconds": all_met,
            "loss_datagrams_dropped": dropped,
            "loss_messages_lost_on_links": sum(k.sent - k.received for k in found)})
    # What TCP carried between the probes that met: every message, once.
    for k in found:
        assert (k.duplicates, k.gaps, k.sent - k.received) == (0, 0, 0), k
    lonely = sorted(" & ".join(sorted(p)) for p in {frozenset((a, b)) for a in everyone for b in everyone
                                                      if a < b} - met)
    assert len(met) == pairs, f"{len(met)} of {pairs} pairs met; never: {', '.join(lonely)}"


def fly_until_flying(lab, tmp_path, probes=True):
    ground = Ground(lab, home_copy(tmp_path), "example.data.xml", TIME_SCALE)
    if probes:
        ground.start_probes()
    ground.environment("env")
    ground.mapper("mapper", tmp_path / "mission.svg")
    ground.decision("decision")
    for a in AIRCRAFT:
        ground.acsim(f"ac{a}", [a])
    return ground


def served_goals(ground):
    return [s.split("goal served by ", 1)[1] for s in ground.decision_process.lines() if "goal served by" in s]


def departures_and_arrivals(log, name, address):
    """(time, "connected"/"disconnected") of the peer of that name on that
    host, until the probe stopped sending (then the probes leave)."""
    return [(round(t, 3), what) for t, what, n, at in log.events if n == name and at == address and t < log.ending]


def test_an_aircraft_host_cut_off_in_flight(make_lab, tmp_path):
    lab = make_lab(HOSTS)
    ground = fly_until_flying(lab, tmp_path)
    flying = ground.env_process.wait_for(lambda lines: any("sends FLYING(1)" in s for s in lines), 60.0)
    assert flying, ground.env_process.lines()[-20:]
    cut = time.time()
    lab.partition("ac1")
    time.sleep(PARTITION_SECONDS)
    lab.heal("ac1")
    healed = time.time()

    over = ground.mission_over(MISSION_LIMIT)
    assert over is not None, "\n".join(ground.decision_process.lines()[-30:])
    served, goals = over
    assert served == goals == 7, over
    # No goal was served twice (each served goal names its order once).
    assert len(set(served_goals(ground))) == len(served_goals(ground)) == 7, served_goals(ground)
    assert ground.wait_landed(AIRCRAFT, 60.0), {a: ground.acsims[a].lines()[-5:] for a in AIRCRAFT}

    logs = ground.stop_probes()
    found = links(logs)
    seen = {host: {name: departures_and_arrivals(logs[host], name, lab.address("ac1"))
                   for name in ("acsim", "probe-ac1")}
            for host in ("env", "decision")}
    report(f"aircraft 1's host cut off for {PARTITION_SECONDS:.0f} s in flight",
           f"mission: {served} of {goals} goals served; cut at {cut:.3f}, healed at {healed:.3f}\n"
           f"arrivals and departures seen from the environment's and decision's hosts: {seen}\n"
           + link_table(found),
           {"cut_departures_seen": sum(what == "disconnected" for h in seen.values() for e in h.values() for _, what in e),
            "cut_messages_lost_on_links_up": sum(k.sent - k.received for k in found if k.stayed_up),
            "cut_messages_lost_on_all_links": sum(k.sent - k.received for k in found),
            "cut_messages_duplicated": sum(k.duplicates for k in found)})
    for host in ("env", "decision"):
        for name in ("acsim", "probe-ac1"):
            events = [what for _, what in seen[host][name]]
            # Whatever the bus made of the cut, the peer is there again after
            # it: every departure is followed by an arrival.
            assert events.count("connected") == events.count("disconnected") + 1, (host, name, events)
    # The environment and decision tell the same of the aircraft's link.
    for process in (ground.env_process, ground.decision_process):
        told = told_by(process, "acsim", lab.address("ac1"))
        assert told.count("joined") == told.count("left") + 1, told
    for k in found:
        assert k.duplicates == 0, k
        if k.stayed_up:
            assert (k.gaps, k.sent - k.received) == (0, 0), k


def told_by(process, name, address):
    """What a program printed of the peer `name` on that host joining and
    leaving the bus: "joined" and "left", in order."""
    pattern = re.compile(rf": {re.escape(name)}@{re.escape(address)}:\d+ (joined|left) the bus$")
    return [m.group(1) for m in map(pattern.search, process.lines()) if m]


def latest(seen, name, what, nth, since):
    """Seconds from `since` until the nth `what` of `name` was seen on every
    host of `seen` (None if it was not)."""
    times = []
    for events in seen.values():
        found = [t for t, w in events[name] if w == what]
        if len(found) < nth:
            return None
        times.append(found[nth - 1] - since)
    return round(max(times), 3)


def test_a_host_restarted_in_flight(make_lab, tmp_path):
    lab = make_lab(HOSTS)
    ground = fly_until_flying(lab, tmp_path)
    flying = ground.env_process.wait_for(lambda lines: any("sends FLYING(3)" in s for s in lines), 60.0)
    assert flying, ground.env_process.lines()[-20:]
    served_before = len(served_goals(ground))
    # The mapper's host goes down and comes back: its programs are killed
    # and started again.
    killed = time.time()
    for p in (ground.mapper_process, ground.probes["mapper"]):
        p.signal(signal.SIGKILL)
        p.popen.wait(10)
    time.sleep(2.0)
    out = tmp_path / "after-restart.svg"
    again = ground.mapper("mapper", out)
    ground.start_probes(["mapper"], suffix="-again")

    over = ground.mission_over(MISSION_LIMIT)
    assert over is not None, "\n".join(ground.decision_process.lines()[-30:])
    assert over == (7, 7), over
    assert len(served_goals(ground)) > served_before
    assert ground.wait_landed(AIRCRAFT, 60.0)
    assert ground.write_map() == 0
    assert out.stat().st_size > 0

    logs = ground.stop_probes()
    found = links(logs)
    seen = {host: {name: departures_and_arrivals(logs[host], name, lab.address("mapper"))
                   for name in ("mapper", "probe-mapper", "probe-mapper-again")}
            for host in ("env", "decision")}
    report("the mapper's host restarted in flight",
           f"killed at {killed:.3f}; arrivals and departures seen from the environment's and decision's hosts: "
           f"{seen}\n" + link_table(found),
           {"restart_departure_seen_after_kill_seconds": latest(seen, "mapper", "disconnected", 1, killed),
            "restart_new_mapper_met_after_its_start_seconds": latest(seen, "mapper", "connected", 2, again.started_at),
            "restart_messages_lost_on_links_up": sum(k.sent - k.received for k in found if k.stayed_up)})
    for host in ("env", "decision"):
        # The mapper (met, gone, met again: it leaves once more at the end,
        # when it writes the map) and the probe, which came back under
        # another name.
        events = [what for t, what in seen[host]["mapper"]][:3]
        assert events == ["connected", "disconnected", "connected"], (host, events)
        assert [what for _, what in seen[host]["probe-mapper"]] == ["connected", "disconnected"], seen[host]
        assert [what for _, what in seen[host]["probe-mapper-again"]] == ["connected"], seen[host]
        for name in ("mapper", "probe-mapper"):
            departed = next(t for t, what in seen[host][name] if what == "disconnected")
            assert departed < killed + 5.0, (host, name, departed, killed)
    # The environment and decision tell it too: gone, then met again.
    for process in (ground.env_process, ground.decision_process):
        assert told_by(process, "mapper", lab.address("mapper"))[:3] == ["joined", "left", "joined"]
    for k in found:
        assert k.duplicates == 0, k
        if k.stayed_up and "mapper" not in (k.sender, k.receiver):
            assert (k.gaps, k.sent - k.received) == (0, 0), k


def test_an_aircraft_host_restarted_in_flight(make_lab, tmp_path):
    # Aircraft 2's host goes down in flight and comes back: its acsim is
    # killed and started again, on the ground. The environment says READY
    # again, decision drops what that aircraft was doing and plans again
    # from where it stands, and the mission goes on.
    lab = make_lab(HOSTS)
    ground = fly_until_flying(lab, tmp_path, probes=False)
    flying = ground.env_process.wait_for(lambda lines: any("sends FLYING(2)" in s for s in lines), 60.0)
    assert flying, ground.env_process.lines()[-20:]
    killed = time.time()
    ground.acsims["2"].signal(signal.SIGKILL)
    ground.acsims["2"].popen.wait(10)
    time.sleep(2.0)
    again = ground.acsim("ac2", ["2"], name="acsim-ac2-again")
    ready_again = ground.env_process.wait_for(
        lambda lines: sum("sends READY(2)" in s for s in lines) >= 2 and time.time(), 60.0)

    over = ground.mission_over(MISSION_LIMIT)
    assert over is not None, "\n".join(ground.decision_process.lines()[-30:])
    assert over == (7, 7), over
    assert len(set(served_goals(ground))) == len(served_goals(ground)) == 7, served_goals(ground)
    assert ground.wait_landed(AIRCRAFT, 60.0), {a: ground.acsims[a].lines()[-5:] for a in AIRCRAFT}
    told = {name: told_by(process, "acsim", lab.address("ac2"))
            for name, process in (("env", ground.env_process), ("decision", ground.decision_process))}
    report("aircraft 2's host restarted in flight",
           f"killed at {killed:.3f}, started again at {again.started_at:.3f}; "
           f"READY again after {ready_again - again.started_at:.3f} s; mission: {over[0]} of {over[1]} goals served\n"
           f"acsim on aircraft 2's host as told by the environment and decision: {told}",
           {"aircraft_restart_ready_again_after_start_seconds": round(ready_again - again.started_at, 3)})
    assert ready_again, ground.env_process.lines()[-20:]
    for name, events in told.items():
        assert events[:3] == ["joined", "left", "joined"], (name, events)
