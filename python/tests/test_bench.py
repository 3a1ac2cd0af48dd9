# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import json
import os
import subprocess

import portvx
import pytest
from lab_cards import COS_CARD, PARALLEL_CARD
from portvx.bench import Bench


def test_a_private_bench_is_unique_used_by_the_driver_and_removed_afterwards():
    with Bench.private() as first, Bench.private(preset="rack") as second:
        assert first.name != second.name
        assert first.exists() and second.exists()
        assert portvx.card_count() == 16  # the driver went to the bench attached last
        first.attach_driver()
        assert portvx.card_count() == 5
        assert first.status()["preset"] == "lab"
        assert second.status()["preset"] == "rack"
    assert not first.exists() and not second.exists()


def test_a_private_bench_is_removed_when_the_test_fails():
    with pytest.raises(RuntimeError):
        with Bench.private() as private:
            raise RuntimeError("the user's test failed")
    assert not private.exists()


def test_trace_records_say_who_did_what(bench):
    card = portvx.Card(PARALLEL_CARD)
    card.write8(0x07, 0x80)
    card.write8(0x04, 0x3C)
    assert card.read8(0x04) == 0x3C
    records = bench.trace(last=3)
    assert [(r.op, r.card, r.offset, r.value, r.result) for r in records] == [
        ("RelOutPortB", PARALLEL_CARD, 0x07, 0x80, 1),
        ("RelOutPortB", PARALLEL_CARD, 0x04, 0x3C, 1),
        ("RelInPortB", PARALLEL_CARD, 0x04, 0, 0x3C),
    ]
    assert {r.pid for r in records} == {os.getpid()}
    assert [r.seq for r in records] == list(range(records[0].seq, records[0].seq + 3))
    assert records[0].time <= records[2].time
    assert len(bench.trace(last=1)) == 1
    assert bench.trace(last=0) == []
    with pytest.raises(ValueError):
        bench.trace(last=-1)


def test_status_reports_cards_groups_pending_requests_preset_and_backend(bench, waiter):
    bench.wrap(PARALLEL_CARD, 2, True)
    wait = waiter(lambda: portvx.Card(COS_CARD).wait_cos(1, timeout=60))
    assert bench.wait_pending(COS_CARD)
    status = bench.status()
    assert status["name"] == bench.name
    assert status["preset"] == "lab"
    assert status["driver_present"] is True
    assert status["pending"] == {COS_CARD: "cos"}
    parallel = status["cards"][PARALLEL_CARD]
    assert parallel["kind"] == "8255"
    assert [g["wrap_plug"] for g in parallel["groups"]] == [False, False, True, False, False]
    assert status["cards"][COS_CARD]["irq"]["owner_pid"] == os.getpid()
    assert set(status["backend"]) >= {"backend", "why"}
    portvx.Card(COS_CARD).abort()
    wait.join()


@pytest.mark.skipif("PORTVX_BENCH_TOOL" not in os.environ, reason="needs the built bench tool")
def test_status_is_the_bench_tools_status_json(bench, waiter):
    bench.wrap(PARALLEL_CARD, 1, True)
    bench.pins(PARALLEL_CARD, 0, "A", 0x5A)
    bench.add_card(0x0C50, name=b"VX \xff")
    wait = waiter(lambda: portvx.Card(COS_CARD).wait_cos(1, timeout=60))
    assert bench.wait_pending(COS_CARD)
    tool = subprocess.run(
        [os.environ["PORTVX_BENCH_TOOL"], "--bench", bench.name, "status", "--json"],
        capture_output=True, check=True, text=True)
    status = bench.status()
    portvx.Card(COS_CARD).abort()
    wait.join()
    printed = json.loads(tool.stdout)
    printed["pending"] = {int(card): request for card, request in printed["pending"].items()}
    assert status == printed
    assert status["pending"] == {COS_CARD: "cos"}
    assert status["cards"][-1]["name"] == "VX \ufffd"


def test_reset_and_driver_presence_change_what_the_driver_sees(bench):
    bench.reset("empty")
    assert portvx.cards() == []
    assert bench.status()["preset"] == "empty"
    bench.reset("lab")
    assert portvx.card_count() == 5


@pytest.mark.parametrize("call", [
    lambda b: b.pins(1, 0, "D", 0),
    lambda b: b.pins(1, 0, "A", 0x100),
    lambda b: b.pins(1, 0, "A", 0, mask=-1),
    lambda b: b.raise_irq(1, count=-1),
    lambda b: b.reset("office"),
    lambda b: Bench("../etc"),
])
def test_bench_arguments_are_checked(bench, call):
    with pytest.raises(ValueError):
        call(bench)


def test_bench_refusals_raise_bench_errors(bench):
    with pytest.raises(portvx.BenchError) as raised:
        bench.wrap(99, 0, True)
    assert raised.value.code == 0
    assert isinstance(raised.value, portvx.Error)


def test_help_reads_well():
    import pydoc

    text = pydoc.render_doc(portvx.Card, renderer=pydoc.plaintext)
    for method in ("read8", "write32", "wait_irq", "wait_cos", "abort", "watchdog_pet"):
        assert getattr(portvx.Card, method).__doc__, method
        assert f"{method}(self" in text
    assert "KeyboardInterrupt" in text
    assert "private" in Bench.__doc__


def test_card_names_that_are_no_utf8_still_read(bench):
    number = bench.add_card(0x0C50, name=b"VX \xff\xfe\x1b[2J")
    assert portvx.cards()[number].name == "VX \ufffd\ufffd\x1b[2J"
    assert portvx.Card(number).info().name == "VX \ufffd\ufffd\x1b[2J"
    assert "\ufffd" in repr(portvx.cards()[number])
    assert bench.status()["cards"][number]["name"] == "VX \ufffd\ufffd\x1b[2J"
