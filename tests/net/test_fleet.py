"""At fleet size: 50 simulated aircraft on 10 hosts (five acsim aircraft
each), a generated mission of 100 goals (fleet.py), the environment on a
host of its own handling all of them, decision (on Xvfb) on another with a
busprobe beside it that records every order and event of class PLAN.
Every aircraft reports ready, every one given goals flies and lands
(planning may leave some without); every task order the
environment took has its outcome, and every event it sent reached the
decision's host; every goal is served. The environment's CPU and memory,
the planner's first plan and the mission's duration are reported."""
import os
import re
import subprocess
import time
from collections import Counter

from conftest import LONG, program, report
from fleet import AIRCRAFT, GOALS, write_home
from ground import Ground, env_of

ACSIM_HOSTS = [f"fleet{i}" for i in range(1, 11)]
HOSTS = ["env", "decision"] + ACSIM_HOSTS
TIME_SCALE = 20 if LONG else 60
MISSION_LIMIT = 900.0 if LONG else 240.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

ENV_EVENT = re.compile(r"\[env\] sends (READY|FLYING|SUCCESS|TIMEOUT|LANDED)\((\d+)\)")
ENV_ORDER = re.compile(r"\[env\] recieves (SCAN|DROP|EIGHT)\((\d+)")
PROBE_EVENT = re.compile(r"\bEVENT\b.*?\b(\d+)\b.*?\b(READY|FLYING|SUCCESS|TIMEOUT|LANDED)\b")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def memory_kib(pid):
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status").read().splitlines() if ":" in line)
    return int(status["VmRSS"].split()[0]), int(status["VmHWM"].split()[0])


def clock(line):
    h, m, s = line.split()[0].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def first_complete_plan(home, mission):
    """Seconds the planner (skorvane-planner, decision's planner without a
    bus) takes to its first plan that serves every goal, or None."""
    done = subprocess.run([program("planner"), "-m", home / "conf" / "missions" / mission, "-t", "2"],
                          env={**os.environ, **env_of(home)}, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    firsts = [float(m.group(1)) for m in re.finditer(r"^t=(\S+) .*unserved=0$", done.stdout, re.M)]
    return firsts[0] if firsts else None


def test_fifty_aircraft_on_ten_hosts_fly_a_hundred_goals(make_lab, tmp_path):
    home = tmp_path / "home"
    mission = write_home(home)
    planned = first_complete_plan(home, mission)
    assert planned is not None
    lab = make_lab(HOSTS)
    ground = Ground(lab, home, mission, TIME_SCALE)
    env = ground.environment("env")
    watcher = lab.start("decision", [program("busprobe"), "-b", lab.bus, "-c", "PLAN"], env_of(home),
                        name="busprobe")
    ground.decision("decision", timeout=120.0)
    started = time.monotonic()
    cpu_at_start = cpu_seconds(env.pid)
    ids = [str(i) for i in range(1, AIRCRAFT + 1)]
    per_host = AIRCRAFT // len(ACSIM_HOSTS)
    for n, host in enumerate(ACSIM_HOSTS):
        ground.acsim(host, ids[n * per_host:(n + 1) * per_host])

    over = ground.mission_over(MISSION_LIMIT)
    flown = time.monotonic() - started
    cpu = cpu_seconds(env.pid) - cpu_at_start
    # The anchor: what the ten acsim processes, which make the reports, spent.
    acsim_cpu = sum(cpu_seconds(p.pid) for p in set(ground.acsims.values()))
    rss, peak = memory_kib(env.pid)
    lines = ground.decision_process.lines()
    assert over is not None, "\n".join(lines[-30:])
    # The aircraft that took off (an aircraft given no goal stays on the ground).
    flew = sorted({m.group(2) for m in map(ENV_EVENT.search, env.lines()) if m and m.group(1) == "FLYING"}, key=int)
    assert ground.wait_landed(flew, 60.0), [a for a in flew if not ground.landed(a)]
    env_lines = env.lines()
    sent = Counter(m.group(1) for m in map(ENV_EVENT.search, env_lines) if m)

    def heard_now():
        return Counter(m.group(2) for m in map(PROBE_EVENT.search, watcher.lines()) if m)

    # The last events reach the probe on decision's host (a second or more
    # on busy cores).
    deadline = time.monotonic() + 10.0
    while heard_now() != sent and time.monotonic() < deadline:
        time.sleep(0.1)
    who = {kind: {m.group(2) for m in map(ENV_EVENT.search, env_lines) if m and m.group(1) == kind}
           for kind in ("READY", "FLYING", "LANDED")}
    orders = Counter(m.group(2) for m in map(ENV_ORDER.search, env_lines) if m)
    outcomes = Counter(m.group(2) for m in map(ENV_EVENT.search, env_lines) if m and m.group(1) in ("SUCCESS",
                                                                                                     "TIMEOUT"))
    heard = heard_now()
    solver = [clock(s) for s in lines if "[deliberative] Calling solver" in s or "[deliberative] End solver" in s]
    first_search = solver[1] - solver[0] if len(solver) >= 2 else float("nan")
    report(f"{AIRCRAFT} aircraft on {len(ACSIM_HOSTS)} hosts, {GOALS} goals, time scale {TIME_SCALE}",
           f"mission: {over[0]} of {over[1]} goals served, over {flown:.1f} s after the aircraft started; "
           f"{len(flew)} aircraft flew, {AIRCRAFT - len(flew)} were given no goal\n"
           f"skorvane-planner's first complete plan after {planned:.3f} s; decision's first search "
           f"(to its time limit) took {first_search:.3f} s; "
           f"planning runs: {sum(1 for s in lines if '[deliberative] starts planning' in s)}\n"
           f"environment: {cpu:.2f} s of CPU over {flown:.1f} s ({100 * cpu / flown:.1f} % of a core), "
           f"RSS {rss} KiB, peak {peak} KiB; the acsims that made its reports took {acsim_cpu:.2f} s of CPU\n"
           f"environment sent {dict(sent)}; the probe on decision's host heard {dict(heard)}; "
           f"task orders taken {sum(orders.values())}",
           {"fleet_mission_seconds": round(flown, 3), "fleet_goals_served": over[0],
            "fleet_environment_cpu_seconds": round(cpu, 3),
            "fleet_environment_cpu_percent_of_a_core": round(100 * cpu / flown, 2),
            "fleet_environment_cpu_vs_acsims_cpu": round(cpu / acsim_cpu, 3) if acsim_cpu else None,
            "fleet_environment_rss_kib": rss, "fleet_environment_peak_rss_kib": peak,
            "fleet_planner_first_complete_plan_seconds": planned,
            "fleet_events_sent": sum(sent.values()), "fleet_events_heard": sum(heard.values())})

    assert over == (GOALS, GOALS), over
    assert who["READY"] == set(ids), set(ids) - who["READY"]
    assert who["LANDED"] == set(flew), set(flew) ^ who["LANDED"]
    assert set(orders) <= set(flew), set(orders) - set(flew)
    # Every task order has its outcome (the environment may say one twice).
    for ac_id, count in orders.items():
        assert outcomes[ac_id] >= count, (ac_id, count, outcomes[ac_id])
    # Every event the environment sent was heard on the decision's host.
    assert heard == sent, (heard, sent)
    assert env.running() and not env.lines() == []
