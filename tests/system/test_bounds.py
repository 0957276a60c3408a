"""What a hostile peer or input can cost, against the real programs.

Each attack runs for ATTACK_SECONDS (SKORVANE_ATTACK_SECONDS; a short run by
default, a long one under the "attack" label when the build is configured
with -DSKORVANE_ATTACK_TESTS=ON) while good peers keep working; every test
counts what the good peers get (nothing may be lost) and measures what the
attack cost against the bound the program promises.
"""
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import DATA, Program, peak_memory, program, sanitized, wait_until
from environment_support import FIXTURE_HOME, start_on_bus
from ivy_support import RawPeer, agent_ports, bus_listener

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))
from decision_x import display, find_window, start_decision  # noqa: E402,F401  (display is a fixture)

ATTACK_SECONDS = float(os.environ.get("SKORVANE_ATTACK_SECONDS", "2"))

# log/Complaints.h's default budget of one source (a peer connection and a
# kind of complaint), bytes.
BURST = 4096
RATE = 512

# Lines that each give a complaint: a bad number, a wrong field count with a
# terminal-clearing sequence, an unknown aircraft with a 100 kB id, a bad
# DROP, an unknown aircraft in SCAN.
CLEAR_SCREEN = "\x1b[2J\x1b[H"
BAD_LINES = [
    "attacker DROP 1 12x 3 4",
    f"attacker TOFF {CLEAR_SCREEN}you have been owned x",
    "attacker TOFF " + "\u00e9" * 50000,
    "attacker SCAN 9 1 2 3 4 5",
    "attacker EIGHT 1 x y z",
    f"attacker DROP {CLEAR_SCREEN} 60 1 2",
]


def flood(peer, lines, seconds):
    """Sends `lines` round and round for `seconds`; returns how many were sent."""
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for line in lines:
            peer.send(line)
            sent += 1
    return sent


def test_complaints_of_the_environment_are_bounded_per_peer_and_the_planner_loses_nothing(start, peers, bus):
    env, planner = start_on_bus(start, peers, bus, FIXTURE_HOME)
    attacker = peers("attacker", bus)
    attacker.wait_for_peer("env_task")
    # The attacker's own first lines, one of each, are shown: escaped, cut.
    for line in BAD_LINES:
        attacker.send(line)
    env.stderr.wait_for("^environment: DROP: Not_found")
    shown = env.stderr.snapshot()
    assert shown[0] == "environment: DROP: cannot read 'DROP 1 12x 3 4': int_of_string"
    assert shown[1] == ("environment: TOFF: cannot read 'TOFF \\x1b[2J\\x1b[Hyou have been owned x': "
                        "Vexo.values_of_string: incorrect number of fields in 'TOFF \\x1b[2J\\x1b[Hyou have been owned x'")
    assert re.fullmatch(r"environment: TOFF: Not_found: aircraft '(\u00e9)+\.\.\. \(\d+ bytes\)", shown[2]), shown[2]
    assert len(shown[2].encode()) < 300
    assert shown[5] == "environment: DROP: Not_found: aircraft '\\x1b[2J\\x1b[H' is not registered"
    # The order's log line on standard output shows the id escaped too.
    env.stdout.wait_for(r"recieves DROP\(\\x1b\[2J\\x1b\[H, \(60,1\)\)$")

    # The flood, while the planner orders TOFF 1 and LAND 1 in turn.
    before = len(env.stderr.snapshot())
    orders = []

    def order():
        end = time.monotonic() + ATTACK_SECONDS
        while time.monotonic() < end:
            orders.append(planner.send("planner TOFF 1") + planner.send("planner LAND 1"))
            time.sleep(0.01)

    ordering = threading.Thread(target=order)
    began = time.monotonic()
    ordering.start()
    sent = flood(attacker, BAD_LINES, ATTACK_SECONDS)
    ordering.join()
    seconds = time.monotonic() - began
    # Every order is carried out, in order: JUMP_TO_BLOCK for each, EVENT
    # LANDED for each LAND.
    wanted = 3 * len(orders)
    got = wait_until(lambda: len([m for m in planner.got() if m[0] == "env_task"]) >= wanted, 60)
    assert got, (len(planner.got()), wanted)
    # The count of what was left out comes within a second or two of quiet.
    env.stderr.wait_for(r"^environment: \d+ lines from attacker@127\.0\.0\.1:\d+ \((DROP|TOFF|SCAN|EIGHT)\) left out$",
                        timeout=10)
    time.sleep(1.5)
    flood_lines = env.stderr.snapshot()[before:]
    flood_bytes = sum(len(line.encode()) + 1 for line in flood_lines)
    # Four kinds of complaint from one connection: four sources.
    bound = 4 * (BURST + RATE * (seconds + 3))
    print(f"\nattacker sent {sent} bad lines in {seconds:.1f} s; standard error got {flood_bytes} bytes "
          f"({flood_bytes / seconds:.0f} bytes per attacker-second, bound {bound / seconds:.0f}); "
          f"planner's orders {len(orders) * 2}, all carried out")
    assert sent > 1000
    assert flood_bytes <= bound
    assert not any("\x1b" in line for line in env.stderr.snapshot() + env.stdout.snapshot())
    assert all(line.startswith("environment: ") for line in flood_lines), flood_lines[:5]
    planner_lines = [m[1] for m in planner.got() if m[0] == "env_task"]
    assert planner_lines[-wanted:] == ["JUMP_TO_BLOCK 1 2", "JUMP_TO_BLOCK 1 8", "EVENT 1 LANDED"] * len(orders)


# ---------------------------------------------------------------- mapper

MAPPER_ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}
RECORDING = DATA.parent / "tests/system/fixtures/recordings/example-mission.rec"


def mapper_from_recording(start, out, *extra):
    p = start([program("mapper"), "--from", RECORDING, "-o", out, *extra], MAPPER_ENV)
    return p.wait(), p.stdout.snapshot(), p.stderr.snapshot()


def test_the_mapper_replaces_only_a_regular_file_and_follows_a_link_only_when_told(start, tmp_path):
    (tmp_path / "folder.svg").mkdir()
    os.mkfifo(tmp_path / "fifo.svg")
    (tmp_path / "target.svg").write_text("kept")
    (tmp_path / "link.svg").symlink_to("target.svg")
    rows = [("folder.svg", "is not a regular file (a folder)"), ("fifo.svg", "is not a regular file (a FIFO)"),
            ("link.svg", "is a symbolic link (--follow writes where it points)")]
    if os.geteuid() == 0:
        # A device node of our own (the null device's numbers), never the
        # host's /dev/null.
        os.mknod(tmp_path / "null.svg", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        rows.append(("null.svg", "is not a regular file (a character device)"))
    for name, why in rows:
        status, out, err = mapper_from_recording(start, tmp_path / name)
        assert (status, out, err) == (2, [], [f"mapper: {tmp_path / name} {why}"])
    assert (tmp_path / "folder.svg").is_dir() and stat.S_ISFIFO(os.lstat(tmp_path / "fifo.svg").st_mode)
    assert (tmp_path / "link.svg").is_symlink() and (tmp_path / "target.svg").read_text() == "kept"
    if os.geteuid() == 0:
        assert stat.S_ISCHR(os.lstat(tmp_path / "null.svg").st_mode)
    # Told to follow: the file the link points to is written, the link stays.
    status, out, err = mapper_from_recording(start, tmp_path / "link.svg", "--follow")
    assert (status, out, err) == (0, [str(tmp_path / "link.svg")], [])
    assert (tmp_path / "link.svg").is_symlink()
    assert (tmp_path / "target.svg").read_text().startswith("<?xml")
    # No temporary file is left by the refusals.
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".")]


def test_the_mapper_warns_on_a_name_it_does_not_write(start, tmp_path):
    status, out, err = mapper_from_recording(start, tmp_path / "map.jpg")
    assert status == 0
    assert err == [f"mapper: Warning: {tmp_path / 'map.jpg'} ends neither in .svg nor in .png: written as SVG"]
    assert (tmp_path / "map.jpg").read_text().startswith("<?xml")


def full_disk_run(folder, out):
    """Runs the mapper on a 16 KiB tmpfs mounted at `folder` in a mount
    namespace of its own (so nothing is left mounted), or, where mounting is
    not allowed, under a 16 KiB file-size limit; returns (status, standard
    error lines, names left in the folder, how the disk was full)."""
    env = dict(os.environ, **MAPPER_ENV)
    command = [str(program("mapper")), "--from", str(RECORDING), "-o", str(out)]
    script = ('folder="$1"; shift; mount -t tmpfs -o size=16k tmpfs "$folder" || exit 99; "$@"; status=$?; '
              'ls -A "$folder" >&2; echo "ls-done" >&2; exit $status')
    if shutil.which("unshare"):
        run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(folder), *command],
                             capture_output=True, text=True, env=env, timeout=60)
        if run.returncode != 99:
            lines = run.stderr.splitlines()
            done = lines.index("ls-done")
            listed = [line for line in lines[:done] if not line.startswith("mapper: ")]
            return run.returncode, [line for line in lines if line.startswith("mapper: ")], listed, "tmpfs"

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))

    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=60, preexec_fn=limit)
    return run.returncode, run.stderr.splitlines(), sorted(os.listdir(folder)), "rlimit"


def test_the_mapper_on_a_full_disk_names_the_reason_and_leaves_no_temporary_file(tmp_path):
    folder = tmp_path / "small"
    folder.mkdir()
    out = folder / "map.svg"
    status, err, left, how = full_disk_run(folder, out)
    reason = "No space left on device" if how == "tmpfs" else "File too large"
    print(f"\nfull disk by {how}: {err}")
    assert status == 1
    assert err == [f"mapper: cannot write {out}: {reason}"]
    assert left == []


def test_the_mapper_tracks_the_mission_and_a_bounded_number_of_invented_aircraft(start, peers, bus, tmp_path):
    out = tmp_path / "flood.svg"
    mapper = start([program("mapper"), "-b", bus, "-o", out], MAPPER_ENV)
    aircraft = peers("acsim", bus)
    attacker = peers("attacker", bus)
    aircraft.wait_for_peer("mapper")
    attacker.wait_for_peer("mapper")
    assert wait_until(lambda: aircraft.send("1 FLIGHT_PARAM 1 43.4624 1.2727 60.00 20.0 15.00") == 1)
    invented = 0
    reported = 1
    began = time.monotonic()
    while time.monotonic() < began + ATTACK_SECONDS:
        for _ in range(50):
            attacker.send(f"x FLIGHT_PARAM fake{invented} 43.47 1.28 60.00 20.0 15.00")
            attacker.send(f"x EVENT fake{invented} SUCCESS")
            invented += 1
        # The mission's aircraft zigzags north, 40 reports in the attack
        # (cairo would merge points on one straight line).
        if reported < 40 and time.monotonic() > began + reported * ATTACK_SECONDS / 40:
            lat, lon = 43.4624 + reported * 0.0002, 1.2727 + (reported % 2) * 0.0002
            aircraft.send(f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 60.00 20.0 15.00")
            reported += 1
    time.sleep(1)
    peak = peak_memory(mapper.process.pid)
    mapper.process.send_signal(signal.SIGTERM)
    assert mapper.wait() == 0
    err = mapper.stderr.snapshot()
    err_bytes = sum(len(line.encode()) + 1 for line in err)
    size = out.stat().st_size
    print(f"\n{invented} invented aircraft in {ATTACK_SECONDS:.0f} s: picture {size} bytes, standard error "
          f"{err_bytes} bytes ({err_bytes / ATTACK_SECONDS:.0f} bytes per attacker-second), peak memory {peak >> 20} MiB")
    assert invented > 1000
    assert err.count("mapper: more than 32 aircraft not of the mission heard: the others are not drawn") == 1
    assert err_bytes <= 2 * (BURST + RATE * (ATTACK_SECONDS + 3)) + 200
    root = ET.parse(out).getroot()
    title = root.find("{http://www.w3.org/2000/svg}title").text
    assert title == "Mission example.data.xml"
    # The mission aircraft's whole track: every report is a point of it.
    tracks = [d for d in (p.get("d") or "" for p in root.iter("{http://www.w3.org/2000/svg}path"))
              if len(re.findall(r"[ML] [-0-9.]+ [-0-9.]+", d)) == reported]
    assert len(tracks) == 1, reported
    assert size < 2_000_000
    if not sanitized():
        assert peak < 200 << 20


# ---------------------------------------------------------------- busprobe

def test_busprobe_sends_no_message_with_a_field_missing(start, peers, bus):
    listener = peers("env_task", bus)
    listener.bind(r"^planner (.*)$")
    rows = [(["TOFF"], "busprobe: TOFF: field 'ac_id' not given: not sent"),
            (["SCAN", "ac_id=1", "x1=0", "y1=0"], "busprobe: SCAN: field 'x2' not given: not sent")]
    for words, line in rows:
        p = start([program("busprobe"), "-b", bus, "-s", "planner", "-w", "2", "send", "PLAN", *words], MAPPER_ENV)
        assert p.wait() == 1, words
        assert (p.stdout.snapshot(), p.stderr.snapshot()) == ([], [line])
    # Typed at the prompt: the same line, nothing sent, the session goes on.
    probe = Program([program("busprobe"), "-b", bus, "-s", "planner", "-c", "PLAN"], MAPPER_ENV,
                    stdin=subprocess.PIPE)
    try:
        listener.wait_for_peer("busprobe")
        probe.process.stdin.write(b".send PLAN TOFF\n.send PLAN TOFF ac_id=3\n")
        probe.process.stdin.flush()
        probe.stdout.wait_for(r"^sent planner TOFF 3 \(to 1 agent\)$")
        assert probe.stderr.snapshot()[1:] == ["busprobe: TOFF: field 'ac_id' not given: not sent"]
    finally:
        probe.stop()
    # Every field given: sent. The listener got only the whole messages.
    p = start([program("busprobe"), "-b", bus, "-s", "planner", "send", "PLAN", "TOFF", "ac_id=1"], MAPPER_ENV)
    assert p.wait() == 0
    assert listener.wait_messages(2) == [("busprobe", "TOFF 3"), ("busprobe", "TOFF 1")]
    time.sleep(0.3)
    assert len(listener.got()) == 2


def test_busprobe_shows_what_would_drive_a_terminal_escaped(start, bus):
    udp = bus_listener(bus)
    try:
        probe = start([program("busprobe"), "-b", bus, "--no-input", r"^(temp .*)$"], MAPPER_ENV)
        port = agent_ports(udp, ["busprobe"])["busprobe"]
    finally:
        udp.close()
    raw = RawPeer(port, "sensor")
    frames = wait_until(lambda: raw.drain(0.1) and [f for f in raw.frames() if f.endswith(b"\x02^(temp .*)$")])
    binding = frames[0].split(b" ", 1)[1].split(b"\x02")[0]
    # A C1 control (CSI) as a raw byte and as UTF-8, a clear-screen, a
    # stray continuation byte, and UTF-8 text that is kept.
    raw.sock.sendall(b"2 " + binding + b"\x02temp \x9b2J \xc2\x9b2J \x1b[2J \x80 caf\xc3\xa9\x03\n")
    shown = probe.stdout.wait_for(r"sensor sent")[0]
    assert shown.endswith(r"sensor sent 'temp \x9b2J \xc2\x9b2J \x1b[2J \x80 café'"), shown
    raw.close()


# ---------------------------------------------------------------- planner

PLANNER = program("skorvane-planner")
EIL51 = DATA.parent / "bench" / "planning" / "mtsp" / "eil51.tsp"


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_the_planner_told_to_stop_prints_the_best_plan_so_far(start, stop):
    planner = start([PLANNER, "--tsplib", EIL51, "-a", 5, "-t", 600])
    planner.stdout.wait_for(r"^t=\d+\.\d{6} longest=")
    planner.process.send_signal(stop)
    assert planner.wait(30) == 0
    out = planner.stdout.snapshot()
    assert planner.stderr.snapshot() == [f"skorvane-planner: stopped by {stop.name}"]
    # The last plan printed is the one given in full, not proved.
    last = [line for line in out if line.startswith("t=")][-1]
    longest = re.search(r"longest=(\d+\.\d\d)", last).group(1)
    assert out[-1] == f"best longest={longest} unserved=0 proved=no"
    assert len([line for line in out if line.startswith("aircraft ")]) == 5


def test_the_planner_says_what_is_wrong_with_a_leg_too_long(tmp_path):
    path = tmp_path / "far.tsp"
    path.write_text("NAME : far\nDIMENSION : 3\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n"
                    "1 0 0\n2 10 0\n3 0 150000\nEOF\n")
    run = subprocess.run([str(PLANNER), "--tsplib", str(path), "-a", "1"], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr == (f"skorvane-planner: {path}: nodes 2 and 3 are 150000.00 apart; legs longer than 100000 "
                          "(seconds at unit speed) cannot be planned: scale the coordinates down\n")
    assert "out of range" not in run.stderr


# ---------------------------------------------------------------- decision

def test_complaints_of_decision_are_bounded_and_a_good_verdict_still_counts(start, peers, bus, display):
    attacker = peers("attacker", bus)
    operator = peers("operator", bus)
    console = start_decision(start, display, bus, "-m", "pair.xml")
    find_window(display)
    operator.wait_for_peer("vyx")
    attacker.wait_for_peer("vyx")
    console.stdout.wait_for(r"\[deliberative\] End solver")
    lines = [f"attacker LOST 9{CLEAR_SCREEN}", "attacker LOST", f"attacker EVENT 1 {CLEAR_SCREEN} x",
             "attacker FLIGHT_PARAM 1 north 1.27 60.0 20.0 15.0"]
    for line in lines:
        attacker.send(line)
    console.stderr.wait_for("^decision: LOST for unknown aircraft 9\\\\x1b\\[2J\\\\x1b\\[H$")
    console.stderr.wait_for(r"incorrect number of fields in 'EVENT 1 \\x1b\[2J\\x1b\[H x'")
    before = len(console.stderr.snapshot())
    began = time.monotonic()
    sent = flood(attacker, lines, ATTACK_SECONDS)
    seconds = time.monotonic() - began
    # The operator's verdict, after the flood, is applied and logged.
    operator.send("operator FAIL 1")
    console.stdout.wait_for(r"\[verdicts\] FAIL 1 from operator$", timeout=30)
    time.sleep(1.5)
    flood_bytes = sum(len(line.encode()) + 1 for line in console.stderr.snapshot()[before:])
    # LOST (two sources: the sender's verdict and the message layer's),
    # EVENT and FLIGHT_PARAM: four sources.
    bound = 4 * (BURST + RATE * (seconds + 3))
    print(f"\nattacker sent {sent} bad lines in {seconds:.1f} s; decision's standard error got {flood_bytes} bytes "
          f"({flood_bytes / seconds:.0f} bytes per attacker-second, bound {bound / seconds:.0f})")
    assert sent > 1000
    assert flood_bytes <= bound
    assert not any("\x1b" in line for line in console.stderr.snapshot() + console.stdout.snapshot())
