#!/usr/bin/env python3
"""Radio links under load: skorvane-link behind skorvane-radio, on a
private bus, with ivy-python peers listening. Not run by CI.

Figures (bench/figures/Figures.h's line form), medians of the rounds, the
rounds of every case taken in turn:

  link_ber_1e-3_values_differ       bus messages whose values differ from what
                                    acsim sent (measured; must be 0): three
                                    aircraft behind one link at 57600 baud, byte
                                    error rate 1e-3, 10 minutes of simulated
                                    flight (-t 20 for 30 s); acsim's --sent-log
                                    against what a listener heard
  link_ber_1e-3_through_vs_theory   share of the reports heard / the share the
                                    byte error rate leaves, (1 - p)^L for a
                                    packet of L bytes, summed over the reports
                                    sent
  link_throughput_57600_vs_line_rate  bytes of good packets the link read per
  link_throughput_115200_vs_line_rate second / (baud / 10), a writer keeping
                                    the line full of 28-byte FLIGHT_PARAM packets
  link_throughput_57600_vs_channel  the same / the bytes per second a plain
  link_throughput_115200_vs_channel reader gets from the same channel end
  link_cpu_per_1000_vs_bus_publish  CPU of the link per 1,000 packets (at
                                    115200 baud) / CPU of a bus agent
                                    (skorvane-busprobe --replay) publishing the
                                    same lines, to the same listener, at the
                                    same pace

    bench/link/link_bench.py [--cpus=A,B] [--rounds=N]
    (the measured program on CPU A, the peers on B; SKORVANE_BUILD names the build)
"""
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SKORVANE_BUILD", TOP / "build" / "main"))
sys.path.insert(0, str(TOP / "tests" / "system"))
os.environ.setdefault("SKORVANE_TOP", str(TOP))
os.environ.setdefault("SKORVANE_BUILD", str(BUILD))

from conftest import DATA, Peer, Program, private_bus, program, wait_until  # noqa: E402
from link_support import flight_param, packet  # noqa: E402

REPORTS = r"^(\S+) ((?:NAV_STATUS|FLIGHT_PARAM|DONE_ONCE)(?: .*)?)$"
BER = 1e-3
# Packet lengths of the reports of an aircraft whose id is one character.
PACKET_BYTES = {"NAV_STATUS": 22, "FLIGHT_PARAM": 28, "DONE_ONCE": 6}
ENV = {"SKORVANE_HOME": str(DATA / "home"), "SKORVANE_SRC": str(DATA / "src")}


def cpu_of(pid):
    """CPU seconds of every thread of a running process, to the nanosecond
    (/proc schedstat), not to the clock tick."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def pinned(cpu, args):
    return ["taskset", "-c", str(cpu)] + [str(a) for a in args]


def stop(p, sig=signal.SIGTERM):
    if p.process.poll() is None:
        p.process.send_signal(sig)
    try:
        p.process.wait(10)
    except subprocess.TimeoutExpired:
        p.process.kill()
    p.stdout.join()
    p.stderr.join()


def radio(cpu, tmp, baud, ber, seed):
    a, b = Path(tmp) / "air", Path(tmp) / "ground"
    r = Program(pinned(cpu, [program("skorvane-radio"), "-A", a, "-B", b, "-s", baud, "-e", ber, "--seed", seed]),
                ENV)
    r.stdout.wait_for(r"^radio: A=", 10)
    return r, str(a), str(b)


def ber_round(cpus, seed):
    """(messages heard whose values differ from any sent, heard / theory)."""
    with private_bus() as bus, tempfile.TemporaryDirectory() as tmp:
        listener = Peer("listener", bus)
        heard = []
        listener.server.bind_msg(lambda c, s, t: heard.append(f"{s} {t}"), REPORTS)
        r, air, ground = radio(cpus[1], tmp, 57600, BER, seed)
        link = Program(pinned(cpus[0], [program("skorvane-link"), "-d", ground, "-a", "1", "-a", "2", "-a", "3",
                                        "-b", bus]), ENV)
        link.stdout.wait_for(r"^link: on ", 10)
        listener.wait_for_peer("link")
        sent_log = Path(tmp) / "sent.log"
        sim = Program(pinned(cpus[1], [program("acsim"), "--serial", air, "-a", "1", "-a", "2", "-a", "3",
                                       "-t", "20", "--sent-log", sent_log]), ENV)
        time.sleep(1.0)
        for a in ("1", "2", "3"):
            listener.send(f"bench JUMP_TO_BLOCK {a} 3")  # take off, through the link
        time.sleep(29.0)
        stop(sim)
        time.sleep(0.5)
        stop(link)
        stop(r)
        listener.stop()
        sent = sent_log.read_text().splitlines()
    # Heard lines must come in the order sent: each is matched with the next
    # equal line sent.
    differ, at = 0, 0
    for line in heard:
        try:
            at = sent.index(line, at) + 1
        except ValueError:
            differ += 1
    theory = sum((1 - BER) ** PACKET_BYTES[line.split()[1]] for line in sent)
    return differ, len(heard) / theory


def flood(path, stop_at):
    """Writes FLIGHT_PARAM packets of aircraft 1 into `path` as fast as the line takes them."""
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
    chunk = b"".join(packet(flight_param(1, "1", lat=43.0 + i * 1e-5)) for i in range(146))  # 4088 bytes
    try:
        while time.monotonic() < stop_at:
            os.write(fd, chunk)
    except OSError:
        pass
    finally:
        os.close(fd)


def report(link):
    """(good bytes, good packets) of aircraft 1 from a SIGUSR1 report."""
    before = len(link.stdout.snapshot())
    link.process.send_signal(signal.SIGUSR1)
    wait_until(lambda: any(l.startswith("link: aircraft 1 ") for l in link.stdout.snapshot()[before:]), 5)
    line = [l for l in link.stdout.snapshot()[before:] if l.startswith("link: aircraft 1 ")][0]
    parts = line.split(": ", 2)[2].split(", ")
    return int(parts[1].split()[0]), int(parts[0].split()[0])


WARM, WINDOW = 2.0, 8.0


def link_throughput(cpus, baud, record=None):
    """(good bytes/s, link CPU seconds, packets) over the window; with
    `record`, busprobe records the lines the link publishes."""
    with private_bus() as bus, tempfile.TemporaryDirectory() as tmp:
        listener = Peer("listener", bus)
        count = [0]
        listener.server.bind_msg(lambda c, *g: count.__setitem__(0, count[0] + 1), r"^1 FLIGHT_PARAM")
        r, air, ground = radio(cpus[1], tmp, baud, 0, 1)
        link = Program(pinned(cpus[0], [program("skorvane-link"), "-d", ground, "-s", baud, "-a", "1", "-b", bus]),
                       ENV)
        link.stdout.wait_for(r"^link: on ", 10)
        listener.wait_for_peer("link")
        end = time.monotonic() + WARM + WINDOW + 1
        writer = threading.Thread(target=flood, args=(air, end), daemon=True)
        writer.start()
        time.sleep(WARM)
        rec = None
        if record:
            rec = Program(pinned(cpus[1], [program("busprobe"), "-b", bus, "--no-input", "--record", record,
                                           "-d", str(WINDOW), "-c", "ground"]), ENV)
            listener.wait_for_peer("busprobe")
        b0, p0 = report(link)
        c0, t0 = cpu_of(link.process.pid), time.monotonic()
        time.sleep(WINDOW)
        b1, p1 = report(link)
        c1, t1 = cpu_of(link.process.pid), time.monotonic()
        writer.join()
        if rec:
            rec.wait(20)
        stop(link)
        stop(r)
        listener.stop()
    return (b1 - b0) / (t1 - t0), c1 - c0, p1 - p0


def raw_throughput(cpus, baud):
    """Bytes per second a plain reader gets from the channel's far end."""
    with tempfile.TemporaryDirectory() as tmp:
        r, air, ground = radio(cpus[1], tmp, baud, 0, 1)
        fd = os.open(ground, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        end = time.monotonic() + WARM + WINDOW + 1
        writer = threading.Thread(target=flood, args=(air, end), daemon=True)
        writer.start()
        got, counting, t0 = 0, False, time.monotonic()
        while time.monotonic() < t0 + WARM + WINDOW:
            try:
                n = len(os.read(fd, 65536))
            except BlockingIOError:
                n = 0
                time.sleep(0.001)
            if counting:
                got += n
            elif time.monotonic() >= t0 + WARM:
                counting, start = True, time.monotonic()
        rate = got / (time.monotonic() - start)
        os.close(fd)
        writer.join()
        stop(r)
    return rate


def bus_publish_cpu(cpus, recording):
    """CPU seconds of busprobe replaying the recording to one listener; lines sent."""
    lines = sum(1 for l in Path(recording).read_text().splitlines() if l and not l.startswith("#"))
    with private_bus() as bus:
        listener = Peer("listener", bus)
        listener.server.bind_msg(lambda c, *g: None, r"^1 FLIGHT_PARAM")
        p = subprocess.Popen(pinned(cpus[0], [program("busprobe"), "-b", bus, "--no-input", "--replay", recording,
                                              "-w", "5"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env={**os.environ, **ENV})
        _, _, usage = os.wait4(p.pid, 0)
        listener.stop()
    return usage.ru_utime + usage.ru_stime, lines


def figure(name, values, anchors=None):
    if anchors is None:
        m = statistics.median(values)
        print(f"figure: {name} = {m:.4g} ({m:.4g} / 1)", flush=True)
    else:
        ratios = [v / a for v, a in zip(values, anchors)]
        print(f"figure: {name} = {statistics.median(ratios):.4g} ({statistics.median(values):.4g} / "
              f"{statistics.median(anchors):.4g})", flush=True)


def main():
    cpus, rounds = None, 5
    for arg in sys.argv[1:]:
        if arg.startswith("--cpus="):
            cpus = arg.split("=", 1)[1].split(",")
        elif arg.startswith("--rounds="):
            rounds = max(5, int(arg.split("=", 1)[1]))
        elif arg == "--figures-only":
            pass
        else:
            sys.exit(f"link_bench: unknown argument {arg}")
    if cpus is None:
        mine = sorted(os.sched_getaffinity(0))
        cpus = [str(mine[-2]), str(mine[-1])] if len(mine) > 1 else [str(mine[0])] * 2
    differ, through, rates, raw, link_cpu, bus_cpu = [], [], {57600: [], 115200: []}, {57600: [], 115200: []}, [], []
    for n in range(rounds):
        d, t = ber_round(cpus, n + 1)
        differ.append(d)
        through.append(t)
        for baud in (57600, 115200):
            with tempfile.TemporaryDirectory() as tmp:
                recording = str(Path(tmp) / "lines.rec") if baud == 115200 else None
                rate, cpu, packets = link_throughput(cpus, baud, recording)
                rates[baud].append(rate)
                raw[baud].append(raw_throughput(cpus, baud))
                if recording:
                    link_cpu.append(cpu / packets * 1000)
                    published_cpu, lines = bus_publish_cpu(cpus, recording)
                    bus_cpu.append(published_cpu / lines * 1000)
        print(f"round {n + 1}: differ {d}, through/theory {t:.4f}, 57600 {rates[57600][-1]:.0f} B/s "
              f"(raw {raw[57600][-1]:.0f}), 115200 {rates[115200][-1]:.0f} B/s (raw {raw[115200][-1]:.0f}), "
              f"link {link_cpu[-1]:.4f} s/1000, bus {bus_cpu[-1]:.4f} s/1000", flush=True)
    figure("link_ber_1e-3_values_differ", differ)
    figure("link_ber_1e-3_through_vs_theory", through, [1.0] * rounds)
    for baud in (57600, 115200):
        figure(f"link_throughput_{baud}_vs_line_rate", rates[baud], [baud / 10] * rounds)
        figure(f"link_throughput_{baud}_vs_channel", rates[baud], raw[baud])
    figure("link_cpu_per_1000_vs_bus_publish", link_cpu, bus_cpu)


if __name__ == "__main__":
    main()
