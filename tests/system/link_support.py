"""Radio links for the system suites: packets as skorvane-link and acsim
--serial frame them, a pty standing for a modem, and a whole link (acsim
--serial, skorvane-radio, skorvane-link) for one aircraft."""
import os
import struct
import tty

from conftest import program, wait_until

STX = 0x99
TELEMETRY = 128  # telemetry ids travel above it


def packet(payload):
    """The framed packet of a payload: start byte, length, payload, checksum."""
    length = len(payload) + 4
    a = b = 0
    for x in bytes([length]) + payload:
        a = (a + x) % 256
        b = (b + a) % 256
    return bytes([STX, length]) + payload + bytes([a, b])


def text(s):
    return bytes([len(s)]) + s.encode()


def nav_status(sender, ac_id, block=4, stage=1, block_time=12, stage_time=3, dist=151.25):
    return bytes([sender, 1]) + text(ac_id) + struct.pack("<BBIIf", block, stage, block_time, stage_time, dist)


def flight_param(sender, ac_id, lat=43.4624, lon=1.2727, alt=50.0, course=270.5, speed=15.0):
    return bytes([sender, 2]) + text(ac_id) + struct.pack("<fffff", lat, lon, alt, course, speed)


def done_once(sender):
    return bytes([sender, TELEMETRY + 1])


class Modem:
    """A pty standing for a modem, reached by the program at `path` (a
    symbolic link to its far side). The test holds the near side."""

    def __init__(self, path):
        self.path = path
        self.open()

    def open(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # no echo: bytes as they are
        os.set_blocking(self.master, False)
        if os.path.lexists(self.path):
            os.unlink(self.path)
        os.symlink(os.ttyname(self.slave), self.path)

    def unplug(self):
        os.unlink(self.path)
        os.close(self.master)
        os.close(self.slave)

    def write(self, data):
        os.write(self.master, data)

    def read(self, timeout=1.0):
        """What the program wrote within `timeout` seconds (read until it stops)."""
        got = b""

        def more():
            nonlocal got
            try:
                got += os.read(self.master, 4096)
            except BlockingIOError:
                pass
            return False

        wait_until(more, timeout, 0.02)
        return got


class RadioLink:
    """One aircraft flown by acsim --serial behind skorvane-radio, with
    skorvane-link on the ground end."""

    def __init__(self, start, tmp_path, ac_id, bus, env, mission, scale, ber="1e-4", baud="57600", seed=None):
        self.ac_id = ac_id
        air, ground = tmp_path / f"radio-{ac_id}.air", tmp_path / f"radio-{ac_id}.ground"
        self.radio = start([program("skorvane-radio"), "-A", air, "-B", ground, "-s", baud, "-e", ber,
                            "--seed", seed or ac_id, "--outage-length", "10"], env)
        self.radio.stdout.wait_for(r"^radio: A=", 10.0)
        self.link = start([program("skorvane-link"), "-d", ground, "-s", baud, "-a", ac_id, "-b", bus], env)
        self.link.stdout.wait_for(r"^link: on ", 10.0)
        self.sim = start([program("acsim"), "--serial", air, "--baud", baud, "-a", ac_id, "-m", mission,
                          "-t", scale], env)
