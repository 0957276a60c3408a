"""Medians of the figures that the network suites wrote, over every run
kept in a figures file (each run of a suite appends its lines):

    python3 tests/net/figures.py build/main/net/figures.txt

prints, per figure, `figure: <name> = <median> (<runs> runs: <min> .. <max>)`;
a figure that was not measured in a run (None) counts as missing."""
import statistics
import sys
from collections import defaultdict


def medians(lines):
    values = defaultdict(list)
    missing = defaultdict(int)
    for line in lines:
        if not line.startswith("figure: ") or " = " not in line:
            continue
        name, value = line[len("figure: "):].split(" = ", 1)
        try:
            values[name].append(float(value))
        except ValueError:
            missing[name] += 1
    for name in sorted(set(values) | set(missing)):
        got = values[name]
        text = f"figure: {name} = "
        text += f"{statistics.median(got):g} ({len(got)} runs: {min(got):g} .. {max(got):g})" if got else "none"
        if missing[name]:
            text += f", not measured in {missing[name]} runs"
        yield text


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with open(sys.argv[1]) as f:
        for line in medians(f.read().splitlines()):
            print(line)
