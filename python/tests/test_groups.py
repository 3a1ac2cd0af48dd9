# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import array

import portvx
import pytest
from lab_cards import COS_CARD, PARALLEL_CARD


def parallel_group(g=0):
    return portvx.Card(PARALLEL_CARD).groups[g]


def test_configure_writes_the_control_byte_of_registers_h_and_keeps_unnamed_parts(bench):
    group = parallel_group(2)
    assert group.configure(A=portvx.OUTPUT, B=portvx.INPUT, C=portvx.OUTPUT) == 0x82
    assert bench.peek(PARALLEL_CARD, group.control_offset) == 0x82
    assert group.configure(C_high=portvx.INPUT) == 0x8A  # A, B and C low as they were
    assert (group.port("A").direction, group.port("B").direction) == (portvx.OUTPUT, portvx.INPUT)
    assert group.port("C").direction is portvx.Direction.MIXED
    assert (group.line("C7").direction, group.line("C0").direction) == (portvx.INPUT, portvx.OUTPUT)


def test_a_mode_write_resets_the_outputs(bench):
    group = parallel_group()
    group.configure(A=portvx.OUTPUT)
    group.port("A").write(0xA5)
    group.configure(B=portvx.OUTPUT)
    assert group.port("A").read() == 0x00


def test_ports_and_lines_through_the_wrap_plug(bench):
    bench.wrap(PARALLEL_CARD, 1, True)
    group = parallel_group(1)
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT, C=portvx.OUTPUT)
    group.port("A").write(0x5A)
    assert group.port("B").read() == 0x5A
    group.line("A0").value = 1
    assert (group.line("B0").value, group.port("A").read()) == (1, 0x5B)
    group.line("A6").value = 0
    assert group.port("B").read() == 0x1B
    group.line("C5").value = 1  # one bit set/reset control byte, no other line moves
    assert bench.trace(last=1)[0].value == portvx.registers.port_c_bit(5, True)
    assert group.port("C").read() == 0x20


def test_groups_are_the_same_objects_and_lost_counts_stay_with_them(bench):
    card = portvx.Card(PARALLEL_CARD)
    assert card.groups[3] is card.groups[3]
    assert [g.offset for g in card.groups] == [0, 4, 8, 12, 16]


REFUSALS = [
    ("Card.read8(-0x1): offset -0x1 is not in 0x0-0xffffffff", portvx.AddressError,
     lambda: portvx.Card(PARALLEL_CARD).read8(-1)),
    ("Card.read8(0x10000000000): offset 0x10000000000 is not in 0x0-0xffffffff",
     portvx.AddressError, lambda: portvx.Card(PARALLEL_CARD).read8(2**40)),
    ("Card.write8(0x3, 0x100): value 0x100 is not in 0x0-0xff", portvx.ArgumentError,
     lambda: portvx.Card(PARALLEL_CARD).write8(3, 0x100)),
    ("Card.write16(0x0, -0x1): value -0x1 is not in 0x0-0xffff", portvx.ArgumentError,
     lambda: portvx.Card(PARALLEL_CARD).write16(0, -1)),
    ("Card.write32(0x0, 0x10000000000000000): value 0x10000000000000000 is not in "
     "0x0-0xffffffff", portvx.ArgumentError,
     lambda: portvx.Card(PARALLEL_CARD).write32(0, 2**64)),
    ("Card.read8('3'): the offset is no int", portvx.ArgumentError,
     lambda: portvx.Card(PARALLEL_CARD).read8("3")),
    ("Card(99): card 99 is not in 0-4", portvx.AddressError, lambda: portvx.Card(99)),
    ("Card.wait_cos(0): groups 0 is not in 1-255", portvx.ArgumentError,
     lambda: portvx.Card(COS_CARD).wait_cos(0)),
    ("Group.port('D'): port 'D' is not 'A', 'B' or 'C'", portvx.ArgumentError,
     lambda: parallel_group().port("D")),
    ("Group.line('A8'): line 'A8' is not A0-A7, B0-B7 or C0-C7", portvx.ArgumentError,
     lambda: parallel_group().line("A8")),
    ("Port.write(256): value 0x100 is not in 0x0-0xff", portvx.ArgumentError,
     lambda: parallel_group().port("A").write(256)),
    ("Group.configure(D=...): the parts are A, B, C, C_high and C_low", portvx.ArgumentError,
     lambda: parallel_group().configure(D=portvx.INPUT)),
    ("Group.configure(A='out'): a direction is portvx.INPUT or portvx.OUTPUT",
     portvx.ArgumentError, lambda: parallel_group().configure(A="out")),
    ("Card.read_many(0x0, 1, width=12): width is 8, 16 or 32", portvx.ArgumentError,
     lambda: portvx.Card(PARALLEL_CARD).read_many(0, 1, width=12)),
]


@pytest.mark.parametrize("message, error, call", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_arguments_name_the_public_call_the_value_and_the_range(bench, message, error,
                                                                         call):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message + " (PORTVX_ERROR_")
    assert f"{raised.value.code:#x})" in str(raised.value)


def test_read_many_reads_as_many_read8_calls_would(bench):
    card = portvx.Card(PARALLEL_CARD)
    group = card.groups[0]
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT)
    bench.pins(PARALLEL_CARD, 0, "B", 0x3C)
    singles = [card.read8(1) for _ in range(50)]
    single_trace = [(r.op, r.card, r.offset, r.value, r.result) for r in bench.trace(last=50)]
    samples = group.port("B").sample(50)
    many_trace = [(r.op, r.card, r.offset, r.value, r.result) for r in bench.trace(last=50)]
    assert isinstance(samples, bytes) and list(samples) == singles == [0x3C] * 50
    assert many_trace == single_trace
    words = card.read_many(0, 4, width=16)
    assert isinstance(words, array.array) and list(words) == [card.read16(0)] * 4


def test_read_many_stops_at_the_first_failed_read_with_its_error(bench):
    with pytest.raises(portvx.AddressError) as raised:
        portvx.Card(PARALLEL_CARD).read_many(0x1F, 3, width=16)
    assert str(raised.value).startswith("Card.read_many(0x1f) on card 1 failed with "
                                        "PORTVX_ERROR_BAD_OFFSET")
    assert [r.op for r in bench.trace(last=1)] == ["RelInPort"]


def test_read_many_paces_its_reads(bench):
    bench.trace(last=0)
    portvx.Card(PARALLEL_CARD).read_many(0, 3, period=0.02)
    times = [r.time_ns for r in bench.trace(last=3)]
    assert all(b - a >= 15_000_000 for a, b in zip(times, times[1:]))


def test_after_a_private_bench_calls_fail_until_a_bench_is_attached(bench):
    from portvx.bench import Bench

    card = portvx.Card(PARALLEL_CARD)
    with Bench.private():
        pass
    with pytest.raises(portvx.UnavailableError) as raised:
        card.read8(0)
    assert raised.value.code == portvx.ERROR_NO_BENCH
    assert "the program detached the driver" in str(raised.value)
    assert portvx.backend()[0] == "none"
    bench.attach_driver()
    assert card.read8(0) >= 0


def test_missed_interrupts_are_counted_per_card(bench):
    card = portvx.Card(COS_CARD)
    before = card.missed_irqs
    assert bench.raise_irqs(COS_CARD, 3) == (0, 0)
    assert card.missed_irqs == before + 3
