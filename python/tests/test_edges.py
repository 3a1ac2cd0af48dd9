# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
import asyncio
import subprocess
import sys

import portvx
import pytest
from lab_cards import COS_CARD, PARALLEL_CARD

# Line B0 and B3 go up and down in this order; a second process drives them.
STEPS = [(0x01, 0x01), (0x08, 0x08), (0x00, 0x01), (0x00, 0x08), (0x01, 0x01)]
EXPECTED = [("B0", True), ("B3", True), ("B0", False), ("B3", False), ("B0", True)]

DRIVER = """
import sys
from portvx.bench import Bench
bench = Bench(sys.argv[1])
for value, mask in {steps}:
    bench.pins(int(sys.argv[2]), 0, "B", value, mask)
"""


def drive_from_another_process(bench, card):
    script = DRIVER.format(steps=STEPS)
    subprocess.run([sys.executable, "-c", script, bench.name, str(card)], check=True, timeout=30)


def take(group, count, **options):
    edges = []
    while len(edges) < count:
        got = group.wait_edges(timeout=10, **options)
        assert got, f"only {edges} came"
        edges += got
    return edges


@pytest.mark.parametrize("card", [PARALLEL_CARD, COS_CARD], ids=["plain 8255", "change of state"])
def test_wait_edges_sees_exactly_the_edges_another_process_made(bench, card):
    group = portvx.Card(card).groups[0]
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT)
    bench.pins(card, 0, "B", 0x00)
    assert group.watch(["B0", "B3"]) == "line history"
    drive_from_another_process(bench, card)
    edges = take(group, len(EXPECTED), lines=["B0", "B3"])
    assert [(e.line, e.rising) for e in edges] == EXPECTED
    assert [e.seq for e in edges] == list(range(len(EXPECTED)))
    assert all(a.time_ns <= b.time_ns for a, b in zip(edges, edges[1:]))
    assert group.wait_edges(["B0", "B3"], timeout=0) == [] and group.lost == 0
    group.unwatch()


def test_only_the_asked_for_kind_of_edge_is_returned(bench):
    group = portvx.Card(PARALLEL_CARD).groups[0]
    group.configure(B=portvx.INPUT)
    bench.pins(PARALLEL_CARD, 0, "B", 0x00)
    group.watch(["B0", "B3"])
    drive_from_another_process(bench, PARALLEL_CARD)
    rising = group.wait_edges(["B0", "B3"], edge=portvx.RISING, timeout=5, max_events=5)
    assert [(e.line, e.rising) for e in rising] == [x for x in EXPECTED if x[1]]


def test_polling_sees_each_edge_the_bench_makes(bench):
    group = portvx.Card(PARALLEL_CARD).groups[1]
    group.configure(B=portvx.INPUT)
    bench.pins(PARALLEL_CARD, 1, "B", 0x00)
    assert group.watch("B2", poll=True) == "polling"
    for level in (0x04, 0x00, 0x04):
        bench.pins(PARALLEL_CARD, 1, "B", level, 0x04)
        [edge] = group.wait_edges("B2", timeout=10)
        assert (edge.line, edge.rising) == ("B2", bool(level))


def test_a_flood_beyond_the_store_shows_in_lost_and_every_edge_is_accounted_for(bench):
    group = portvx.Card(PARALLEL_CARD).groups[0]
    group.configure(B=portvx.INPUT)
    bench.pins(PARALLEL_CARD, 0, "B", 0x00)
    group.watch("B1")
    toggles = 70_000  # beyond the monitor's store of 65536 unread edges
    for i in range(toggles):
        bench.pins(PARALLEL_CARD, 0, "B", 0x02 if i % 2 == 0 else 0x00, 0x02)
    seen = []
    while got := group.wait_edges("B1", timeout=1, max_events=65536):
        seen += got
    assert group.lost > 0 and len(seen) + group.lost == toggles
    assert all(a.seq < b.seq for a, b in zip(seen, seen[1:]))


def test_await_edges_and_its_cancellation(bench):
    group = portvx.Card(PARALLEL_CARD).groups[2]
    group.configure(B=portvx.INPUT)
    bench.pins(PARALLEL_CARD, 2, "B", 0x00)
    group.watch("B7")

    async def main():
        waiting = asyncio.ensure_future(group.edges("B7", timeout=10))
        await asyncio.sleep(0)
        bench.pins(PARALLEL_CARD, 2, "B", 0x80)
        [edge] = await waiting
        assert (edge.line, edge.rising) == ("B7", True)
        idle = asyncio.ensure_future(group.edges("B7"))  # no timeout: only a cancel ends it
        await asyncio.sleep(0.05)
        idle.cancel()
        with pytest.raises(asyncio.CancelledError):
            await idle

    asyncio.run(asyncio.wait_for(main(), 20))
