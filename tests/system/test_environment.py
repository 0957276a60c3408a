"""The environment program's start-up, command line and registration,
started on fixture trees and a private bus port."""
import re

from conftest import DATA, wait_until
from environment_support import (USAGE, env_vars, environment, home_copy, FIXTURE_HOME)


def run_to_end(start, args, home=FIXTURE_HOME):
    p = start([environment(), *args], env_vars(home))
    code = p.wait()
    return code, p.stdout.snapshot(), p.stderr.snapshot()


def test_starts_registers_and_enters_the_main_loop(start, bus):
    p = start([environment(), "-b", bus], env_vars(FIXTURE_HOME))
    p.stdout.wait_for("^Main Loop\\(\\)$")
    assert p.stdout.snapshot() == ["adding aircrafts", "Main Loop()"]
    assert p.process.poll() is None
    assert p.stderr.snapshot() == []


def test_help_prints_the_usage_on_stdout(start):
    for word in ("-help", "--help"):
        code, out, err = run_to_end(start, [word])
        assert (code, out, err) == (0, USAGE, [])


def test_help_stops_reading_the_rest(start):
    code, out, err = run_to_end(start, ["--help", "-zz", "-m"])
    assert (code, out, err) == (0, USAGE, [])


def test_unknown_option_complains_with_the_usage(start):
    code, out, err = run_to_end(start, ["-x", "-b"])
    assert code == 2
    assert out == []
    assert len(err) == 1 + len(USAGE)
    assert "-x" in err[0] and "environment" in err[0]
    assert err[1:] == USAGE


def test_option_without_its_value(start):
    for word in ("-b", "-m"):
        code, out, err = run_to_end(start, [word])
        assert code == 2
        assert out == []
        assert re.search(r"environment.*'%s'.*argument" % word, err[0]), err
        assert err[1:] == USAGE


def test_plain_word_warns_and_start_up_goes_on(start, bus):
    p = start([environment(), "stray", "-b", bus], env_vars(FIXTURE_HOME))
    p.stdout.wait_for("^Main Loop\\(\\)$")
    # The two streams are read apart: the warning may show after the loop's line.
    p.stderr.wait_for("Warning")
    assert p.stderr.snapshot() == [f"{environment()}: Warning: Don't do anything with 'stray'"]


def expect_startup_failure(start, home, args, text):
    code, out, err = run_to_end(start, args, home)
    assert code == 2
    assert "Main Loop()" not in out
    assert len(err) == 1, err
    assert text in err[0], err
    return out, err


def rewrite(path, old, new):
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new))


def test_registry_failures_end_the_start_up(start, tmp_path, bus):
    cases = [
        # (file to change, old text, new text, expected line)
        ("conf/conf.xml", 'ac_id="3"', 'ac_id="03"', "Failure: FP not found"),
        ("var/Charlie/flight_plan.xml", "flight_plan", "plan", "Failure: FP not found"),
        ("var/Charlie/flight_plan.xml", "blocks>", "list>", "Failure: blocks not found"),
        ("var/Charlie/flight_plan.xml", 'name="nop"', 'name="nope"', "Failure: block not found: nop"),
        ("var/Charlie/flight_plan.xml", 'name="kill"', 'name="kil"', "Failure: block not found: kill"),
        ("var/Charlie/flight_plan.xml", 'no="16"', 'no="sixteen"', "Failure: Error: integer expected in 'sixteen'"),
    ]
    for i, (relative, old, new, line) in enumerate(cases):
        home = home_copy(tmp_path / str(i))
        rewrite(home / relative, old, new)
        out, err = expect_startup_failure(start, home, ["-b", bus], line)
        assert out == ["adding aircrafts"], (relative, old)
    # Both kill and nop missing: kill is named, it comes first.
    home = home_copy(tmp_path / "both")
    rewrite(home / "var/Charlie/flight_plan.xml", 'name="nop"', 'name="x1"')
    rewrite(home / "var/Charlie/flight_plan.xml", 'name="kill"', 'name="x2"')
    expect_startup_failure(start, home, ["-b", bus], "Failure: block not found: kill")


def test_missing_flight_plan_file_is_the_readers_error(start, tmp_path, bus):
    home = home_copy(tmp_path)
    (home / "var/Bravo/flight_plan.xml").unlink()
    expect_startup_failure(start, home, ["-b", bus], "var/Bravo/flight_plan.xml")


def test_an_id_is_matched_as_written(start, tmp_path, bus):
    # The mission's aircraft 3 does not find conf.xml's 03 ...
    home = home_copy(tmp_path)
    rewrite(home / "conf/conf.xml", 'ac_id="3"', 'ac_id="03"')
    expect_startup_failure(start, home, ["-b", bus, "-m", "only3.xml"], "Failure: FP not found")
    # ... but a mission that writes 03 does.
    (home / "conf/missions/only03.xml").write_text(
        (home / "conf/missions/only3.xml").read_text().replace('id="3"', 'id="03"'))
    p = start([environment(), "-b", bus, "-m", "only03.xml"], env_vars(home))
    p.stdout.wait_for("^Main Loop\\(\\)$")


def test_default_mission_is_read_even_with_m(start, tmp_path, bus):
    home = home_copy(tmp_path)
    (home / "conf/missions/example.data.xml").write_text("<mission><wind dir='0'/></mission>")
    expect_startup_failure(start, home, ["-b", bus, "-m", "only2.xml"], "speed")
    (home / "conf/missions/example.data.xml").unlink()
    expect_startup_failure(start, home, ["-b", bus, "-m", "only2.xml"], "example.data.xml")


def test_missing_m_file_fails(start, bus):
    expect_startup_failure(start, FIXTURE_HOME, ["-b", bus, "-m", "absent.xml"], "absent.xml")


def test_m_name_is_always_under_the_missions_directory(start, bus):
    # An absolute name is still joined to the missions directory.
    out, err = expect_startup_failure(
        start, FIXTURE_HOME, ["-b", bus, "-m", str(FIXTURE_HOME / "conf/missions/only2.xml")],
        "conf/missions//")


def test_two_m_options_register_the_last(start, tmp_path, bus):
    # Aircraft 3 cannot be registered in this tree, aircraft 2 can.
    home = home_copy(tmp_path)
    rewrite(home / "conf/conf.xml", 'ac_id="3"', 'ac_id="03"')
    rewrite(home / "conf/missions/example.data.xml", '<aircraft id="3"', '<aircraft id="2"')
    p = start([environment(), "-b", bus, "-m", "only3.xml", "-m", "only2.xml"], env_vars(home))
    p.stdout.wait_for("^Main Loop\\(\\)$")
    expect_startup_failure(start, home, ["-b", bus, "-m", "only2.xml", "-m", "only3.xml"], "Failure: FP not found")


def test_a_mission_without_aircraft_still_starts(start, bus):
    p = start([environment(), "-b", bus, "-m", "none.xml"], env_vars(FIXTURE_HOME))
    p.stdout.wait_for("^Main Loop\\(\\)$")
    assert p.stdout.snapshot() == ["adding aircrafts", "Main Loop()"]


def test_missing_dictionary_fails_first(start, tmp_path, bus):
    p = start([environment(), "-b", bus, "-m", "absent.xml"],
              {"SKORVANE_HOME": str(FIXTURE_HOME), "SKORVANE_SRC": str(tmp_path)})
    assert p.wait() == 2
    assert p.stdout.snapshot() == []
    assert len(p.stderr.snapshot()) == 1 and "messages.xml" in p.stderr.snapshot()[0]


def test_help_and_version_need_neither_dictionary_nor_user_tree(start, tmp_path):
    nothing = {"SKORVANE_HOME": str(tmp_path / "none"), "SKORVANE_SRC": str(tmp_path / "none")}
    p = start([environment(), "stray", "-m", "absent.xml", "--help"], nothing)
    assert p.wait() == 0
    assert p.stdout.snapshot()[0] == "Usage: "
    assert p.stderr.snapshot() == [f"{environment()}: Warning: Don't do anything with 'stray'"]
    p = start([environment(), "--version"], nothing)
    assert p.wait() == 0
    assert re.fullmatch(r"environment \d+\.\d+\.\d+", p.stdout.snapshot()[0])


def test_a_missing_user_tree_names_the_program_that_makes_it(start, tmp_path, bus):
    p = start([environment(), "-b", bus], {"SKORVANE_HOME": str(tmp_path / "none"), "SKORVANE_SRC": str(DATA / "src")})
    assert p.wait() == 2
    assert p.stderr.snapshot() == [
        f"environment: Not_found: no user tree at {tmp_path}/none (run skorvane-init to make one)"]


def test_joins_the_bus_as_env_task_with_ready(start, peers, bus):
    watcher = peers("watcher", bus)
    watcher.bind("^(READY)$")
    p = start([environment(), "-b", bus], env_vars(FIXTURE_HOME))
    watcher.wait_for_peer("env_task")
    assert wait_until(lambda: ("env_task", "READY") in watcher.got())
    p.stdout.wait_for("^Main Loop\\(\\)$")


def test_the_bundled_example_installation_starts_and_stays_up(start, peers, bus):
    # What scripts/demo runs: data/home and data/src, every aircraft of the
    # example mission registered.
    from conftest import DATA
    planner = peers("planner", bus)
    planner.bind("^env_task (.*)")
    p = start([environment(), "-b", bus], {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")})
    p.stdout.wait_for("^Main Loop\\(\\)$")
    planner.wait_for_peer("env_task")
    assert wait_until(lambda: planner.send("planner TOFF 3") >= 1)
    assert wait_until(lambda: ("env_task", "JUMP_TO_BLOCK 3 3") in planner.got())
    assert p.process.poll() is None
    assert p.stderr.snapshot() == []


def test_a_malformed_bus_address_ends_the_start_up(start):
    out, err = expect_startup_failure(start, FIXTURE_HOME, ["-b", "127.0.0.1:notaport"], "notaport")
    assert out == ["adding aircrafts"]
