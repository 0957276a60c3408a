"""The test hosts themselves: a lab removes everything it made, also when
the process that made it is killed outright (its guard does it), and the
faults it makes do what they say: a partition cuts a host off, healing
brings it back, the delay lengthens the round trip."""
import subprocess
import sys
import textwrap
import time

import netlab
from conftest import HERE, report


def leftovers(tag):
    """What of the lab `tag` still exists: namespaces, links, state."""
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    found = [n for n in names if n.startswith(f"skn{tag}-")]
    found += [w.split("@")[0] for w in links.split() if w.startswith(f"skn{tag}")]
    if (netlab.STATE_ROOT / tag).exists():
        found.append(str(netlab.STATE_ROOT / tag))
    return found


def test_a_killed_lab_is_torn_down_by_its_guard(able, tmp_path):
    # A process builds a delayed lab with a partition and a program running
    # on a host, prints its tag and the program's pid, and is killed (SIGKILL:
    # no handler of its own runs).
    script = textwrap.dedent(f"""
        import os, signal, sys
        sys.path.insert(0, {str(HERE)!r})
        import netlab
        lab = netlab.Lab(["a", "b"], {str(tmp_path / "logs")!r}, delay="10+5")
        lab.__enter__()
        sleeper = lab.start("a", ["sleep", "600"])
        lab.partition("b")
        print(lab.tag, sleeper.pid, flush=True)
        os.kill(os.getpid(), signal.SIGKILL)
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    tag, pid = done.stdout.split()
    assert done.returncode == -9, done.stderr
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and (leftovers(tag) or netlab.alive(int(pid))):
        time.sleep(0.2)
    assert leftovers(tag) == []
    assert not netlab.alive(int(pid))


def test_faults_cut_heal_and_delay_a_link(make_lab):
    lab = make_lab(["a", "b"])
    plain = lab.round_trip_ms("a", "b")
    assert plain is not None
    lab.partition("b")
    assert lab.round_trip_ms("a", "b", count=2) is None
    lab.heal("b")
    assert lab.round_trip_ms("a", "b") is not None

    delayed = make_lab(["c", "d"], delay="50+20")
    slow = delayed.round_trip_ms("c", "d")
    # Two links, each delayed both ways: 4 x 50 ms on average.
    assert slow is not None and slow > 100, slow
    # The first lab of the process is still whole beside the second.
    assert lab.round_trip_ms("a", "b") is not None
    report("round trip between two hosts", f"plain link {plain:.3f} ms; each link delayed 50+20 ms: {slow:.1f} ms",
           {"plain_round_trip_ms": plain, "delayed_round_trip_ms": slow})
