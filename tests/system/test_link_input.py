"""skorvane-link on a pty standing for a modem: what it publishes of good
packets, how it treats every kind of bad one, the bus lines it sends down
and those it does not, a device that does not open and one that goes
away and comes back; ivy-python peers on the bus."""
import os
import signal
import time

from conftest import DATA, program, wait_until
from link_support import Modem, done_once, flight_param, nav_status, packet

ENV = {"SKORVANE_SRC": str(DATA / "src")}
REPORTS = r"^(\S+) ((?:NAV_STATUS|FLIGHT_PARAM|DONE_ONCE)(?: .*)?)$"


def start_link(start, path, bus, *aircraft):
    args = [program("skorvane-link"), "-d", path, "-b", bus]
    for a in aircraft:
        args += ["-a", a]
    link = start(args, ENV)
    link.stdout.wait_for(r"^link: on ", 10.0)
    return link


def test_a_device_that_does_not_open_ends_the_link_with_the_path_and_status_2(start, bus, tmp_path):
    link = start([program("skorvane-link"), "-d", tmp_path / "no-modem", "-a", "1", "-b", bus], ENV)
    assert link.wait(10) == 2
    assert link.stderr.snapshot() == [
        f"link: Failure: Error opening modem serial device : fd < 0 ({tmp_path / 'no-modem'})"]


def test_only_good_whole_packets_reach_the_bus_and_bad_ones_are_counted_and_told(start, peers, bus, tmp_path):
    modem = Modem(str(tmp_path / "modem"))
    peer = peers("watcher", bus)
    peer.bind(REPORTS)
    link = start_link(start, modem.path, bus, "1", "SCOUT:7")
    peer.wait_for_peer("link")

    good_nav = packet(nav_status(1, "1"))
    bad_checksum = bytearray(good_nav)
    bad_checksum[-1] ^= 0xFF
    modem.write(b"noise without a start byte"
                + good_nav
                + bytes(bad_checksum)
                + packet(nav_status(1, "1")[:-2])  # ends inside the last field
                + packet(bytes([1]))  # a payload of a sender alone
                + packet(bytes([1, 5]))  # no message 5 in "ground"
                + packet(bytes([1, 130]))  # no message 2 in "telemetry"
                + packet(nav_status(9, "9"))  # not an aircraft of this link
                + packet(nav_status(1, "2"))  # another aircraft's id from sender 1
                + packet(nav_status(1, "1") + b"x")  # a byte after the last field
                + packet(flight_param(1, "1", lat=float("nan")))
                + packet(bytes([1, 3]) + b"\x011\x03")  # JUMP_TO_BLOCK: an order does not come down
                + packet(done_once(7))
                + packet(flight_param(1, "1")))
    got = peer.wait_messages(3)
    time.sleep(1.0)
    assert [g[1:] for g in peer.got()] == [
        ("1", "NAV_STATUS 1 4 1 12 3 151.2"),
        ("SCOUT", "DONE_ONCE"),
        ("1", "FLIGHT_PARAM 1 43.4623985 1.2727000 50.00 270.5 15.00"),
    ], got
    assert all(g[0] == "link" for g in peer.got())

    errors = link.stderr.snapshot()
    for kind in ("short payload", "unknown id", "unknown sender", "out of range", "not whole", "wrong way"):
        assert any(f"refused ({kind})" in line for line in errors), (kind, errors)
    assert any("bad checksum" in line for line in errors), errors
    assert any("link: refused (out of range): NAV_STATUS: field ac_id: '2' from sender id 1 (aircraft 1)" == line
               for line in errors), errors
    assert not any("message_of_id" in line for line in errors), errors

    # A flood of damaged packets: at most one line a kind a second.
    before = len(link.stderr.snapshot())
    started = time.monotonic()
    for _ in range(200):
        modem.write(packet(nav_status(1, "1")[:-2]))
        time.sleep(0.005)
    time.sleep(0.5)
    flood = [line for line in link.stderr.snapshot()[before:] if "short payload" in line]
    assert 1 <= len(flood) <= time.monotonic() - started + 1, flood
    assert len(peer.got()) == 3

    link.process.send_signal(signal.SIGUSR1)
    report = link.stdout.wait_for(r"^link: aircraft 1 \(sender id 1\): ", 5.0)[0]
    assert report.startswith("link: aircraft 1 (sender id 1): 2 good packets, "), report
    assert report.endswith(", refused: 2 unknown id, 1 wrong way, 202 short payload, 1 not whole, 2 out of range"), report
    line = link.stdout.wait_for(r"^link: line: ", 5.0)[0]
    assert ", 1 bad checksums, " in line and line.endswith(", 1 unknown sender"), line
    assert link.stdout.wait_for(r"^link: aircraft SCOUT \(sender id 7\): 1 good packets, ")


def test_only_forwarded_orders_for_the_links_aircraft_go_down_and_one_that_does_not_fit_is_told(
        start, peers, bus, tmp_path):
    modem = Modem(str(tmp_path / "modem"))
    ground = peers("env_task", bus)
    link = start_link(start, modem.path, bus, "1", "SCOUT:7")
    ground.wait_for_peer("link")
    wait_until(lambda: False, 0.3)  # the link's bindings reach the peer

    ground.send("env_task JUMP_TO_BLOCK 1 3")
    assert modem.read(0.5) == packet(bytes([1, 3]) + b"\x011\x03")
    modem.write(packet(nav_status(1, "1", block=3)))  # the aircraft confirms it
    ground.send("env_task MOVE_WAYPOINT SCOUT 2 43.5 1.25 50.00")
    got = modem.read()
    assert got[:2] == bytes([0x99, len(got)]) and got[2:4] == bytes([7, 4]), got.hex()

    for line in ("env_task JUMP_TO_BLOCK 2 3",  # another link's aircraft
                 "env_task JUMP_TO_BLOCK 01 3",  # "01" is not "1"
                 "env_task NAV_STATUS 1 4 1 12 3 151.2",  # not forwarded
                 "env_task EVENT 1 READY"):  # not of the class
        ground.send(line)
    ground.send("env_task JUMP_TO_BLOCK 1 300")
    ground.send("env_task MOVE_WAYPOINT 1 256 43.5 1.25 50.00")
    assert modem.read(1.5) == b""
    errors = link.stderr.wait_for(r"not sent", 5.0)
    assert errors[0] == "link: JUMP_TO_BLOCK from env_task for 1 not sent: field block_id: 300 outside uint8 (0..255)"
    # The second kind of the same trouble within the second is held back, then told.
    time.sleep(1.1)
    ground.send("env_task MOVE_WAYPOINT 1 256 43.5 1.25 50.00")
    line = link.stderr.wait_for(r"MOVE_WAYPOINT from env_task for 1 not sent", 5.0)[0]
    assert line == ("link: MOVE_WAYPOINT from env_task for 1 not sent: field wp_id: 256 outside uint8 (0..255)"
                    " (1 more like it)"), line
    assert modem.read(0.5) == b""


def test_an_order_the_aircraft_does_not_confirm_goes_again_with_its_waypoints(start, peers, bus, tmp_path):
    modem = Modem(str(tmp_path / "modem"))
    ground = peers("env_task", bus)
    link = start_link(start, modem.path, bus, "1")
    ground.wait_for_peer("link")
    wait_until(lambda: False, 0.3)  # the link's bindings reach the peer
    ground.send("env_task MOVE_WAYPOINT 1 2 43.5 1.25 50.00")
    ground.send("env_task JUMP_TO_BLOCK 1 6")
    first = modem.read(0.5)
    jump = packet(bytes([1, 3]) + b"\x011\x06")
    assert first.endswith(jump) and first.startswith(bytes([0x99, len(first) - len(jump), 1, 4])), first.hex()
    # No NAV_STATUS of block 6: after a second the group goes again, in order.
    again = modem.read(1.5)
    assert again.startswith(first), (again.hex(), first.hex())
    assert link.stdout.wait_for(r"^link: orders for 1 sent again: JUMP_TO_BLOCK 6 unconfirmed \(sending 2 of 5\)$")
    # A report of another block confirms nothing; one of block 6 does.
    modem.write(packet(nav_status(1, "1", block=5)))
    modem.write(packet(nav_status(1, "1", block=6)))
    modem.read(1.0)
    assert modem.read(2.0) == b""
    assert not any("sending 4" in line for line in link.stdout.snapshot())


def test_a_device_that_goes_away_is_opened_again_every_second_and_the_bus_stays_up(start, peers, bus, tmp_path):
    modem = Modem(str(tmp_path / "modem"))
    peer = peers("watcher", bus)
    peer.bind(REPORTS)
    link = start_link(start, modem.path, bus, "1")
    peer.wait_for_peer("link")
    modem.write(packet(nav_status(1, "1")))
    peer.wait_messages(1)

    modem.unplug()
    gone = link.stderr.wait_for(r" gone ", 5.0)[0]
    assert gone.startswith(f"link: {modem.path} gone (") and gone.endswith("); trying again every second"), gone
    time.sleep(2.5)
    assert len([line for line in link.stderr.snapshot() if " gone " in line]) == 1
    assert link.process.poll() is None
    # The bus side is up: an order for its aircraft is refused, not lost silently.
    peer.send("watcher JUMP_TO_BLOCK 1 3")
    assert link.stderr.wait_for(r"JUMP_TO_BLOCK for 1 not sent: .* is gone$", 5.0)

    modem.open()
    assert link.stderr.wait_for(rf"^link: {modem.path} back$", 5.0)
    modem.write(packet(flight_param(1, "1")))
    assert peer.wait_messages(2)[1][1:] == ("1", "FLIGHT_PARAM 1 43.4623985 1.2727000 50.00 270.5 15.00")
    assert peer.connected.count("link") == 1, "the link never left the bus"


def test_acsim_behind_a_device_that_does_not_open_ends_with_the_path_and_status_2(start, tmp_path):
    env = {**ENV, "SKORVANE_HOME": str(DATA / "home")}
    sim = start([program("acsim"), "--serial", tmp_path / "no-modem", "-a", "1"], env)
    assert sim.wait(10) == 2
    assert sim.stderr.snapshot() == [
        f"acsim: Failure: Error opening modem serial device : fd < 0 ({tmp_path / 'no-modem'})"]
    sim = start([program("acsim"), "--serial", tmp_path / "no-modem", "--baud", "9601", "-a", "1"], env)
    assert sim.wait(10) == 2
    assert sim.stderr.snapshot() == ["acsim: Invalid_argument: Serial.speed_of_baudrate"]


def test_acsim_behind_a_modem_reports_as_packets_and_obeys_orders_for_its_aircraft_only(start, tmp_path):
    modem = Modem(str(tmp_path / "modem"))
    env = {**ENV, "SKORVANE_HOME": str(DATA / "home")}
    sim = start([program("acsim"), "--serial", modem.path, "-a", "1", "-t", "20"], env)
    sim.stdout.wait_for(r"^acsim: on .* at 57600 baud", 10.0)
    got = modem.read(1.0)
    # Its reports, framed: NAV_STATUS (22 bytes) and FLIGHT_PARAM (28) of sender 1.
    assert got[:4] == bytes([0x99, 22, 1, 1]) and got[22:26] == bytes([0x99, 28, 1, 2]), got[:60].hex()
    modem.write(packet(bytes([2, 3]) + b"\x012\x03")  # for an aircraft it does not fly
                + packet(bytes([1, 3]) + b"\x011\x03"))  # JUMP_TO_BLOCK 1 3: take off
    assert sim.stdout.wait_for(r"^acsim: 1 jumps to block 3 \(takeoff\)$", 5.0)
    assert any("refused (unknown sender): sender id 2" in line for line in sim.stderr.snapshot())
