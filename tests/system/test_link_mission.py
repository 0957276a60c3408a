"""The example mission flown over radio links by the real programs: each
aircraft is an acsim --serial behind its own skorvane-radio channel
(57600 baud, byte error rate 1e-4) and skorvane-link on the ground end;
the environment and the decision program (on a private X server) are on
the bus and see the aircraft only through the links."""
import shutil
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program, wait_until  # noqa: E402
from decision_x import display  # noqa: E402,F401
from link_support import RadioLink  # noqa: E402

MISSION = "example.data.xml"
AIRCRAFT = ("1", "2", "3")
TIME_SCALE = "20"
# Wall time the mission may take before the test gives up (seconds).
MISSION_LIMIT = 150.0


class RadioMission:
    def __init__(self, start, peers, bus, display, tmp_path, debug=""):
        home = tmp_path / "home"
        shutil.copytree(DATA / "home", home)
        env = {"SKORVANE_HOME": str(home), "SKORVANE_SRC": str(DATA / "src")}
        self.peer = peers("operator", bus)
        self.environment = start([program("environment"), "-b", bus, "-m", MISSION], env)
        self.decision = start([program("decision"), "-b", bus, "-m", MISSION],
                              {**env, **display.env(), "VEXO_DEBUG": debug})
        for name in ("env_task", "vyx"):
            self.peer.wait_for_peer(name, 20.0)
        self.decision.stdout.wait_for(r"\[deliberative\] starts planning", 20.0)
        wait_until(lambda: False, 0.5)  # the decision program's bindings reach the environment
        self.links = {a: RadioLink(start, tmp_path, a, bus, env, MISSION, TIME_SCALE) for a in AIRCRAFT}

    def over(self):
        line = self.decision.stdout.wait_for(r"\[executive\] mission over", MISSION_LIMIT)[0]
        assert line.endswith("mission over: 7 of 7 goals served"), "\n".join(self.decision.stdout.snapshot())
        return line

    def stop_links(self):
        """Stops every link program; returns each one's closing lines."""
        for r in self.links.values():
            r.sim.stop()
        # The channels deliver what they hold at the line's speed: a moment
        # for the last bytes to reach the links, which read what is waiting
        # before they end.
        wait_until(lambda: False, 1.0)
        for r in self.links.values():
            r.link.stop()
            r.radio.stop()
        return {a: (r.link.stdout.snapshot(), r.radio.stdout.snapshot()) for a, r in self.links.items()}


def carried(radio_lines):
    return [line for line in radio_lines if line.startswith("radio: A to B: ")][0]


def test_the_example_mission_is_flown_over_radio_links(start, peers, bus, display, tmp_path):
    m = RadioMission(start, peers, bus, display, tmp_path)
    m.over()
    for a, (link_lines, radio_lines) in m.stop_links().items():
        report = [line for line in link_lines if line.startswith(f"link: aircraft {a} (sender id {a}): ")]
        assert report and int(report[-1].split(": ")[2].split()[0]) > 100, link_lines
        # What the channel carried and what the link read agree.
        read = [line for line in link_lines if line.startswith("link: line: ")][-1]
        assert f"{carried(radio_lines).split(', ')[1].split()[0]} bytes read" in read, (read, radio_lines)


def test_a_10_second_outage_of_one_link_in_flight_is_told_and_the_mission_goes_on(start, peers, bus, display,
                                                                                tmp_path):
    m = RadioMission(start, peers, bus, display, tmp_path, debug="S")
    m.decision.stdout.wait_for(r"\[executive\] sends (SCAN|DROP|EIGHT) 1 ", 60.0)
    r = m.links["1"]
    r.radio.process.send_signal(signal.SIGUSR1)
    r.radio.stdout.wait_for(r"^radio: outage of 10 s$", 5.0)
    silent = r.link.stdout.wait_for(r"^link: aircraft 1 silent", 10.0)[0]
    assert silent.startswith("link: aircraft 1 silent for 3.0 s: "), silent
    # The decision program's record of the aircraft: silent, in its log and
    # on its row (the state line that VEXO_DEBUG=S prints as it is drawn).
    assert len(m.decision.stdout.wait_for(r"\[console\] 1 silent: no report for 3\.\d s$", 5.0)) == 1
    m.decision.stderr.wait_for(r"^screen: silent for [3-9] s, ", 5.0)
    back = r.link.stdout.wait_for(r"^link: aircraft 1 heard again after ", 20.0)[0]
    quiet = float(back.split(" after ")[1].split()[0])
    assert 9.0 <= quiet <= 12.0, back
    m.decision.stdout.wait_for(r"\[console\] 1 heard again$", 5.0)
    # The other links heard their aircraft all along.
    for a in ("2", "3"):
        assert not any("silent" in line for line in m.links[a].link.stdout.snapshot())
    m.over()
    lines = m.stop_links()
    outage = carried(lines["1"][1])
    assert int(outage.split(", ")[3].split()[0]) > 0, outage  # bytes dropped
