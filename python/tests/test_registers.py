# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import os
import re
from pathlib import Path

import portvx
import pytest
from lab_cards import COS_CARD, COUNTER_CARD, PARALLEL_CARD, WATCHDOG_CARD

ALL_OUTPUTS = 0x80
A_OUT_B_IN = 0x82
A_IN_B_OUT = 0x90


def group(g):
    return 4 * g


def test_cards_lists_the_bench_cards_with_their_identity(bench):
    cards = portvx.cards()
    status = bench.status()
    assert [(c.number, c.device_id, c.base, c.name) for c in cards] == [
        (c["number"], c["device_id"], c["base"], c["name"]) for c in status["cards"]
    ]
    assert portvx.card_count() == len(cards) == 5
    assert portvx.Card(PARALLEL_CARD).info().name == "VX-P120 Parallel DIO"


def test_reads_and_writes_of_every_width_reach_the_registers(bench):
    card = portvx.Card(PARALLEL_CARD)
    card.write8(group(1) + 3, ALL_OUTPUTS)
    card.write8(group(1), 0xA5)
    assert card.read8(group(1)) == 0xA5
    assert bench.peek(PARALLEL_CARD, group(1)) == 0xA5

    card.write8(group(2) + 3, ALL_OUTPUTS)
    card.write16(group(2), 0x3CC3)  # Port A low byte, Port B high byte
    assert bench.peek(PARALLEL_CARD, group(2) + 1) == 0x3C
    assert card.read16(group(2)) == 0x3CC3

    card.write32(group(3), 0x80_12_34_56)  # Port A, B, C, then the control byte
    assert card.read32(group(3)) & 0xFF000000 == 0x80000000
    trace = bench.trace(last=2)
    assert [(r.op, r.offset, r.value & 0xFF000000) for r in trace] == [
        ("RelOutPortL", group(3), 0x80000000),
        ("RelInPortL", group(3), 0),
    ]


def test_input_ports_read_the_pins_the_bench_drives(bench):
    card = portvx.Card(PARALLEL_CARD)
    card.write8(3, A_OUT_B_IN)
    assert card.read8(1) == 0xFF  # floating pins read high
    bench.pins(PARALLEL_CARD, 0, "B", 0x00, mask=0x0F)
    assert card.read8(1) == 0xF0
    bench.release(PARALLEL_CARD, 0, "B")
    assert card.read8(1) == 0xFF


@pytest.mark.parametrize("control, out_port, in_port", [(A_OUT_B_IN, 0, 1), (A_IN_B_OUT, 1, 0)])
def test_wrap_plug_reads_back_what_the_other_port_writes(bench, control, out_port, in_port):
    card = portvx.Card(PARALLEL_CARD)
    card.write8(group(4) + 3, control)
    bench.wrap(PARALLEL_CARD, 4, True)
    for value in (0x00, 0x01, 0x80, 0x5A, 0xFF):
        card.write8(group(4) + out_port, value)
        assert card.read8(group(4) + in_port) == value
    bench.wrap(PARALLEL_CARD, 4, False)
    card.write8(group(4) + out_port, 0x00)
    assert card.read8(group(4) + in_port) == 0xFF


def header_defines(header, prefix):
    """The numeric #defines of a driver header that start with prefix, by name."""
    text = (Path(os.environ["PORTVX_INCLUDE"]) / header).read_text()
    return {m[1]: int(m[2], 0) for m in re.finditer(
        rf"^#define ({prefix}\w+) (0x[0-9A-Fa-f]+|\d+)u?$", text, re.M)}


def test_error_codes_match_the_driver_header():
    from portvx import _portvx

    codes = header_defines("portvx.h", "PORTVX_ERROR_")
    names = {n for n in dir(portvx) if n.startswith("ERROR_")}
    assert names == {name[len("PORTVX_"):] for name in codes}
    for name in names:
        assert getattr(portvx, name) == getattr(_portvx, name) == codes["PORTVX_" + name], name


def test_every_register_constant_of_the_header_is_in_portvx_registers():
    defines = header_defines("portvx/registers.h", "PORTVX_")
    assert defines and {n: getattr(portvx.registers, n, None) for n in defines} == defines
    r = portvx.registers
    assert r.control_byte(r.PORTVX_8255_ALL_IN) == r.PORTVX_8255_ALL_INPUTS
    assert r.inputs(0x90) == r.PORTVX_8255_A_IN
    assert r.port_c_bit(3, True) == 0x07
    assert r.input_bits(0x88, r.PORTVX_8255_PORT_C) == 0xF0


def test_every_error_code_has_the_name_and_text_of_the_driver_table():
    from portvx import _portvx, errors

    names = [n for n in dir(errors) if n.startswith("ERROR_")]
    for name in names:
        code = getattr(errors, name)
        assert code == getattr(_portvx, name), name
        assert _portvx.error_name(code) == "PORTVX_" + name
        assert _portvx.error_text(code).endswith(".")
    assert _portvx.error_name(0x2000FFFF) == "PORTVX_ERROR_UNKNOWN"


def test_a_failed_access_names_its_offset_in_hex_and_its_code(bench):
    with pytest.raises(portvx.AddressError) as raised:
        portvx.Card(PARALLEL_CARD).read8(0x9999)
    assert str(raised.value) == (
        f"Card.read8(0x9999) on card {PARALLEL_CARD} failed with PORTVX_ERROR_BAD_OFFSET "
        "(0x20000002). The access does not lie inside the card's register window. Card 1's "
        "register window is 0x0-0x1f: an access of 8 bits may start at 0x0-0x1f.")


ERROR_CASES = [
    ("no such card", lambda: portvx.Card(99), portvx.AddressError, portvx.ERROR_BAD_CARD),
    ("negative card", lambda: portvx.Card(-1), portvx.AddressError, portvx.ERROR_BAD_CARD),
    ("read past the window", lambda: portvx.Card(PARALLEL_CARD).read8(0x20),
     portvx.AddressError, portvx.ERROR_BAD_OFFSET),
    ("32 bits across the window's end", lambda: portvx.Card(PARALLEL_CARD).read32(0x1E),
     portvx.AddressError, portvx.ERROR_BAD_OFFSET),
    ("write past the window", lambda: portvx.Card(PARALLEL_CARD).write16(0x1F, 0),
     portvx.AddressError, portvx.ERROR_BAD_OFFSET),
    ("byte too wide", lambda: portvx.Card(PARALLEL_CARD).write8(0, 0x100),
     portvx.ArgumentError, portvx.ERROR_BAD_ARGUMENT),
    ("word too wide", lambda: portvx.Card(PARALLEL_CARD).write16(0, 0x10000),
     portvx.ArgumentError, portvx.ERROR_BAD_ARGUMENT),
    ("no change-of-state groups", lambda: portvx.Card(COS_CARD).wait_cos(0),
     portvx.ArgumentError, portvx.ERROR_BAD_ARGUMENT),
    ("more groups than the card reports", lambda: portvx.Card(COS_CARD).wait_cos(9),
     portvx.ArgumentError, portvx.ERROR_BAD_ARGUMENT),
    ("change of state on a plain card", lambda: portvx.Card(PARALLEL_CARD).wait_cos(1),
     portvx.NotSupportedError, portvx.ERROR_NOT_SUPPORTED),
    ("watchdog call on a plain card", lambda: portvx.Card(COUNTER_CARD).watchdog_init(),
     portvx.NotSupportedError, portvx.ERROR_NOT_SUPPORTED),
    ("watchdog reading on a plain card", lambda: portvx.Card(PARALLEL_CARD).watchdog_status(),
     portvx.NotSupportedError, portvx.ERROR_NOT_SUPPORTED),
]


@pytest.mark.parametrize("call, error, code", [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_failed_calls_raise_the_error_of_their_code(bench, call, error, code):
    with pytest.raises(error) as raised:
        call()
    assert raised.value.code == code
    assert isinstance(raised.value, portvx.Error)
    assert f"{code:#x}" in str(raised.value)


def test_no_call_returns_a_value_once_the_driver_is_gone(bench):
    card = portvx.Card(PARALLEL_CARD)
    bench.driver_present(False)
    for call in (lambda: card.read8(0), lambda: card.write8(0, 1), portvx.cards):
        with pytest.raises(portvx.UnavailableError) as raised:
            call()
        assert raised.value.code == portvx.ERROR_NO_DRIVER


def test_watchdog_calls_run_on_a_watchdog_card(bench):
    card = portvx.Card(WATCHDOG_CARD)
    card.watchdog_init()
    assert card.watchdog_set_timeout(1000.0, 33.0) > 0
    card.watchdog_start()
    card.watchdog_pet()
    assert isinstance(card.watchdog_temperature(), float)
    assert isinstance(card.watchdog_status(), int)
    card.watchdog_stop()
    ops = [r.op for r in bench.trace(last=7)]
    assert ops == ["WDGInit", "WDGSetTimeout", "WDGStart", "WDGPet", "WDGReadTemp",
                   "WDGReadStatus", "WDGStop"]


def test_the_backend_and_every_card_say_they_are_the_bench(bench):
    name, why = portvx.backend()
    assert name == "bench"
    assert why.startswith(f"bench {bench.name}: ")
    assert all(info.virtual for info in portvx.cards())


@pytest.mark.parametrize(
    "card, groups",
    [(PARALLEL_CARD, (5, 0)), (COS_CARD, (2, 0)), (WATCHDOG_CARD, (0, 0)), (4, (1, 0x20))],
)
def test_groups_come_from_the_description_the_driver_uses(bench, card, groups):
    count, first = groups
    assert [(g.index, g.offset) for g in portvx.Card(card).groups] == [
        (g, first + 4 * g) for g in range(count)]
    assert portvx.card_groups(portvx.Card(card).info().device_id) == groups


def test_a_device_id_nobody_describes_has_no_groups(bench):
    assert portvx.card_groups(0xBEEF) == (0, 0)
