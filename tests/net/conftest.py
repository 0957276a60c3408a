"""Shared helpers of the network suites: where the build is, the skip when
this machine cannot make test hosts, and the lab factory."""
import os
from pathlib import Path

import pytest

import netlab

TOP = Path(os.environ.get("SKORVANE_TOP", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SKORVANE_BUILD", TOP / "build" / "main"))
DATA = TOP / "data"
HERE = Path(__file__).resolve().parent
# SKORVANE_NET_LONG=1: the long variants (slower time scale, longer runs).
LONG = os.environ.get("SKORVANE_NET_LONG", "") not in ("", "0")
ARTIFACTS = BUILD / "net"


def program(name):
    """Path of a built program: environment, decision, a tool (under its
    name or its installed name skorvane-<name>), or the link probe."""
    for folder in (BUILD / name, BUILD / "tools" / name, BUILD / "tests" / "net"):
        for file in (name, f"skorvane-{name}"):
            if (folder / file).is_file():
                return folder / file
    raise FileNotFoundError(f"{name} is not built under {BUILD}")


@pytest.fixture(scope="session")
def able():
    why = netlab.unavailable()
    if why:
        pytest.skip(f"no test hosts on this machine: {why}")


@pytest.fixture
def make_lab(able, request):
    """make_lab(hosts, **options) -> an open netlab.Lab, closed at the end;
    its logs are kept in <build>/net/<test name>/."""
    opened = []

    def _make(hosts, **options):
        logs = ARTIFACTS / request.node.name
        lab = netlab.Lab(hosts, logs, **options)
        lab.__enter__()
        opened.append(lab)
        return lab

    yield _make
    for lab in reversed(opened):
        lab.close()


def report(title, text, figures=None):
    """Adds what a test measured to <build>/net/figures.txt and prints it
    (shown with pytest -s): a title, the text, then one line
    `figure: <name> = <value>` per figure (figures.py takes the medians of
    several runs)."""
    lines = [f"== {title}", text] + [f"figure: {name} = {value}" for name, value in (figures or {}).items()]
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    with open(ARTIFACTS / "figures.txt", "a") as out:
        out.write("\n".join(lines) + "\n")
    print("\n" + "\n".join(lines))
