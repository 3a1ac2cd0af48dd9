#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Walking-bit loop-back test of every 8255 group of every card, for a test station.

Each group needs a wrap plug (Port A wired to Port B). For both directions (A drives B,
then B drives A) a single one and a single zero walk through the eight bits; every value
the driven port puts out must come back on the other port. Prints a pass/fail table and
exits 1 when a group fails (or there is nothing to test), 0 when all pass.

    python3 loopback_test.py            # the cards the driver sees
    PORTVX_BENCH=station python3 loopback_test.py
"""

import sys

import portvx

CONTROL = 3
A_DRIVES_B = 0x82  # mode set: Port A output, Port B input
B_DRIVES_A = 0x90  # mode set: Port A input, Port B output
ALL_INPUTS = 0x9B


def printable(text):
    """A card name fit for the terminal: control characters escaped."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def walking_patterns():
    for bit in range(8):
        yield 1 << bit
        yield 0xFF ^ (1 << bit)


def walk(card, port_a, control, out_port, in_port):
    """The first mismatch as text, or None."""
    card.write8(port_a + CONTROL, control)
    for pattern in walking_patterns():
        card.write8(port_a + out_port, pattern)
        seen = card.read8(port_a + in_port)
        if seen != pattern:
            return f"wrote {pattern:08b}, read {seen:08b}"
    return None


def check_group(card, port_a):
    """(passed, note) of one group; the group's ports are left as inputs."""
    try:
        for name, control, out_port, in_port in (("A->B", A_DRIVES_B, 0, 1),
                                                 ("B->A", B_DRIVES_A, 1, 0)):
            mismatch = walk(card, port_a, control, out_port, in_port)
            if mismatch:
                return False, f"{name}: {mismatch}"
        return True, ""
    except portvx.Error as error:
        return False, str(error)
    finally:
        try:
            card.write8(port_a + CONTROL, ALL_INPUTS)
        except portvx.Error:
            pass


def main():
    try:
        cards = portvx.cards()
    except portvx.Error as error:
        print(f"no cards: {error}")
        return 1
    rows = []
    for info in cards:
        groups, first = portvx.card_groups(info.device_id)
        card = portvx.Card(info.number) if groups else None
        for group in range(groups):
            passed, note = check_group(card, first + 4 * group)
            rows.append((info, group, passed, note))

    print(f"{'card':>4}  {'device':<6}  {'name':<34} {'group':>5}  result")
    for info, group, passed, note in rows:
        result = "PASS" if passed else f"FAIL  {note}"
        print(f"{info.number:>4}  {info.device_id:#06x}  {printable(info.name)[:34]:<34} {group:>5}  {result}")
    failed = sum(1 for row in rows if not row[2])
    print(f"{len(rows)} groups, {len(rows) - failed} passed, {failed} failed")
    if not rows:
        print("no 8255 groups to test")
    return 1 if failed or not rows else 0


if __name__ == "__main__":
    sys.exit(main())
