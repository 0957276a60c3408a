"""The reference C library's ivyprobe on a test host (a peer no one here
wrote): its output on a pseudo-terminal, where it is line-buffered, its
commands (.who, .ping NAME, .die NAME, .direct NAME ID TEXT) through a
FIFO."""
import os
import shlex

from conftest import TOP

IVYPROBE = TOP / ".." / "shared" / "peers" / "ivyprobe"


def start_reference(lab, host, folder, name="REF", expressions=("^probe (\\S+) (\\d+)$",)):
    """ivyprobe named `name` on host, binding expressions; returns (process,
    command writer: a descriptor, closed by the caller)."""
    fifo = folder / f"{name}.commands"
    if fifo.exists():
        fifo.unlink()
    os.mkfifo(fifo)
    wrapper = folder / f"{name}.sh"
    wrapper.write_text(f"exec {IVYPROBE} -b \"$1\" -n {shlex.quote(name)} "
                       + " ".join(shlex.quote(e) for e in expressions) + "\n")
    commands = os.open(fifo, os.O_RDWR)  # never blocks, and keeps the FIFO open
    process = lab.start(host, ["sh", "-c", f"cat {fifo} | script -qfec 'sh {wrapper} {lab.bus}' /dev/null"],
                        name=name)
    return process, commands


def lines_of(process):
    """Its lines without the terminal's carriage returns."""
    return [line.rstrip("\r") for line in process.lines()]
