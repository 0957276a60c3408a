"""The ground segment survives its own programs across test hosts: the
example mission flown with decision's host cut off for its first second
(it meets the environment late), with 5 % of the UDP datagrams lost on
every host, and with the environment, decision or both killed mid-mission
and started again after a 10 s outage on their hosts. Each run ends with
every goal served once, every aircraft landed and no take-off ordered in
the air (tests/system/fixtures/decision/recovery_run.py).

SKORVANE_RECOVERY_MANY=1 runs the many-run variants: 10 runs with 5 %
loss, the restarts at 3 random moments each, and a generated fleet of 50
aircraft and 100 goals with the environment restarted once."""
import os
import random
import signal
import sys
import time

import pytest

import fleet
from conftest import TOP, report
from ground import Ground, home_copy

sys.path.insert(0, str(TOP / "tests" / "system" / "fixtures" / "decision"))
from recovery_run import REPORT_PERIOD_S, check_mission, first_order_after  # noqa: E402

MANY = os.environ.get("SKORVANE_RECOVERY_MANY", "") not in ("", "0")
AIRCRAFT = ("1", "2", "3")
HOSTS = ["env", "decision"] + [f"ac{a}" for a in AIRCRAFT]
TIME_SCALE = 60
MISSION_LIMIT = 180.0
OUTAGE_S = 10.0
LOSS_PERCENT = 5


def ground_of(lab, tmp_path, mission="example.data.xml", home=None):
    return Ground(lab, home or home_copy(tmp_path), mission, TIME_SCALE)


def start_aircraft(ground, aircraft=AIRCRAFT):
    for a in aircraft:
        ground.acsim(f"ac{a}", [a])


def acsim_lines(ground):
    """Every acsim's log, one after the other (each line names its aircraft)."""
    seen, lines = set(), []
    for p in list(ground.acsims.values()) + getattr(ground, "restarted_sims", []):
        if id(p) not in seen:
            seen.add(id(p))
            lines += p.lines()
    return lines


def finish(ground, decisions, aircraft=AIRCRAFT, goals=7):
    over = ground.mission_over(MISSION_LIMIT)
    assert over is not None, "\n".join(ground.decision_process.lines()[-40:])
    ground.wait_landed(aircraft, 60.0)
    return check_mission([d.lines() for d in decisions], acsim_lines(ground), aircraft, goals)


def test_decision_meets_the_environment_late(make_lab, tmp_path):
    # Its host is cut off for its first second: the aircraft report in the
    # gap, the environment says READY to nobody; decision learns their
    # state when it meets the environment.
    lab = make_lab(HOSTS)
    ground = ground_of(lab, tmp_path)
    ground.environment("env")
    lab.partition("decision")
    decision = ground.decision("decision")
    start_aircraft(ground)
    ground.env_process.wait_for(lambda lines: sum("sends READY" in s for s in lines) >= 3, 30.0)
    time.sleep(1.0)
    lab.heal("decision")
    finish(ground, [decision])
    lines = decision.lines()
    assert sum(" STATE READY" in s for s in lines) == 3, lines[-40:]


@pytest.mark.parametrize("run", range(10) if MANY else range(1))
def test_the_mission_is_flown_with_udp_datagrams_lost(make_lab, tmp_path, run):
    lab = make_lab(HOSTS)
    lab.lose_udp(LOSS_PERCENT)
    ground = ground_of(lab, tmp_path)
    ground.environment("env")
    decision = ground.decision("decision")
    start_aircraft(ground)
    finish(ground, [decision])
    report(f"example mission, {LOSS_PERCENT} % of UDP datagrams lost on every host, run {run}",
           "\n".join(s for s in decision.lines() if "joined the bus" in s or "taken over" in s),
           {"loss_datagrams_dropped": sum(lab.udp_dropped(h) for h in HOSTS)})


def restart(lab, ground, which, host_of):
    """Kills the programs of `which` (their hosts go down), waits the
    outage, starts them again; returns the moment they start again."""
    for name in which:
        p = ground.env_process if name == "environment" else ground.decision_process
        p.signal(signal.SIGKILL)
        p.popen.wait(10)
    time.sleep(OUTAGE_S)
    again = time.time()
    for name in which:
        if name == "environment":
            ground.environment(host_of[name], name="environment-again")
        else:
            ground.decision(host_of[name], name="decision-again")
    return again


def day_seconds(t):
    lt = time.localtime(t)
    return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t % 1)


def first_order_periods(ground, which, again):
    """Report periods from the restart to the first order that follows it,
    as the restarted program logged it."""
    if "environment" in which:
        first = first_order_after(ground.env_process.lines(), r"\[env\] recieves ")
    else:
        first = first_order_after(ground.decision_process.lines(), r"\[executive\] sends ")
    return None if first is None else round((first - day_seconds(again)) / REPORT_PERIOD_S, 2)


def served_so_far(decisions):
    return sum(1 for d in decisions for s in d.lines() if "goal served by" in s)


RESTARTS = [("environment",), ("decision",), ("environment", "decision")]


@pytest.mark.parametrize("which", RESTARTS if MANY else RESTARTS[2:], ids="+".join)
def test_a_program_killed_mid_mission_is_recovered(make_lab, tmp_path, which):
    rng = random.Random(2027)
    moments = [rng.randint(1, 6) for _ in range(3)] if MANY else [3]
    for run, served_before in enumerate(moments):
        lab = make_lab(HOSTS)
        ground = ground_of(lab, tmp_path / f"run{run}")
        ground.environment("env")
        decisions = [ground.decision("decision")]
        start_aircraft(ground)
        deadline = time.monotonic() + MISSION_LIMIT
        while served_so_far(decisions) < served_before and time.monotonic() < deadline:
            time.sleep(0.1)
        again = restart(lab, ground, which, {"environment": "env", "decision": "decision"})
        if "decision" in which:
            decisions.append(ground.decision_process)
        finish(ground, decisions)
        periods = first_order_periods(ground, which, again)
        report(f"{'+'.join(which)} killed after {served_before} goals served, started again after "
               f"{OUTAGE_S:.0f} s, across hosts",
               "\n".join(s for s in ground.decision_process.lines() if "taken over" in s or "sent again" in s
                         or "left the bus" in s or "joined the bus" in s),
               {f"restart_{'_'.join(which)}_first_order_report_periods": periods})
        lab.close()


@pytest.mark.skipif(not MANY, reason="many-run variant (SKORVANE_RECOVERY_MANY=1)")
def test_a_fleet_of_50_flies_100_goals_with_the_environment_restarted(make_lab, tmp_path):
    lab = make_lab(["env", "decision", "fleet"])
    home = tmp_path / "home"
    mission = fleet.write_home(home)
    ground = Ground(lab, home, mission, TIME_SCALE)
    ground.environment("env")
    decisions = [ground.decision("decision", timeout=120.0)]
    ids = [str(i) for i in range(1, fleet.AIRCRAFT + 1)]
    sim = ground.acsim("fleet", ids)
    deadline = time.monotonic() + 600.0
    while served_so_far(decisions) < 30 and time.monotonic() < deadline:
        time.sleep(0.2)
    again = restart(lab, ground, ("environment",), {"environment": "env"})
    over = ground.mission_over(900.0)
    assert over is not None, "\n".join(ground.decision_process.lines()[-40:])
    # Planning may leave an aircraft without goals: those that took off land.
    flew = sorted({line.split()[1] for line in sim.lines() if line.endswith("(takeoff)")}, key=int)
    ground.wait_landed(flew, 120.0)
    check_mission([d.lines() for d in decisions], sim.lines(), flew, fleet.GOALS)
    report("fleet of 50 aircraft, 100 goals, the environment restarted once",
           f"mission over: {over}",
           {"fleet_restart_environment_first_order_report_periods":
            first_order_periods(ground, ("environment",), again)})
