#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Production test of one 8255 group with its wrap plug (Port A wired to Port B).

Walks a one and a zero through every line, A driving B and B driving A, and names what
it finds: "pass", "missing plug" (nothing comes back), "line B3 stuck at 1" (a line that
keeps one level whatever is driven), "short B2-B3" (two lines that always read alike).

    python3 production_test.py CARD GROUP       # exit 0: pass, 1: a fault, named
"""

import sys

import portvx


def walk(group, out, into):
    """(pattern written, byte read) for a walking one and a walking zero."""
    group.configure(**{out: portvx.OUTPUT, into: portvx.INPUT})
    seen = []
    for bit in range(8):
        for pattern in (1 << bit, 0xFF ^ (1 << bit)):
            group.port(out).write(pattern)
            seen.append((pattern, group.port(into).read()))
    return seen


def stuck_lines(port, seen):
    """Lines of ``port`` that read one level whatever was driven."""
    found = []
    for bit in range(8):
        levels = {read >> bit & 1 for _, read in seen}
        if len(levels) == 1:
            found.append(f"line {port}{bit} stuck at {levels.pop()}")
    return found


def shorted_lines(port, seen):
    """Pairs of lines of ``port`` that read alike while driven apart."""
    found = []
    for a in range(8):
        for b in range(a + 1, 8):
            driven_apart = [(w, r) for w, r in seen if (w >> a ^ w >> b) & 1]
            if driven_apart and all((r >> a ^ r >> b) & 1 == 0 for _, r in driven_apart):
                found.append(f"short {port}{a}-{port}{b}")
    return found


def diagnose(group):
    """The faults found, by name; empty when the group passes."""
    faults = []
    for out, into in (("A", "B"), ("B", "A")):
        seen = walk(group, out, into)
        if all(read == written for written, read in seen):
            continue
        if all(read == 0xFF for _, read in seen):
            return ["missing plug"]
        stuck = stuck_lines(into, seen)
        faults += [f for f in stuck + shorted_lines(into, seen) if f not in faults]
    group.configure(A=portvx.INPUT, B=portvx.INPUT, C=portvx.INPUT)
    return faults


def main(card_number, group_number):
    group = portvx.Card(card_number).groups[group_number]
    faults = diagnose(group)
    print(f"card {card_number} group {group_number}: " + (", ".join(faults) or "pass"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2])))
