"""The installation as a new user meets it: installed to a scratch prefix
(and moved elsewhere), and as the Debian package, the programs run from
there with no SKORVANE_* variables, answer -help/--version without a user
tree or a display, say how to make the user tree, skorvane-init makes it,
and the example mission's programs exchange a TOFF and its READY/FLYING;
each program has its manual page, naming the options its --help names."""
import os
import re
import shutil
import subprocess

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fixtures" / "decision"))

from conftest import BUILD  # noqa: E402
from decision_x import display  # noqa: E402

PROGRAMS = ("environment", "decision", "skorvane-acsim", "skorvane-busprobe", "skorvane-mapper", "skorvane-planner",
            "skorvane-init", "skorvane-link", "skorvane-radio")


def installed_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SKORVANE_") and k not in ("DISPLAY", "IVYBUS")}
    env["HOME"] = str(home)
    return env


def run(args, env, timeout=30):
    return subprocess.run([str(a) for a in args], env=env, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    top = tmp_path_factory.mktemp("install")
    done = run(["cmake", "--install", BUILD, "--prefix", top / "first"], dict(os.environ), timeout=120)
    assert done.returncode == 0, done.stderr
    # A tree that was moved after installation still finds its data.
    shutil.move(top / "first", top / "moved")
    return top / "moved"


def check_help_and_version(bin_dir, env):
    for name in PROGRAMS:
        assert (bin_dir / name).is_file(), f"{name} not installed in {bin_dir}"
        for word in ("-help", "--help"):
            p = run([bin_dir / name, word], env)
            assert p.returncode == 0, (name, word, p.stderr)
            assert p.stdout.startswith("Usage: "), (name, p.stdout)
        p = run([bin_dir / name, "--version"], env)
        assert p.returncode == 0, (name, p.stderr)
        assert re.fullmatch(r"\S+ \d+\.\d+\.\d+\n", p.stdout), (name, p.stdout)


def options_of(line):
    """The options an option line begins with: "-b, --bus=BUS  Bus..." gives
    -b and --bus, "-m MISSION.xml  a mission..." gives -m."""
    found = []
    for part in line.strip().split(", "):
        m = re.match(r"--?[A-Za-z][\w-]*", part)
        if not m:
            break
        found.append(m.group())
    return found


def help_options(help_text):
    """The options of a --help text: its lines indented a little that begin
    with "-" (deeper lines go on with the text of the option above)."""
    return {o for line in help_text.splitlines() if re.match(r" {1,8}-", line) for o in options_of(line)}


def page_options(page_text):
    """The options a rendered manual page lists: the tags of its OPTIONS
    section, at the section's own indent."""
    section = re.search(r"^OPTIONS\n(.*?)^\S", page_text, re.M | re.S)
    assert section, page_text
    return {o for line in section.group(1).splitlines() if re.match(r" {7}-", line) for o in options_of(line)}


def check_manual_pages(man_dir, bin_dir, env):
    for name in PROGRAMS:
        page = man_dir / f"{name}.1"
        assert page.is_file(), f"no manual page for {name} in {man_dir}"
        shown = run(["groff", "-man", "-Tascii", "-ww", "-P-cbou", page], env)
        assert shown.returncode == 0 and shown.stderr == "", (name, shown.stderr)
        assert re.match(rf"{name.upper()}\(1\) ", shown.stdout), (name, shown.stdout[:200])
        version = run([bin_dir / name, "--version"], env).stdout.split()[-1]
        assert f"skorvane {version}" in shown.stdout, name
        usage = run([bin_dir / name, "--help"], env).stdout
        listed, named = page_options(shown.stdout), help_options(usage)
        assert named, (name, usage)
        # The two programs' fixed usage text does not list --version, which
        # they answer all the same.
        assert named <= listed and listed - named <= {"--version"}, (name, sorted(named), sorted(listed))


def test_installed_tree_holds_only_the_installed_names(prefix):
    assert sorted(os.listdir(prefix / "bin")) == sorted(PROGRAMS)
    assert (prefix / "share/skorvane/conf/messages.xml").is_file()
    assert (prefix / "share/skorvane/home-example/conf/missions/example.data.xml").is_file()


def test_help_and_version_need_no_user_tree_nor_display(prefix, tmp_path):
    check_help_and_version(prefix / "bin", installed_env(tmp_path))


def test_each_program_has_its_manual_page_with_the_options_of_its_help(prefix, tmp_path):
    check_manual_pages(prefix / "share/man/man1", prefix / "bin", installed_env(tmp_path))


def test_a_missing_user_tree_is_told_in_one_line(prefix, tmp_path, display):
    env = {**installed_env(tmp_path), **display.env()}  # decision opens its window before it reads the mission
    for name, args in (("environment", []), ("decision", ["-b", "127.255.255.255:9"]),
                       ("skorvane-acsim", ["-b", "127.255.255.255:9"]), ("skorvane-mapper", ["-d", "1"])):
        p = run([prefix / "bin" / name, *args], env)
        assert p.returncode == 2, (name, p.stdout, p.stderr)
        assert p.stderr.splitlines() == [
            f"{name.removeprefix('skorvane-')}: Not_found: no user tree at {tmp_path}/skorvane "
            "(run skorvane-init to make one)"], name


def test_init_makes_the_user_tree_once_and_keeps_the_users_files(prefix, tmp_path):
    env = installed_env(tmp_path)
    p = run([prefix / "bin/skorvane-init"], env)
    assert p.returncode == 0, p.stderr
    home = tmp_path / "skorvane"
    lines = p.stdout.splitlines()
    assert f"made {home}/conf/missions/example.data.xml" in lines
    assert re.fullmatch(rf"skorvane-init: \d+ made, 0 already there, in {home}", lines[-1])
    mission = home / "conf/missions/example.data.xml"
    mission.write_text(mission.read_text() + "<!-- mine -->\n")
    again = run([prefix / "bin/skorvane-init"], env)
    assert again.returncode == 0
    assert again.stdout.splitlines()[-1].startswith("skorvane-init: 0 made, ")
    assert mission.read_text().endswith("<!-- mine -->\n")
    # Another folder, given as DIR, and SKORVANE_HOME.
    other = run([prefix / "bin/skorvane-init", tmp_path / "other"], env)
    assert other.returncode == 0 and (tmp_path / "other/conf/conf.xml").is_file()
    by_variable = run([prefix / "bin/skorvane-init"], {**env, "SKORVANE_HOME": str(tmp_path / "third")})
    assert by_variable.returncode == 0 and (tmp_path / "third/var").is_dir()


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The Debian package made by cpack, and the tree it unpacks to."""
    top = tmp_path_factory.mktemp("package")
    made = run(["cpack", "-G", "DEB", "-B", top / "out", "--config", BUILD / "CPackConfig.cmake"], dict(os.environ),
               timeout=600)
    assert made.returncode == 0, made.stdout + made.stderr
    debs = list((top / "out").glob("*.deb"))
    assert len(debs) == 1, made.stdout
    assert run(["dpkg-deb", "-x", debs[0], top / "root"], dict(os.environ)).returncode == 0
    return debs[0], top / "root"


@pytest.fixture(params=["prefix", "package"])
def bin_dir(request):
    if request.param == "prefix":
        return request.getfixturevalue("prefix") / "bin"
    return request.getfixturevalue("package")[1] / "usr/bin"


def test_the_installed_programs_fly_a_takeoff(bin_dir, tmp_path, start, bus):
    env = installed_env(tmp_path)
    assert run([bin_dir / "skorvane-init"], env).returncode == 0
    probe = start([bin_dir / "skorvane-busprobe", "-b", bus, "-c", "PLAN"], env)
    environment = start([bin_dir / "environment", "-b", bus], env)
    environment.stdout.wait_for("^Main Loop\\(\\)$", 20)
    start([bin_dir / "skorvane-acsim", "-a", "1", "-t", "20"], {**env, "IVYBUS": bus})
    probe.stdout.wait_for(r"(^| )env_task EVENT ac_id=1 event=READY$", 30)
    sent = run([bin_dir / "skorvane-busprobe", "-s", "planner", "send", "PLAN", "TOFF", "ac_id=1"],
               {**env, "IVYBUS": bus})
    assert sent.returncode == 0, sent.stderr
    assert sent.stdout == "sent planner TOFF 1 (to 2 agents)\n"
    probe.stdout.wait_for(r"(^| )planner TOFF ac_id=1$", 10)
    probe.stdout.wait_for(r"(^| )env_task EVENT ac_id=1 event=FLYING$", 30)
    environment.stdout.wait_for(r"recieves TOFF\(1\)", 5)


def test_the_debian_package_holds_the_installation_and_its_dependencies(package, tmp_path):
    deb, root = package
    fields = run(["dpkg-deb", "--field", deb, "Package", "Version", "Depends"], dict(os.environ)).stdout
    assert "Package: skorvane" in fields and "libglib2.0-0" in fields and "libgtk2.0-0" in fields, fields
    assert re.search(r"^Version: \d+\.\d+\.\d+$", fields, re.M), fields
    assert (root / "usr/share/skorvane/home-example/conf/conf.xml").is_file()
    check_help_and_version(root / "usr/bin", installed_env(tmp_path))
    check_manual_pages(root / "usr/share/man/man1", root / "usr/bin", installed_env(tmp_path))
