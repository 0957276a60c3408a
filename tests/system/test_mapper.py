"""mapper on a private bus port, fed by an ivy-python peer that plays the
aircraft and the environment: the picture it writes (SVG through cairo, or
PNG) holds the mission, the track and the outcomes it heard."""
import re
import signal
import struct
import xml.etree.ElementTree as ET
import zlib

from conftest import DATA, program, wait_until

ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}
SVG = "{http://www.w3.org/2000/svg}"
REF = (43.4624, 1.2727)

# Colours of the drawing (lib/draw/Painter.cpp), as (r, g, b) bytes.
FIRST_AIRCRAFT = (31, 119, 180)
SUCCESS = (46, 125, 50)
INK = (40, 40, 40)


def colours(style, what):
    """The (r, g, b) bytes of `what` (fill or stroke) in a cairo SVG style."""
    found = re.search(what + r":rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\)", style or "")
    return tuple(round(float(v) * 255 / 100) for v in found.groups()) if found else None


def paths(root):
    return [(p.get("style"), p.get("d")) for p in root.iter(SVG + "path")]


def fly_and_write(start, peers, bus, out, *extra):
    mapper = start([program("mapper"), "-b", bus, "-o", str(out), *extra], ENV)
    peer = peers("acsim", bus)
    peer.wait_for_peer("mapper")
    # A zigzag north: cairo merges points on one straight line.
    for i in range(12):
        lat, lon = REF[0] + i * 0.0002, REF[1] + (i % 2) * 0.0002
        while peer.send(f"1 FLIGHT_PARAM 1 {lat:.7f} {lon:.7f} 60.00 20.0 15.00") == 0:
            pass
    peer.send("env_task EVENT 1 SUCCESS")
    peer.send("env_task EVENT 1 FLYING")
    wait_until(lambda: False, 0.5)
    mapper.process.send_signal(signal.SIGUSR1)
    mapper.stdout.wait_for(str(out))
    mapper.process.send_signal(signal.SIGTERM)
    assert mapper.wait() == 0
    assert mapper.stdout.snapshot() == [str(out), str(out)]
    assert not out.with_name(out.name + ".part").exists()


def test_mapper_writes_an_svg_holding_the_mission_the_track_and_the_outcome(start, peers, bus, tmp_path):
    out = tmp_path / "flown.svg"
    fly_and_write(start, peers, bus, out)
    root = ET.parse(out).getroot()
    assert root.tag == SVG + "svg"
    assert root.find(SVG + "title").text == "Mission example.data.xml"
    drawn = paths(root)
    # The track: one line of the first aircraft's colour through its 12 reports.
    tracks = [d for style, d in drawn
              if colours(style, "stroke") == FIRST_AIRCRAFT and "stroke-width:2;" in style and "dasharray" not in style
              and d.count("L") >= 11]
    assert len(tracks) == 1, tracks
    assert len(re.findall(r"[ML] [-0-9.]+ [-0-9.]+", tracks[0])) == 12
    # The outcome: a SUCCESS disc (the legend has one more), the waypoints:
    # a dark dot for each of the example mission's and one in the legend.
    assert sum(colours(style, "fill") == SUCCESS and " C " in d for style, d in drawn) >= 2
    dots = [d for style, d in drawn if colours(style, "fill") == INK and " C " in d]
    waypoints = ET.parse(DATA / "home" / "conf" / "missions" / "example.data.xml").getroot().find("waypoints")
    assert len(dots) == len(list(waypoints)) + 1
    # Labels and legend are drawn as glyphs.
    assert len(list(root.iter(SVG + "use"))) > 200


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    assert zlib.crc32(data[12:29]) == struct.unpack(">I", data[29:33])[0]
    return struct.unpack(">II", data[16:24])


def test_mapper_writes_a_png_when_the_file_ends_in_png(start, peers, bus, tmp_path):
    out = tmp_path / "flown.png"
    fly_and_write(start, peers, bus, out)
    width, height = png_size(out.read_bytes())
    assert width > 800 and height > 300


RECORDING = DATA.parent / "tests/system/fixtures/recordings/example-mission.rec"
PALETTE = [(31, 119, 180), (255, 127, 14), (148, 103, 189)]
TIMEOUT = (198, 40, 40)
SERVED_FILL = SUCCESS  # a served goal and a SUCCESS disc share the green


def test_a_recorded_mission_gives_every_track_outcome_and_goal(start, tmp_path):
    # The example mission (three aircraft) flown by scripts/demo, recorded
    # by busprobe --record, drawn with no bus.
    out = tmp_path / "replayed.svg"
    p = start([program("mapper"), "--from", RECORDING, "-o", out], ENV)
    assert p.wait() == 0, p.stderr.snapshot()
    root = ET.parse(out).getroot()
    assert root.find(SVG + "title").text == "Mission example.data.xml"
    drawn = paths(root)
    for colour in PALETTE:
        lines = [d for style, d in drawn
                 if colours(style, "stroke") == colour and "dasharray" not in style and d.count("L") > 5]
        assert lines, colour
    # Outcomes: SUCCESS discs (the legend has one more) and TIMEOUT crosses
    # (the legend's, at least).
    recorded = RECORDING.read_text()
    successes = recorded.count("EVENT 1 SUCCESS") + recorded.count("EVENT 2 SUCCESS") + \
        recorded.count("EVENT 3 SUCCESS")
    assert successes > 0
    assert sum(colours(style, "fill") == SUCCESS and " C " in d for style, d in drawn) >= 2
    assert any(colours(style, "stroke") == TIMEOUT for style, d in drawn)
    # Every waypoint of the mission as a dot, and the goals served drawn green.
    dots = [d for style, d in drawn if colours(style, "fill") == INK and " C " in d]
    waypoints = ET.parse(DATA / "home" / "conf" / "missions" / "example.data.xml").getroot().find("waypoints")
    assert len(dots) == len(list(waypoints)) + 1
    assert sum(colours(style, "fill") == SERVED_FILL for style, d in drawn) >= 3
