"""The example mission across test hosts: the environment on one host,
decision (on its own Xvfb) on another, each aircraft's acsim on a host of
its own, the mapper on another, a link probe on every host; on the
subnet's broadcast address, on a multicast group, and with every link
delayed 50 ms +- 20 ms each way. Every goal is served, every aircraft
lands, the map is written, and every link between the probes carried every
message once."""
import xml.etree.ElementTree as ET

import pytest

from conftest import LONG, report
from ground import Ground, home_copy, link_table, links, meet_times, met_by_all

AIRCRAFT = ("1", "2", "3")
HOSTS = ["env", "decision", "mapper"] + [f"ac{a}" for a in AIRCRAFT]
SVG = "{http://www.w3.org/2000/svg}"
# Simulated seconds per second of wall time: the mission takes ~20 s.
TIME_SCALE = 15 if LONG else 60
MISSION_LIMIT = 600.0 if LONG else 120.0

RUNS = {
    "broadcast": {},
    "multicast": {"multicast": True},
    "delay": {"delay": "50+20"},
}


def fly_example_mission(lab, tmp_path, title, run):
    ground = Ground(lab, home_copy(tmp_path), "example.data.xml", TIME_SCALE)
    ground.start_probes()
    ground.environment("env")
    out = tmp_path / "mission.svg"
    ground.mapper("mapper", out)
    ground.decision("decision")
    for a in AIRCRAFT:
        ground.acsim(f"ac{a}", [a])

    over = ground.mission_over(MISSION_LIMIT)
    assert over is not None, "\n".join(ground.decision_process.lines()[-30:])
    served, goals = over
    assert served == goals == 7, over
    assert ground.wait_landed(AIRCRAFT, 30.0), {a: ground.acsims[a].lines()[-5:] for a in AIRCRAFT}
    assert ground.write_map() == 0
    # The map is written: a whole SVG document of this mission (what it
    # draws is the mapper's own suites' business).
    root = ET.parse(out).getroot()
    assert root.tag == SVG + "svg"
    assert "example.data.xml" in (root.findtext(SVG + "title") or ""), root.findtext(SVG + "title")
    assert len(root.findall(f".//{SVG}path")) > 10

    logs = ground.stop_probes()
    found = links(logs)
    meet = meet_times(logs)
    programs = [("env_task", ground.env_process), ("mapper", ground.mapper_process), ("vyx", ground.decision_process)]
    programs += [("acsim", ground.acsims[a]) for a in AIRCRAFT]
    met = {f"{name}@{p.host}": met_by_all(logs, name, lab.address(p.host), p.started_at) for name, p in programs}
    report(title, f"bus {lab.bus}; mission over after "
           f"{ground.decision_process.lines() and mission_seconds(ground):.1f} s wall time at time scale {TIME_SCALE}\n"
           f"probe meets every other probe after (s): "
           + ", ".join(f"{h} {t:.3f}" if t is not None else f"{h} never" for h, t in meet.items())
           + "\nevery probe met each program after its start (s): "
           + ", ".join(f"{k} {t:.3f}" if t is not None else f"{k} never" for k, t in met.items())
           + "\n" + link_table(found),
           {f"mission_{run}_seconds": round(mission_seconds(ground), 3),
            f"mission_{run}_probes_meet_all_seconds": max(meet.values(), default=None),
            f"mission_{run}_programs_met_by_all_seconds": max(met.values(), default=None),
            f"mission_{run}_messages_sent_on_links": sum(k.sent for k in found),
            f"mission_{run}_messages_lost_on_links": sum(k.sent - k.received for k in found),
            f"mission_{run}_messages_duplicated_on_links": sum(k.duplicates for k in found)})
    for k in found:
        assert k.stayed_up and k.received > 0, k
        assert (k.duplicates, k.gaps, k.sent - k.received) == (0, 0, 0), k
    for p in ground.probes.values():
        assert p.popen.returncode == 0
    for name in ("env_task", "vyx"):
        # Nobody left the bus while the mission flew.
        assert all(log.count(name, "disconnected") == 0 for log in logs.values()), name
    return ground


def mission_seconds(ground):
    """Wall time from the first aircraft's start to decision's "mission over"."""
    starts = [p.log.stat().st_mtime for p in ground.acsims.values()]
    lines = ground.decision_process.lines()
    over = next(s for s in lines if "[executive] mission over" in s)
    first = next(s for s in lines if "[executive]" in s and "READY" in s)
    return clock(over) - clock(first) if starts else 0.0


def clock(line):
    h, m, s = line.split()[0].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


@pytest.mark.parametrize("run", RUNS)
def test_the_example_mission_is_flown_across_hosts(make_lab, tmp_path, run):
    options = RUNS[run]
    lab = make_lab(HOSTS, **options)
    if "delay" in options:
        rtt = lab.round_trip_ms("env", "ac1")
        report("round trip between two hosts, each link delayed 50+20 ms each way", f"{rtt:.1f} ms (ping, mean of 5)",
               {"delayed_round_trip_ms": rtt})
    fly_example_mission(lab, tmp_path, f"example mission across {len(HOSTS)} hosts, {run}", run)
