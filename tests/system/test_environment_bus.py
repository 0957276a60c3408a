"""The environment program on a private bus: ivy-python agents play the
planner (task orders, class PLAN) and the aircraft (reports, classes
ground and telemetry) and check the exact lines env_task sends and logs.

Fixture blocks: Alpha (aircraft 1) init 0, kill 1, takeoff 2, scan 4,
eight 5, drop 6, nop 7, land 8; Bravo (2) takeoff 3, land 9; Charlie (3)
init 10, kill 11, takeoff 12, scan 13, eight 14, drop 15, nop 16, land 17.
"""
import shutil

from conftest import wait_until
from environment_support import (FIXTURE_HOME, SRC, env_vars, geo_reference, log_texts, sent_lines,
                                 start_on_bus)

# Positions go out with 7 decimals.
DEGREES = 1e-7


def nav_status(id_, block):
    # ac_id cur_block cur_stage block_time stage_time dist_to_wp
    return f"ground NAV_STATUS {id_} {block} 0 12 3 4.5"


def check_waypoint(line, id_, wp, point, alt):
    words = line.split()
    assert words[:3] == ["MOVE_WAYPOINT", id_, str(wp)], line
    lat, lon = geo_reference([point])[0]
    assert abs(float(words[3]) - lat) <= DEGREES, (line, lat)
    assert abs(float(words[4]) - lon) <= DEGREES, (line, lon)
    assert words[5] == f"{alt:.2f}", line


def test_toff_jumps_to_the_takeoff_block(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner TOFF 2")
    assert sent_lines(planner, 1) == ["JUMP_TO_BLOCK 2 3"]
    env.stdout.wait_for("recieves TOFF")
    assert log_texts(env.stdout.snapshot()) == ["recieves TOFF(2)"]


def test_land_jumps_and_reports_landed_at_once(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner LAND 1")
    assert sent_lines(planner, 2) == ["JUMP_TO_BLOCK 1 8", "EVENT 1 LANDED"]
    env.stdout.wait_for("sends LANDED")
    assert log_texts(env.stdout.snapshot()) == ["sends LANDED(1)"]


def test_drop_moves_both_waypoints_then_jumps(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner DROP 1 100 -50 80")  # ac_id x y z
    lines = sent_lines(planner, 3)
    check_waypoint(lines[0], "1", 1, (100, -50), 80)
    check_waypoint(lines[1], "1", 2, (400, -50), 80)
    assert lines[2] == "JUMP_TO_BLOCK 1 6"
    env.stdout.wait_for("recieves DROP")
    assert log_texts(env.stdout.snapshot()) == ["recieves DROP(1, (100,-50))"]


def test_eight_at_the_origin(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner EIGHT 3 0 0 120")
    lines = sent_lines(planner, 3)
    assert lines[0] == "MOVE_WAYPOINT 3 1 43.4624000 1.2727000 120.00"
    check_waypoint(lines[1], "3", 2, (150, 0), 120)
    assert lines[2] == "JUMP_TO_BLOCK 3 14"


def test_scan_moves_the_corners(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner SCAN 1 0 0 200 100 50")  # ac_id x1 y1 x2 y2 z
    planner.send("planner SCAN 1 -5 7 -300 -900 60")
    lines = sent_lines(planner, 6)
    check_waypoint(lines[0], "1", 1, (0, 0), 50)
    check_waypoint(lines[1], "1", 2, (200, 100), 50)
    assert lines[2] == "JUMP_TO_BLOCK 1 4"
    check_waypoint(lines[3], "1", 1, (-5, 7), 60)
    check_waypoint(lines[4], "1", 2, (-300, -900), 60)
    assert lines[5] == "JUMP_TO_BLOCK 1 4"
    env.stdout.wait_for("recieves SCAN", count=2)
    assert log_texts(env.stdout.snapshot()) == ["recieves SCAN(1, (0,0), (200,100))",
                                                "recieves SCAN(1, (-5,7), (-300,-900))"]


def test_reports_give_ready_flying_and_success(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    aircraft = peers("ground", bus)
    aircraft.wait_for_peer("env_task")
    # The environment tells a joining peer's arrival with the states it
    # knows: the reports wait for it, so that aircraft 1 is not heard yet.
    env.stdout.wait_for(r"^env_task: ground@\S+ joined the bus$")
    for block in (0, 1, 1, 2, 2, 3):
        aircraft.send(nav_status("1", block))
    assert sent_lines(planner, 2) == ["EVENT 1 READY", "EVENT 1 FLYING"]
    planner.send("planner DROP 1 10 10 80")
    # The order's receipt, after its ground lines: the aircraft's state with
    # the task it now flies.
    assert sent_lines(planner, 6)[5] == "STATE 1 FLYING DROP 10 10 10 10 80"
    for block in (6, 7, 7):
        aircraft.send(nav_status("1", block))
    # The first report of Charlie (init 10) in its kill block: no READY,
    # its last block is 0; but the planner, which joined before Charlie was
    # heard, is told its state.
    aircraft.send(nav_status("3", 11))
    aircraft.send(nav_status("2", 2))  # Bravo: init 0, kill 2
    assert sent_lines(planner, 10)[6:] == ["EVENT 1 SUCCESS", "EVENT 1 SUCCESS", "STATE 3 READY NONE 0 0 0 0 0",
                                           "EVENT 2 READY"]
    env.stdout.wait_for("sends READY\\(2\\)")
    assert [t for t in log_texts(env.stdout.snapshot()) if t.startswith("sends")] == [
        "sends READY(1)", "sends FLYING(1)", "sends STATE(1, FLYING, DROP)", "sends SUCCESS(1)", "sends SUCCESS(1)",
        "sends STATE(3, READY, NONE)", "sends READY(2)"]
    assert env.stderr.snapshot() == []


def outcomes(start, peers, bus, count):
    env, planner = start_on_bus(start, peers, bus)
    aircraft = peers("plane", bus)
    aircraft.wait_for_peer("env_task")
    planner.send("planner EIGHT 3 0 0 100")
    sent_lines(planner, 3)
    for _ in range(4):
        aircraft.send("3 DONE_ONCE")
    lines = sent_lines(planner, 5)
    planner.send("planner SCAN 3 0 0 100 100 100")
    sent_lines(planner, 8)
    for _ in range(count - 2):
        aircraft.send("3 DONE_ONCE")
    lines = sent_lines(planner, 8 + count - 2)
    env.stdout.wait_for("recieves DONE_ONCE", count=count + 2)
    events = [l for l in lines if l.startswith("EVENT")]
    assert len(events) == count
    assert all(e in ("EVENT 3 SUCCESS", "EVENT 3 TIMEOUT") for e in events), events
    env.stop()
    return events


def test_outcomes_at_every_second_eight_turn_and_every_scan_turn_repeat_across_runs(start, peers, bus):
    from conftest import private_bus
    first = outcomes(start, peers, bus, 12)
    with private_bus() as another_bus:
        second = outcomes(start, peers, another_bus, 12)
    assert first == second
    assert len(set(first)) == 2  # twelve fair draws that never differ would be a broken generator


def test_done_once_without_a_task_logs_only(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    aircraft = peers("plane", bus)
    aircraft.wait_for_peer("env_task")
    aircraft.send("2 DONE_ONCE")
    env.stdout.wait_for("recieves DONE_ONCE")
    planner.send("planner TOFF 2")
    assert sent_lines(planner, 1) == ["JUMP_TO_BLOCK 2 3"]
    assert log_texts(env.stdout.snapshot()) == ["recieves DONE_ONCE(2)", "recieves TOFF(2)"]


def test_order_for_an_unregistered_aircraft_prints_one_line(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner TOFF 9")
    planner.send("planner DROP 9 1 2 3")
    planner.send("planner TOFF 1")
    assert sent_lines(planner, 1) == ["JUMP_TO_BLOCK 1 2"]
    env.stderr.wait_for("DROP")
    assert env.stderr.snapshot() == ["environment: TOFF: Not_found: aircraft '9' is not registered",
                                     "environment: DROP: Not_found: aircraft '9' is not registered"]
    assert log_texts(env.stdout.snapshot()) == ["recieves DROP(9, (1,2))", "recieves TOFF(1)"]


def test_an_order_with_a_point_the_projection_refuses_moves_nothing(start, peers, bus):
    # The second corner lies 400 km west of the reference point: a negative
    # easting. Neither waypoint moves, and the next order is served.
    env, planner = start_on_bus(start, peers, bus)
    planner.send("planner SCAN 1 0 0 -400000 0 50")
    planner.send("planner TOFF 1")
    assert sent_lines(planner, 1) == ["JUMP_TO_BLOCK 1 2"]
    env.stderr.wait_for("SCAN")
    assert env.stderr.snapshot() == ["environment: SCAN: Invalid_argument: Latlong.of_utm"]
    assert log_texts(env.stdout.wait_for("TOFF")) == ["recieves TOFF(1)"]
    assert log_texts(env.stdout.snapshot()) == ["recieves SCAN(1, (0,0), (-400000,0))", "recieves TOFF(1)"]


def test_flight_param_with_an_integer_alt_fails_the_handler(start, peers, bus, tmp_path):
    # A dictionary whose FLIGHT_PARAM carries the altitude as an integer.
    src = tmp_path / "src"
    shutil.copytree(SRC, src)
    dictionary = src / "conf" / "messages.xml"
    text = dictionary.read_text()
    old = '<field name="alt" type="float" format="%.2f" unit="m"/>      <!-- altitude -->'
    assert old in text
    dictionary.write_text(text.replace(old, '<field name="alt" type="int16" unit="m"/>'))

    planner = peers("planner", bus)
    planner.bind("^env_task (.*)")
    from environment_support import environment
    env = start([environment(), "-b", bus], {"SKORVANE_HOME": str(FIXTURE_HOME), "SKORVANE_SRC": str(src)})
    env.stdout.wait_for("^Main Loop\\(\\)$")
    planner.wait_for_peer("env_task")
    assert wait_until(lambda: planner.send("planner TOFF 1") >= 1)
    sent_lines(planner, 1)
    planner.send("g FLIGHT_PARAM 1 43.46 1.27 120 0.0 15.0")
    planner.send("planner TOFF 2")
    assert sent_lines(planner, 2)[1] == "JUMP_TO_BLOCK 2 3"
    assert env.stderr.snapshot() == ["environment: FLIGHT_PARAM: Invalid_argument: Vexo.float_assoc"]
