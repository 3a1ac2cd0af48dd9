#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Production test of one 8255 group with its wrap plug (Port A wired to Port B) and its
Port C plug (C0..C3 wired to C4..C7).

Walks a one and a zero through every line, A driving B and B driving A, then C's lower half
driving its upper half and back, and names what it finds: "pass", "missing plug" (nothing
comes back from B or A), "missing Port C plug" (nothing comes back from Port C's other half),
"line B3 stuck at 1" (a line that keeps one level whatever is driven), "short B2-B3" (two
lines that always read alike).

    python3 production_test.py CARD GROUP       # exit 0: pass, 1: a fault, named
"""

import sys

import portvx

# (what drives, what reads, the reading lines' names, the written byte's shift, line count)
A_TO_B = ({"A": portvx.OUTPUT, "B": portvx.INPUT}, "A", "B", [f"B{n}" for n in range(8)], 0, 8)
B_TO_A = ({"A": portvx.INPUT, "B": portvx.OUTPUT}, "B", "A", [f"A{n}" for n in range(8)], 0, 8)
C_UP = ({"C_low": portvx.OUTPUT, "C_high": portvx.INPUT}, "C", "C",
        [f"C{n}" for n in range(4, 8)], 0, 4)
C_DOWN = ({"C_low": portvx.INPUT, "C_high": portvx.OUTPUT}, "C", "C",
          [f"C{n}" for n in range(4)], 4, 4)


def walk(group, path):
    """(pattern written, lines read) for a walking one and a walking zero along a path."""
    directions, out, into, names, shift, width = path
    group.configure(**directions)
    read_shift = 4 - shift if out == "C" else 0
    every = (1 << width) - 1
    seen = []
    for bit in range(width):
        for pattern in (1 << bit, every ^ (1 << bit)):
            group.port(out).write(pattern << shift)
            seen.append((pattern, group.port(into).read() >> read_shift & every))
    return seen


def stuck_lines(names, seen):
    """Lines that read one level whatever was driven."""
    found = []
    for bit, name in enumerate(names):
        levels = {read >> bit & 1 for _, read in seen}
        if len(levels) == 1:
            found.append(f"line {name} stuck at {levels.pop()}")
    return found


def shorted_lines(names, seen):
    """Pairs of lines that read alike while driven apart."""
    found = []
    for a in range(len(names)):
        for b in range(a + 1, len(names)):
            driven_apart = [(w, r) for w, r in seen if (w >> a ^ w >> b) & 1]
            if driven_apart and all((r >> a ^ r >> b) & 1 == 0 for _, r in driven_apart):
                found.append(f"short {names[a]}-{names[b]}")
    return found


def diagnose(group):
    """The faults found, by name; empty when the group passes."""
    faults = []
    for path, missing in ((A_TO_B, "missing plug"), (B_TO_A, "missing plug"),
                          (C_UP, "missing Port C plug"), (C_DOWN, "missing Port C plug")):
        seen = walk(group, path)
        if all(read == written for written, read in seen):
            continue
        every = (1 << path[5]) - 1
        if all(read == every for _, read in seen):
            if missing not in faults:
                faults.append(missing)
            continue
        names = path[3]
        faults += [f for f in stuck_lines(names, seen) + shorted_lines(names, seen)
                   if f not in faults]
    group.configure(A=portvx.INPUT, B=portvx.INPUT, C=portvx.INPUT)
    return faults


def main(card_number, group_number):
    group = portvx.Card(card_number).groups[group_number]
    faults = diagnose(group)
    print(f"card {card_number} group {group_number}: " + (", ".join(faults) or "pass"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2])))
