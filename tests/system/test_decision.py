"""The decision console: its window and verdict buttons on a private X
server and a private bus, its command line and its start-up failures."""
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import DATA, program  # noqa: E402
from decision_x import (display, HOME, button_rows, click, copy_src, find_window, geometry,  # noqa: E402
                        icons, screenshot, settle, start_decision)

USAGE = ("Usage: \n"
         "  -b Bus\tDefault is 127.255.255.255:2010\n"
         "  -m Default mission is example.data.xml\n"
         "  -help  Display this list of options\n"
         "  --help  Display this list of options\n")


def verdicts_of(peer):
    """The lines of class vyx that the peer received, as text."""
    return [m[1] for m in peer.got()]


def listening_peer(peers, bus):
    peer = peers("operator", bus)
    peer.bind(r"^(vyx .*)$")
    return peer


def test_each_button_of_a_row_sends_its_verdict_once(start, peers, bus, display):
    peer = listening_peer(peers, bus)
    console = start_decision(start, display, bus, "-m", "one.xml")
    window = find_window(display)
    peer.wait_for_peer("vyx")
    [row] = button_rows(display, window)
    for n, name in enumerate(("VALID", "FAIL", "LOST"), start=1):
        click(display, window, row[name])
        peer.wait_messages(n)
    settle()
    assert verdicts_of(peer) == ["vyx VALID 3", "vyx FAIL 3", "vyx LOST 3"]
    # The console applies its own verdicts, which do not come back over the bus.
    console.stdout.wait_for(r"\[verdicts\] LOST 3 from vyx$")
    console.stdout.wait_for(r"^plan 3: unavailable$")
    assert console.process.poll() is None


def test_example_mission_shows_one_row_per_aircraft(start, peers, bus, display):
    peer = listening_peer(peers, bus)
    # No -m: the default mission of the example home.
    start_decision(start, display, bus, home=DATA / "home")
    window = find_window(display)
    peer.wait_for_peer("vyx")
    rows = button_rows(display, window, keep_as="decision_example.png")
    assert len(rows) == 3
    # The FAIL button of the third row: the aircraft whose id is 3.
    click(display, window, rows[2]["FAIL"])
    peer.wait_messages(1)
    settle()
    assert verdicts_of(peer) == ["vyx FAIL 3"]


def test_no_aircraft_gives_an_empty_window(start, bus, display):
    console = start_decision(start, display, bus, "-m", "none.xml")
    window = find_window(display)
    assert icons(screenshot(display, window, keep_as="decision_empty.png")) == []
    assert console.process.poll() is None


def test_two_aircraft_of_one_id_give_two_rows_that_send_it(start, peers, bus, display):
    peer = listening_peer(peers, bus)
    start_decision(start, display, bus, "-m", "twins.xml")
    window = find_window(display)
    peer.wait_for_peer("vyx")
    rows = button_rows(display, window)
    assert len(rows) == 2
    # One above the other, their buttons in one grid.
    assert rows[0]["VALID"][1] < rows[1]["VALID"][1]
    assert rows[0]["VALID"][0] == rows[1]["VALID"][0] and rows[0]["LOST"][0] == rows[1]["LOST"][0]
    click(display, window, rows[1]["VALID"])
    peer.wait_messages(1)
    click(display, window, rows[0]["LOST"])
    peer.wait_messages(2)
    settle()
    assert verdicts_of(peer) == ["vyx VALID 7", "vyx LOST 7"]


def test_mission_name_beginning_with_a_slash_stays_in_the_missions_directory(start, bus, display):
    start_decision(start, display, bus, "-m", "/one.xml")
    window = find_window(display)
    assert len(button_rows(display, window)) == 1


def test_plain_word_warns_and_is_ignored(start, bus, display):
    decision = program("decision")
    console = start_decision(start, display, bus, "stray", "-m", "one.xml")
    find_window(display)
    console.stderr.wait_for("Warning")
    assert console.stderr.snapshot() == [f"{decision}: Warning: Don't do anything with 'stray'"]


@pytest.mark.parametrize("word", ["-help", "--help"])
def test_help_prints_the_usage_and_ends(start, display, bus, word):
    console = start_decision(start, display, bus, word)
    assert console.wait() == 0
    assert "\n".join(console.stdout.snapshot()) + "\n" == USAGE
    assert console.stderr.snapshot() == []


@pytest.mark.parametrize("args, complaint", [
    (["-x"], "unknown option '-x'."),
    (["-m", "one.xml", "-z", "1"], "unknown option '-z'."),
    (["-m"], "option '-m' needs an argument."),
])
def test_bad_command_line_complains_with_the_usage(start, display, bus, args, complaint):
    console = start_decision(start, display, bus, *args)
    assert console.wait() == 2
    decision = program("decision")
    assert "\n".join(console.stderr.snapshot()) + "\n" == f"{decision}: {complaint}\n" + USAGE
    assert console.stdout.snapshot() == []


def without(src, name):
    (src / name).unlink()
    return src


def without_vyx(src):
    messages = src / "conf" / "messages.xml"
    text = messages.read_text()
    start = text.index('<class name="vyx">')
    end = text.index("</class>", start) + len("</class>")
    messages.write_text(text[:start] + text[end:])
    return src


@pytest.mark.parametrize("case", ["missing mission", "bad mission", "missing icon", "no class vyx", "bad bus"])
def test_start_up_failures_end_with_status_2_and_a_clear_message(start, display, bus, tmp_path, case):
    home, src, args, detail = HOME, None, ["-m", "one.xml"], ""
    if case == "missing mission":
        args = ["-m", "absent.xml"]
        home = tmp_path / "home"
        shutil.copytree(HOME, home)
        expected = f"decision: Xml.File_not_found: {home}/conf/missions/absent.xml"
    elif case == "bad mission":
        missions = tmp_path / "home" / "conf" / "missions"
        missions.mkdir(parents=True)
        (missions / "one.xml").write_text("<mission><wind dir='x' speed='1'/></mission>")
        home = tmp_path / "home"
        expected = "decision: Failure: float expected in 'x' (attribute 'dir')"
    elif case == "missing icon":
        src = without(copy_src(tmp_path) / "sw" / "planning", "stop.png").parents[1]
        # the loader's own text; its quotation marks follow the locale
        expected = "decision: Failure: Failed to open file "
        detail = f"{src}/sw/planning/stop.png"
    elif case == "no class vyx":
        src = without_vyx(copy_src(tmp_path))
        expected = "decision: Failure: Unknown message class: vyx"
    else:
        args = ["-b", "127.0.0.1:notaport", "-m", "one.xml"]
        expected = 'decision: Invalid_argument: Ivy: malformed bus address "127.0.0.1:notaport"'
    console = start_decision(start, display, bus, *args, home=home, src=src)
    assert console.wait() == 2
    err = console.stderr.snapshot()
    assert len(err) == 1 and err[0].startswith(expected) and detail in err[0], err


def test_no_display_is_a_clear_error(start, bus):
    env = {"DISPLAY": "", "SKORVANE_HOME": str(HOME), "SKORVANE_SRC": str(DATA / "src")}
    console = start([program("decision"), "-b", bus, "-m", "one.xml"], env=env)
    assert console.wait() == 2
    err = console.stderr.snapshot()
    assert err[-1].startswith("decision: Gtk: cannot open display"), err
