# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Your own tests against a private bench: here, the logic of a little test fixture
that drives a lamp on Port A bit 0 of card 1 while a switch on Port B bit 7 is closed."""

import portvx

CARD = 1
PORT_A, PORT_B, CONTROL = 0, 1, 3
A_OUT_B_IN = 0x82
SWITCH_CLOSED = 0x80  # the switch pulls bit 7 low


def update_lamp(card):
    """The code under test: the lamp follows the switch."""
    closed = not card.read8(PORT_B) & SWITCH_CLOSED
    card.write8(PORT_A, 0x01 if closed else 0x00)


def test_the_lamp_follows_the_switch(bench):
    card = portvx.Card(CARD)
    card.write8(CONTROL, A_OUT_B_IN)

    bench.pins(CARD, 0, "B", 0x00, mask=SWITCH_CLOSED)  # close the switch
    update_lamp(card)
    assert bench.status()["cards"][CARD]["groups"][0]["pins"][PORT_A] & 0x01

    bench.release(CARD, 0, "B", mask=SWITCH_CLOSED)  # open it
    update_lamp(card)
    assert not bench.status()["cards"][CARD]["groups"][0]["pins"][PORT_A] & 0x01

    writes = [r for r in bench.trace(last=10) if r.op == "RelOutPortB" and r.offset == PORT_A]
    assert [r.value for r in writes] == [0x01, 0x00]
