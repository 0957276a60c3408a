"""The mission tools on a private bus port, against ivy-python peers: acsim
flies an aircraft of the example installation, busprobe decodes and sends,
mapper draws what it heard (test_mapper.py)."""
import os
import re
import signal
import xml.etree.ElementTree as ET

from conftest import DATA, program, wait_until

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}
SVG = "{http://www.w3.org/2000/svg}"

# The reference point of the local frame, and a point about 100 m east and
# 60 m north of it.
REF = (43.4624, 1.2727)
NEAR = (43.46294, 1.27394)


def reports(peer, name):
    """The field words of every `name` line of aircraft 1 the peer got."""
    return [g[3].split() for g in peer.got() if g[2] == name]


def wait_report(peer, name, test, timeout=15.0):
    found = wait_until(lambda: [r for r in reports(peer, name) if test(r)], timeout)
    assert found, f"no {name} as expected in {reports(peer, name)[-5:]}"
    return found


def aircraft_peer(peers, bus):
    peer = peers("env_task", bus)
    peer.bind(r"^(1) (NAV_STATUS|FLIGHT_PARAM|DONE_ONCE)((?: .*)?)$")
    return peer


def test_acsim_goes_ready_obeys_a_takeoff_and_climbs_on(start, peers, bus):
    peer = aircraft_peer(peers, bus)
    sim = start([program("acsim"), "-b", bus, "-a", "1", "-t", "4"], ENV)
    peer.wait_for_peer("acsim")

    # init (block 0) then kill (block 2) by itself: NAV_STATUS ac_id cur_block ...
    wait_report(peer, "NAV_STATUS", lambda r: r[:2] == ["1", "0"])
    wait_report(peer, "NAV_STATUS", lambda r: r[:2] == ["1", "2"])
    lat, lon, alt = (float(w) for w in reports(peer, "FLIGHT_PARAM")[-1][1:4])
    assert abs(lat - REF[0]) < 1e-6 and abs(lon - REF[1]) < 1e-6 and alt == 0.0
    assert len(reports(peer, "NAV_STATUS")[-1]) == 6  # every field of the dictionary

    peer.send("env_task JUMP_TO_BLOCK 1 3")
    wait_report(peer, "NAV_STATUS", lambda r: r[:2] == ["1", "3"])
    # Climbing in the takeoff block, then on to the next block (standby, 4).
    wait_report(peer, "FLIGHT_PARAM", lambda r: 0.0 < float(r[3]) < 60.0)
    wait_report(peer, "NAV_STATUS", lambda r: r[:2] == ["1", "4"])
    wait_report(peer, "FLIGHT_PARAM", lambda r: float(r[3]) == 60.0)
    assert sim.process.poll() is None

    sim.process.send_signal(signal.SIGINT)
    assert sim.wait() == 0
    assert sim.stdout.snapshot()[-1] == "acsim: stopped"
    assert sim.stderr.snapshot() == []


def test_acsim_reports_done_once_after_a_scan_at_a_fast_time_scale(start, peers, bus):
    peer = aircraft_peer(peers, bus)
    start([program("acsim"), "-b", bus, "-a", "1", "-t", "20"], ENV)
    peer.wait_for_peer("acsim")
    peer.send("env_task MOVE_WAYPOINT 1 1 %.7f %.7f 50.00" % REF)
    peer.send("env_task MOVE_WAYPOINT 1 2 %.7f %.7f 50.00" % NEAR)
    peer.send("env_task JUMP_TO_BLOCK 1 5")
    wait_report(peer, "NAV_STATUS", lambda r: r[:2] == ["1", "5"])
    # A sweep of 100 m x 60 m from the reference point: well under a minute
    # of simulated time, a few seconds of wall time.
    assert wait_until(lambda: reports(peer, "DONE_ONCE"), 20.0), "no DONE_ONCE"
    assert reports(peer, "DONE_ONCE")[0] == []
    assert wait_until(lambda: len(reports(peer, "DONE_ONCE")) >= 2, 20.0)


def test_tools_command_lines_help_version_and_errors(start):
    for tool in ("acsim", "busprobe", "mapper", "skorvane-init"):
        name = {"skorvane-init": "skorvane-init"}.get(tool, tool)
        for word in ("-h", "--help", "-help"):
            p = start([program(tool), word], {})  # no user tree, no dictionary needed
            assert p.wait() == 0, (tool, word)
            assert p.stdout.snapshot()[0].startswith(f"Usage: {name} [OPTION...]"), (tool, p.stdout.snapshot())
        p = start([program(tool), "--version"], {})
        assert p.wait() == 0
        assert re.fullmatch(rf"{name} \d+\.\d+\.\d+", p.stdout.snapshot()[0]), p.stdout.snapshot()
        p = start([program(tool), "--no-such-option"], {})
        assert p.wait() == 2
        assert p.stderr.snapshot()[0] == f"{name}: unknown option '--no-such-option'"


def test_acsim_command_line(start):
    for args, text in ((["-a", "9"], "acsim: Not_found: no aircraft '9' in the mission"),
                       (["--aircraft=9"], "acsim: Not_found: no aircraft '9' in the mission"),
                       (["-t", "0"], "acsim: Invalid_argument: -t wants a positive number, not '0'"),
                       (["--time-scale", "x"], "acsim: Invalid_argument: -t wants a positive number, not 'x'"),
                       (["-q"], "acsim: unknown option '-q'"),
                       (["--bus"], "acsim: option '--bus' needs a value")):
        p = start([program("acsim"), *args], ENV)
        assert p.wait() == 2
        assert p.stderr.snapshot()[0] == text


def test_busprobe_decodes_what_a_peer_sends(start, peers, bus):
    probe = start([program("busprobe"), "-b", bus, "-c", "ground"], ENV)
    peer = peers("env_task", bus)
    peer.wait_for_peer("busprobe")
    wait_until(lambda: peer.send("env_task MOVE_WAYPOINT 1 1 43.4624 1.2727 50") > 0, 5.0)
    peer.send("env_task NAV_STATUS 1 2")
    peer.send("env_task EVENT 1 READY")  # another class: not listened to
    probe.stdout.wait_for("NAV_STATUS", 10.0)
    probe.process.send_signal(signal.SIGTERM)
    assert probe.wait() == 0
    # Every line time-stamped; the arrival, then the two messages of the class.
    stamp = r"\d\d:\d\d:\d\d\.\d\d\d "
    out = probe.stdout.snapshot()
    assert all(re.match(stamp, line) for line in out), out
    assert [re.sub("^" + stamp, "", line) for line in out][1:] == [
        "env_task MOVE_WAYPOINT ac_id=1 wp_id=1 lat=43.4624000 long=1.2727000 alt=50.00",
        "env_task NAV_STATUS 1 2  [not decoded: "
        "Vexo.values_of_string: incorrect number of fields in 'NAV_STATUS 1 2']"]
    assert re.fullmatch(stamp + r"env_task connected from 127\.0\.0\.1:\d+", out[0])


def test_busprobe_sends_a_message_a_peer_receives(start, peers, bus):
    peer = peers("env_task", bus)
    peer.bind(r"^planner TOFF (.*)$")
    p = start([program("busprobe"), "-b", bus, "-s", "planner", "send", "PLAN", "TOFF", "ac_id=1"], ENV)
    assert p.wait() == 0
    assert peer.wait_messages(1) == [("busprobe", "1")]
    assert p.stdout.snapshot() == ["sent planner TOFF 1 (to 1 agent)"]


def test_busprobe_refuses_with_the_message_layers_texts(start):
    rows = ((["send", "NOPE", "TOFF"], "busprobe: Failure: Unknown message class: NOPE"),
            (["send", "PLAN", "TAKEOFF"], 'Vexo.Unknown_msg_name("TAKEOFF", "PLAN")'),
            (["send", "PLAN", "TOFF", "ac_id=1", "speed=3"],
             "Vexo.string_of_message: unknown field 'speed' in message 'TOFF'"),
            (["send", "PLAN", "SCAN", "x1=east"], 'busprobe: SCAN x1: int_of_string "east"'),
            (["send", "PLAN", "TOFF", "ac_id"], "'ac_id' is not FIELD=VALUE"))
    for args, text in rows:
        p = start([program("busprobe"), "-b", "127.255.255.255:9", *args], ENV)
        assert p.wait() == 2, args
        assert text in p.stderr.snapshot()[-1], (args, p.stderr.snapshot())
    p = start([program("busprobe"), "-b", "127.255.255.255:9", "-w", "0.3", "send", "PLAN", "TOFF", "ac_id=1"], ENV)
    assert p.wait() == 1
    assert p.stderr.snapshot() == ["busprobe: no agent on the bus took 'busprobe TOFF 1'"]


RECORDING = DATA.parent / "tests/system/fixtures/recordings/example-mission.rec"


def test_mapper_draws_from_a_recording_the_map_a_replay_of_it_draws(start, bus, tmp_path):
    # The example mission flown by scripts/demo's programs, recorded with
    # busprobe --record.
    drawn = tmp_path / "from.svg"
    p = start([program("mapper"), "--from", RECORDING, "-o", drawn], ENV)
    assert p.wait() == 0
    assert p.stdout.snapshot() == [str(drawn)]
    assert p.stderr.snapshot() == []
    assert drawn.read_text().startswith("<?xml")

    live = tmp_path / "live.svg"
    mapper = start([program("mapper"), "-b", bus, "-o", live], ENV)
    mapper.stderr.wait_for("listening on")
    replay = start([program("busprobe"), "-b", bus, "--replay", RECORDING, "--speed", "8"], ENV)
    assert replay.wait(60) == 0, replay.stderr.snapshot()
    mapper.process.send_signal(signal.SIGTERM)
    assert mapper.wait() == 0
    assert live.read_bytes() == drawn.read_bytes()


def test_mapper_refuses_a_broken_recording_naming_the_line(start, tmp_path):
    broken = tmp_path / "broken.rec"
    broken.write_text("0.000000\tacsim\t1 FLIGHT_PARAM 1 43.46 1.27 60.00 20.0 15.00\nnot a line\n")
    p = start([program("mapper"), "--from", broken, "-o", tmp_path / "x.svg"], ENV)
    assert p.wait() == 2
    assert p.stderr.snapshot() == [f"mapper: Invalid_argument: {broken}:2: want SECONDS<tab>SENDER<tab>LINE"]
    assert not (tmp_path / "x.svg").exists()


def test_a_mission_named_by_its_path_needs_no_user_tree(start, tmp_path):
    out = tmp_path / "map.svg"
    no_tree = {"SKORVANE_HOME": str(tmp_path / "none"), "SKORVANE_SRC": str(DATA / "src")}
    p = start([program("mapper"), "--from", RECORDING, "-m", DATA / "home/conf/missions/example.data.xml",
               "-o", out], no_tree)
    assert p.wait() == 0, p.stderr.snapshot()
    assert out.stat().st_size > 0
    p = start([program("mapper"), "--from", RECORDING, "-o", out], no_tree)
    assert p.wait() == 2
    assert p.stderr.snapshot() == [f"mapper: Not_found: no user tree at {tmp_path}/none (run skorvane-init to make one)"]
