"""A network of test hosts on this machine, for the suites of tests/net.

Each host is a network namespace with one link (a veth pair) to a Linux
bridge that the lab makes; the hosts have the addresses 10.247.24.11, .12,
... of the private test subnet 10.247.24.0/24, which exists only on that
bridge: the root namespace has no address on it, so no datagram of the
lab leaves it. The bus is on the subnet's broadcast address
10.247.24.255, or on a multicast group (224.x) routed on each host's link.

Faults between hosts:
  - loss of UDP datagrams and partitions: nftables rules in the hosts'
    own namespaces (table "netlab");
  - delay and jitter (this kernel has no netem): each host's link goes
    through a vde_switch hub and a wirefilter, which delays both directions
    of that link.

Everything the lab makes (namespaces, bridges, taps, daemons, processes,
folders) is written to a list in its state folder as it is made, and torn
down in the reverse order when the lab closes, whatever happens: on the
way out of the `with` block, and, should the test process be killed, by a
guard process that waits for the test process to end (`netlab.py guard`).
A lab left over by a process that no longer runs is removed by the next lab
(`netlab.py sweep` does it by hand).

Run as a script:  netlab.py check   (is this machine able? prints why not)
                  netlab.py sweep   (tear down leftovers of ended runs)
"""
import contextlib
import ipaddress
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SUBNET = ipaddress.ip_network("10.247.24.0/24")
FIRST_HOST = 11  # host i (0-based) is SUBNET[FIRST_HOST + i]
MULTICAST_GROUP = "224.24.24.24"
STATE_ROOT = Path(tempfile.gettempdir()) / "skorvane-netlab"
NFT_TABLE = "netlab"
# Seconds a process gets between SIGTERM and SIGKILL at teardown.
STOP_GRACE = 5.0
TAGS_PER_PROCESS = 16  # the last hex digit of a tag
PROBE_NETNS = "sknprobe"  # + pid: the namespace unavailable() tries


def run(*args, check=True, quiet=False):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))}: {done.stderr.strip() or done.stdout.strip()}")
    return done


def unavailable():
    """Why a lab cannot be built here (text), or None when it can."""
    if os.geteuid() != 0:
        return "network namespaces need root (run the suite as root)"
    for tool in ("ip", "nft", "vde_switch", "wirefilter", "Xvfb"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/setup installs it)"
    name = f"{PROBE_NETNS}{os.getpid()}"
    try:
        made = run("ip", "netns", "add", name, check=False)
        if made.returncode != 0:
            return f"cannot make a network namespace: {made.stderr.strip()}"
        bridge = run("ip", "-n", name, "link", "add", "br0", "type", "bridge", check=False)
        if bridge.returncode != 0:
            return f"cannot make a bridge: {bridge.stderr.strip()}"
        nft = run("ip", "netns", "exec", name, "nft", "add", "table", "inet", NFT_TABLE, check=False)
        if nft.returncode != 0:
            return f"nftables does not work here: {nft.stderr.strip()}"
    finally:
        run("ip", "netns", "del", name, check=False)
    return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def start_time(pid):
    """The process's start time (clock ticks since boot), or None when it
    has ended: with the pid, it names one process, never a later one that
    was given the same pid."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat.rsplit(")", 1)[1].split()[19]


def stop_pids(recorded, grace=STOP_GRACE):
    """SIGTERM to each (pid, start time), then SIGKILL to those still there
    after `grace` seconds; never waits longer. A process whose start time
    differs from the one recorded (see start_time) is not the one recorded
    and is left alone."""
    mine = [pid for pid, started in recorded if start_time(pid) == started]
    for pid in mine:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(alive(pid) for pid in mine):
        for pid in mine:
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, os.WNOHANG)
        time.sleep(0.05)
    for pid in mine:
        if start_time(pid) is not None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def tear_down(state):
    """Undoes what the list `state/made` records, newest first. Safe to run
    again, and by another process than the one that made the lab."""
    made = state / "made"
    if not made.exists():
        shutil.rmtree(state, ignore_errors=True)
        return
    lines = [line.split(" ", 1) for line in made.read_text().splitlines() if " " in line]
    # Processes first (they hold taps and sockets), then the rest, newest first.
    stop_pids([(int(w.split()[0]), w.split()[1]) for kind, w in lines if kind == "pid"])
    for kind, what in reversed(lines):
        if kind == "netns":
            # Whatever still runs in a namespace of the lab was started there by it.
            left = [int(pid) for pid in run("ip", "netns", "pids", what, check=False).stdout.split()]
            stop_pids([(pid, start_time(pid)) for pid in left], grace=1.0)
            run("ip", "netns", "del", what, check=False)
        elif kind == "link":
            run("ip", "link", "del", what, check=False)
    shutil.rmtree(state, ignore_errors=True)


def sweep():
    """Tears down every lab whose owner process has ended, and the trial
    namespaces of unavailable() that such a process left."""
    for name in run("ip", "netns", "list", check=False).stdout.split():
        if name.startswith(PROBE_NETNS) and name[len(PROBE_NETNS):].isdigit() and \
                not alive(int(name[len(PROBE_NETNS):])):
            run("ip", "netns", "del", name, check=False)
    if not STATE_ROOT.is_dir():
        return
    for state in STATE_ROOT.iterdir():
        owner = state / "owner"
        try:
            pid = int(owner.read_text())
        except (OSError, ValueError):
            pid = 0
        # A lab just claimed may not have written its owner yet.
        fresh = pid == 0 and time.time() - state.stat().st_mtime < 60
        if not fresh and (pid == 0 or not alive(pid)):
            tear_down(state)


class Process:
    """A program running on a test host; its output goes to a log file."""

    def __init__(self, lab, host, name, popen, log):
        self.lab, self.host, self.name, self.popen, self.log = lab, host, name, popen, log
        self.started_at = time.time()  # seconds since 1970, as the probes print

    @property
    def pid(self):
        return self.popen.pid

    def lines(self):
        try:
            return self.log.read_text(errors="replace").splitlines()
        except FileNotFoundError:
            return []

    def running(self):
        return self.popen.poll() is None

    def wait_for(self, predicate, timeout):
        """Waits until predicate(lines) is true; returns its value (or the
        last, false, value at the time limit or when the process ended)."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate(self.lines())
            if value or time.monotonic() > deadline or not self.running():
                return predicate(self.lines()) if not value else value
            time.sleep(0.1)

    def signal(self, number):
        if self.running():
            self.popen.send_signal(number)

    def stop(self, grace=STOP_GRACE):
        if self.running():
            self.popen.terminate()
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


class Lab:
    """with Lab(["env", "ac1", ...], logs) as lab: lab.start("env", [...])

    hosts: the host names (short words). multicast: put the bus on
    MULTICAST_GROUP instead of the broadcast address. delay: "MS+JITTER"
    for wirefilter on every host's link (both directions of each link), or
    None. port: the bus's UDP port (the lab is private, any port will do)."""

    def __init__(self, hosts, logs, multicast=False, delay=None, port=2424):
        if len(hosts) > SUBNET.num_addresses - FIRST_HOST - 1:
            raise ValueError("too many hosts for the test subnet")
        self.hosts = list(hosts)
        self.logs = Path(logs)
        self.multicast = multicast
        self.delay = delay
        self.port = port
        self.tag = None  # chosen when the lab is made (see _claim_tag)
        self.state = None
        self.processes = []
        self._guard = None
        self._wires = []  # the wirefilters, whose standard input we hold

    # ---- addresses
    def address(self, host):
        return str(SUBNET[FIRST_HOST + self.hosts.index(host)])

    @property
    def bus(self):
        domain = MULTICAST_GROUP if self.multicast else str(SUBNET.broadcast_address)
        return f"{domain}:{self.port}"

    def netns(self, host):
        return f"skn{self.tag}-{host}"

    def _link(self, kind, i):
        return f"skn{self.tag}{kind}{i}"  # at most 15 characters

    @property
    def bridge(self):
        return f"skn{self.tag}br"

    # ---- the record of what was made
    def _made(self, kind, what):
        if kind == "pid":
            what = f"{what} {start_time(int(what))}"
        with open(self.state / "made", "a") as out:
            out.write(f"{kind} {what}\n")

    def _claim_tag(self):
        """A tag that no other lab of a running process holds: the lab's
        state folder, made atomically, is the claim. Short, since interface
        names have at most 15 characters."""
        STATE_ROOT.mkdir(parents=True, exist_ok=True)
        for n in range(TAGS_PER_PROCESS):
            tag = f"{os.getpid() % 0x10000:04x}{n:x}"
            try:
                (STATE_ROOT / tag).mkdir()
            except FileExistsError:
                continue
            self.tag, self.state = tag, STATE_ROOT / tag
            (self.state / "owner").write_text(str(os.getpid()))
            return
        raise RuntimeError(f"no free lab tag under {STATE_ROOT}")

    def __enter__(self):
        sweep()
        self._claim_tag()
        self.logs.mkdir(parents=True, exist_ok=True)
        self._start_guard()
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.state is None:
            return
        for p in reversed(self.processes):
            p.stop()
        tear_down(self.state)
        for wire in self._wires:
            wire.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                wire.wait(5)
        self._wires = []
        if self._guard is not None:
            self._guard.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._guard.wait(10)
            self._guard = None

    def _start_guard(self):
        # The guard reads its standard input until it ends, which happens
        # when this process ends however it ends; it then tears the lab down.
        self._guard = subprocess.Popen([sys.executable, __file__, "guard", str(self.state)],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)

    def _build(self):
        run("ip", "link", "add", self.bridge, "type", "bridge")
        self._made("link", self.bridge)
        # Unsnooped: multicast floods every port, as on a plain switch.
        run("ip", "link", "set", self.bridge, "type", "bridge", "mcast_snooping", "0")
        run("ip", "link", "set", self.bridge, "up")
        for i, host in enumerate(self.hosts):
            self._build_host(i, host)
        # Static neighbours: no ARP traffic competes with the test's, and
        # delayed or lost ARP replies cannot slow the first connection.
        macs = {h: self._mac(h) for h in self.hosts}
        for host in self.hosts:
            for other in self.hosts:
                if other != host:
                    run("ip", "-n", self.netns(host), "neigh", "replace", self.address(other),
                        "lladdr", macs[other], "dev", "eth0", "nud", "permanent")

    def _mac(self, host):
        out = run("ip", "-n", self.netns(host), "-o", "link", "show", "eth0").stdout
        return out.split("link/ether ")[1].split()[0]

    def _build_host(self, i, host):
        ns = self.netns(host)
        run("ip", "netns", "add", ns)
        self._made("netns", ns)
        outside = self._link("v", i)
        run("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns", ns)
        self._made("link", outside)
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "addr", "add", f"{self.address(host)}/{SUBNET.prefixlen}", "brd", "+", "dev", "eth0")
        run("ip", "-n", ns, "link", "set", "eth0", "up")
        if self.multicast:
            run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0")
        if self.delay is None:
            run("ip", "link", "set", outside, "master", self.bridge, "up")
            return
        # outside -- own bridge -- tap A == vde hub == wirefilter == tap B -- lab bridge
        own, tap_a, tap_b = self._link("h", i), self._link("a", i), self._link("b", i)
        run("ip", "link", "add", own, "type", "bridge")
        self._made("link", own)
        for tap in (tap_a, tap_b):
            run("ip", "tuntap", "add", "dev", tap, "mode", "tap")
            self._made("link", tap)
        run("ip", "link", "set", outside, "master", own, "up")
        run("ip", "link", "set", tap_a, "master", own, "up")
        run("ip", "link", "set", own, "up")
        run("ip", "link", "set", tap_b, "master", self.bridge, "up")
        sock = self.state / f"vde{i}"
        pidfile = self.state / f"vde{i}.pid"
        with open(self.logs / f"vde-{host}.log", "w") as log:
            subprocess.run(["vde_switch", "--daemon", "--hub", "--tap", tap_a, "--sock", str(sock),
                            "--pidfile", str(pidfile)], stdin=subprocess.DEVNULL, stdout=log,
                           stderr=subprocess.STDOUT, check=True, timeout=30)
        for _ in range(100):
            if pidfile.exists() and pidfile.read_text().strip():
                break
            time.sleep(0.05)
        self._made("pid", pidfile.read_text().strip())
        # wirefilter reads commands on its standard input and ends at its
        # end: it gets a pipe that only its own end of the lab closes.
        log = open(self.logs / f"wirefilter-{host}.log", "w")
        wire = subprocess.Popen(["wirefilter", "-v", f"{sock}:tap://{tap_b}", "-d", self.delay],
                                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        log.close()
        self._wires.append(wire)
        self._made("pid", wire.pid)

    # ---- programs
    def start(self, host, args, env=None, name=None, pass_fds=()):
        """Starts args on the host; its standard output and error go to
        logs/<name>.log (name: the program's file name by default)."""
        name = name or Path(str(args[0])).name
        log = self.logs / f"{name}.log"
        full_env = dict(os.environ)
        full_env.update(env or {})
        with open(log, "w") as out:
            popen = subprocess.Popen(["ip", "netns", "exec", self.netns(host)] + [str(a) for a in args],
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                     env=full_env, pass_fds=pass_fds)
        self._made("pid", popen.pid)
        p = Process(self, host, name, popen, log)
        self.processes.append(p)
        return p

    def display(self, host):
        """Xvfb on the host (its own display number); returns (process, DISPLAY)."""
        read_end, write_end = os.pipe()
        xvfb = self.start(host, ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], name=f"xvfb-{host}", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start; see " + str(xvfb.log))
        return xvfb, f":{number}"

    # ---- faults
    def _nft(self, host, script):
        done = subprocess.run(["ip", "netns", "exec", self.netns(host), "nft", "-f", "-"], input=script,
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"nft on {host}: {done.stderr.strip()}")

    def lose_udp(self, percent, hosts=None):
        """Every host drops that share of the UDP datagrams it receives
        (chosen at random, datagram by datagram)."""
        for host in hosts or self.hosts:
            self._nft(host, f"""
                table inet {NFT_TABLE} {{
                  chain lose_udp {{
                    type filter hook input priority 0; policy accept;
                    meta l4proto udp numgen random mod 100 < {int(percent)} counter drop
                  }}
                }}""")

    def udp_dropped(self, host):
        """Datagrams the loss rule dropped on that host."""
        out = run("ip", "netns", "exec", self.netns(host), "nft", "list", "chain", "inet", NFT_TABLE,
                  "lose_udp").stdout
        return int(out.split("counter packets ")[1].split()[0])

    def partition(self, host):
        """Cuts the host off: every packet it sends or receives on its link
        is dropped (silently, as a broken cable would)."""
        self._nft(host, f"""
            table inet {NFT_TABLE} {{
              chain cut_in {{ type filter hook input priority -10; policy accept; iifname "eth0" drop; }}
              chain cut_out {{ type filter hook output priority -10; policy accept; oifname "eth0" drop; }}
            }}""")

    def heal(self, host):
        for chain in ("cut_in", "cut_out"):
            run("ip", "netns", "exec", self.netns(host), "nft", "delete", "chain", "inet", NFT_TABLE, chain)

    def round_trip_ms(self, host, other, count=5):
        """Median ping round trip from host to other (milliseconds)."""
        out = run("ip", "netns", "exec", self.netns(host), "ping", "-c", count, "-i", "0.2", "-W", "1", "-q",
                  self.address(other), check=False).stdout
        for line in out.splitlines():
            if "min/avg/max" in line:
                return float(line.split("=")[1].split("/")[1])
        return None


def guard(state):
    """Blocks until standard input ends (the test process is gone), then
    tears the lab down."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with contextlib.suppress(OSError):
        while sys.stdin.buffer.read(4096):
            pass
    tear_down(Path(state))


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "guard" and len(sys.argv) == 3:
        guard(sys.argv[2])
    elif command == "sweep":
        sweep()
    elif command == "check":
        why = unavailable()
        print(why or "network namespaces, bridges and nftables work here")
        sys.exit(1 if why else 0)
    else:
        print(__doc__)
        sys.exit(2)
