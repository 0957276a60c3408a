"""The ground segment survives its own programs, on one host and a private
bus: the environment, decision and the aircraft (one acsim for the three)
started in any order, decision started while the aircraft already fly,
and the environment, decision or both killed mid-mission and started
again after an outage. Each run ends with every goal of the example
mission served once, every aircraft landed and no take-off ordered in the
air (fixtures/decision/recovery_run.py says how that is read).

SKORVANE_RECOVERY_MANY=1 runs the many-run variants as well (every start
order, each restart at three random moments, decision alone restarted);
they are not run by default."""
import itertools
import os
import random
import re
import shutil
import signal
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import display  # noqa: E402,F401
from recovery_run import REPORT_PERIOD_S, check_mission, first_order_after, landed, over  # noqa: E402

MANY = os.environ.get("SKORVANE_RECOVERY_MANY", "") not in ("", "0")
MISSION = "example.data.xml"
TIME_SCALE = "60"
MISSION_LIMIT = 120.0
OUTAGE_S = 10.0
STEP_S = 0.5  # between two programs started one after the other


def report(title, text, figures):
    """Prints the lines and figures and adds them to
    <build>/recovery/figures.txt."""
    lines = [f"== {title}"] + text + [f"figure: {name} = {value}" for name, value in figures.items()]
    folder = Path(os.environ.get("SKORVANE_BUILD", ".")) / "recovery"
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "figures.txt", "a") as out:
        out.write("\n".join(lines) + "\n")
    print("\n" + "\n".join(lines))


class Ground:
    """The programs of one mission run; every process started is kept."""

    def __init__(self, start, bus, display, tmp_path):
        self.start_, self.bus, self.display = start, bus, display
        home = tmp_path / "home"
        shutil.copytree(DATA / "home", home)
        self.env = {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}
        self.environments, self.decisions, self.sims = [], [], []

    def environment(self):
        p = self.start_([program("environment"), "-b", self.bus, "-m", MISSION], self.env)
        self.environments.append(p)
        return p

    def decision(self):
        p = self.start_([program("decision"), "-b", self.bus, "-m", MISSION], {**self.env, **self.display.env()})
        self.decisions.append(p)
        return p

    def aircraft(self):
        p = self.start_([program("acsim"), "-b", self.bus, "-m", MISSION, "-t", TIME_SCALE], self.env)
        self.sims.append(p)
        return p

    def start(self, name):
        return {"environment": self.environment, "decision": self.decision, "aircraft": self.aircraft}[name]()

    @staticmethod
    def kill(p):
        p.process.send_signal(signal.SIGKILL)
        p.process.wait(10)

    def served_count(self):
        return sum(1 for d in self.decisions for s in d.stdout.snapshot() if "goal served by" in s)

    def finish(self):
        """Waits for the mission to be over, then for the landings; checks."""
        done = wait_until(lambda: over(self.decisions[-1].stdout.snapshot()), MISSION_LIMIT, 0.2)
        assert done, "\n".join(self.decisions[-1].stdout.snapshot()[-40:] + self.decisions[-1].stderr.snapshot()[-10:])
        acsim = self.sims[-1]
        wait_until(lambda: all(landed(acsim.stdout.snapshot(), a) for a in ("1", "2", "3")), 30.0, 0.2)
        return check_mission([d.stdout.snapshot() for d in self.decisions], acsim.stdout.snapshot())


def fly_in_order(ground, order):
    for name in order:
        ground.start(name)
        time.sleep(STEP_S)
    return ground.finish()


ORDERS = list(itertools.permutations(("environment", "decision", "aircraft")))
CI_ORDERS = [("aircraft", "environment", "decision")]


@pytest.mark.parametrize("order", ORDERS if MANY else CI_ORDERS, ids="-".join)
def test_the_programs_may_start_in_any_order(start, bus, display, tmp_path, order):
    fly_in_order(Ground(start, bus, display, tmp_path), order)


def test_decision_started_while_the_aircraft_fly(start, peers, bus, display, tmp_path):
    # Someone else took the aircraft off: decision takes them as they are,
    # in the air, and orders no take-off.
    ground = Ground(start, bus, display, tmp_path)
    env = ground.environment()
    operator = peers("operator", bus)
    operator.wait_for_peer("env_task")
    ground.aircraft()
    env.stdout.wait_for(r"sends READY\(3\)", 20.0)
    for a in ("1", "2", "3"):
        operator.send(f"operator TOFF {a}")
    env.stdout.wait_for(r"sends FLYING\(\d\)", 20.0, count=3)
    decision = ground.decision()
    ground.finish()
    lines = decision.stdout.snapshot()
    # The first order to each aircraft is a task, not a take-off (a later
    # TOFF takes off again one that has landed).
    for a in ("1", "2", "3"):
        first = next(s for s in lines if re.search(rf"\[executive\] sends \w+ {a}\b", s))
        assert "sends TOFF" not in first, "\n".join(lines)
    assert len([s for s in lines if "taken over: FLYING" in s]) == 3, lines


def restart_mid_mission(ground, which, served_before):
    """Kills the programs named in `which` once `served_before` goals are
    served, and starts them again after the outage; returns (the moment
    they were started again, the new processes)."""
    wait_until(lambda: ground.served_count() >= served_before, MISSION_LIMIT, 0.1)
    for name in which:
        ground.kill(ground.environments[-1] if name == "environment" else ground.decisions[-1])
    time.sleep(OUTAGE_S)
    again = time.time()
    return again, {name: ground.start(name) for name in which}


def day_seconds(t):
    """Seconds of the local day of the wall time t, as the log lines stamp it."""
    lt = time.localtime(t)
    return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t % 1)


def first_order_seconds(again, new):
    """Seconds from the restart to the first order that follows it: the
    first order the restarted environment receives, or the first the
    restarted decision sends."""
    p = new.get("environment") or new["decision"]
    pattern = r"\[env\] recieves " if "environment" in new else r"\[executive\] sends "
    first = first_order_after(p.stdout.snapshot(), pattern)
    return None if first is None else first - day_seconds(again)


RESTARTS = [("environment",), ("decision",), ("environment", "decision")]
CI_RESTARTS = [("environment",), ("environment", "decision")]


@pytest.mark.parametrize("which", RESTARTS if MANY else CI_RESTARTS, ids="+".join)
def test_a_program_killed_mid_mission_is_recovered(start, bus, display, tmp_path, which):
    rng = random.Random(7)
    moments = [rng.randint(1, 6) for _ in range(3)] if MANY else [3]
    for run, served_before in enumerate(moments):
        ground = Ground(start, bus, display, tmp_path / f"run{run}")
        ground.environment()
        ground.decision()
        time.sleep(STEP_S)
        ground.aircraft()
        again, new = restart_mid_mission(ground, which, served_before)
        ground.finish()
        seconds = first_order_seconds(again, new)
        told = [s for s in new[which[-1]].stdout.snapshot() if "taken over" in s or "sent again" in s
                or "served before" in s or "[env] found" in s or "[executive] sends" in s][:8]
        report(f"restart of {'+'.join(which)} after {served_before} goals served", told,
               {f"restart_{'_'.join(which)}_first_order_report_periods":
                None if seconds is None else round(seconds / REPORT_PERIOD_S, 2)})
        for p in ground.environments + ground.decisions + ground.sims:
            p.stop()
