# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: GPL-2.0-or-later
"""Bench.record with triggers, as portvx-bench record records: the span before the
trigger from the line history, the files by their names, a trigger that never comes,
and losses counted for the recorded group alone."""
import sys
import threading
import time
import zipfile

import portvx
import pytest
from lab_cards import COUNTER_CARD, PARALLEL_CARD

GROUP = 1
PRE_NS = 20_000_000
SPAN_NS = 50_000_000


class WalkingBit:
    """Walks a bit through Port A of the parallel card's group 1 from outside, a step
    every millisecond, on a thread of its own."""

    def __init__(self, bench):
        self._bench = bench
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._walk, daemon=True)

    def _walk(self):
        bit = 0
        while not self._stop.is_set():
            self._bench.pins(PARALLEL_CARD, GROUP, "A", 1 << bit)
            bit = (bit + 1) % 8
            time.sleep(0.001)

    def __enter__(self):
        start = len(self._bench.line_history(0, PARALLEL_CARD, GROUP)[0])
        self._thread.start()
        # Enough steps in the history for the span before the trigger.
        while len(self._bench.line_history(0, PARALLEL_CARD, GROUP)[0]) < start + 40:
            time.sleep(0.001)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=10)


def levels_at(recording, time_ns):
    levels = recording.start
    for at, changed in recording.changes:
        if at > time_ns:
            break
        levels = changed
    return levels


def before(recording, time_ns):
    return levels_at(recording, time_ns - 1)


@pytest.mark.parametrize("trigger, fired", [
    ("A7=rise", lambda r, t: before(r, t)[0] & 0x80 == 0 and levels_at(r, t)[0] & 0x80),
    ("A=08", lambda r, t: levels_at(r, t)[0] == 0x08),
    ("A2=1,A3=0", lambda r, t: levels_at(r, t)[0] & 0x0C == 0x04),
])
def test_a_walking_bit_recorded_from_a_trigger_keeps_the_span_before_it(bench, trigger, fired):
    with WalkingBit(bench):
        recording = bench.record(PARALLEL_CARD, GROUP, SPAN_NS / 1e9, trigger=trigger,
                                 pre=PRE_NS / 1e9)
    assert recording.trigger_ns == PRE_NS
    assert fired(recording, recording.trigger_ns)
    assert recording.end_ns == PRE_NS + SPAN_NS
    assert recording.lost == 0
    times = [at for at, _ in recording.changes]
    # The walk on both sides of the trigger, one bit at a time.
    assert min(times) < PRE_NS - 5_000_000 and max(times) > PRE_NS + 5_000_000
    assert all(bin(levels[0]).count("1") == 1 for _, levels in recording.changes)
    assert all(at % recording.resolution_ns == 0 for at in times)


@pytest.mark.parametrize("name", ["walk.vcd", "walk.sr"])
def test_the_file_is_the_one_its_name_asks_for(bench, tmp_path, name):
    path = tmp_path / name
    with WalkingBit(bench):
        recording = bench.record(PARALLEL_CARD, GROUP, 0.01, trigger="A0=rise", pre=0.005,
                                 output=path)
    if name.endswith(".sr"):
        with zipfile.ZipFile(path) as session:
            assert {"version", "metadata", "logic-1-1"} <= set(session.namelist())
            assert "samplerate=" in session.read("metadata").decode()
    else:
        assert path.read_text() == recording.vcd
        assert "$timescale" in recording.vcd


def test_a_trigger_that_never_comes_raises_and_writes_nothing(bench, tmp_path):
    path = tmp_path / "never.vcd"
    with pytest.raises(TimeoutError, match=r"the trigger 'B0=rise' did not come in 0\.05 s"):
        bench.record(PARALLEL_CARD, GROUP, 0.05, trigger="B0=rise", output=path)
    assert not path.exists()


@pytest.mark.parametrize("arguments, message", [
    (dict(trigger="A9=rise"), "trigger"),
    (dict(pre=0.1), "pre needs a trigger"),
    (dict(resolution=0), "resolution"),
    (dict(vcd="a.vcd", output="b.vcd"), "both name the file"),
])
def test_what_cannot_be_recorded_is_refused_before_recording(bench, tmp_path, arguments,
                                                              message):
    with pytest.raises(ValueError, match=message):
        bench.record(PARALLEL_CARD, GROUP, 10, **arguments)


def test_a_flood_on_another_card_leaves_the_recording_complete(bench, waiter):
    flooded = portvx.Card(COUNTER_CARD).groups[0]
    flooded.configure(A=portvx.OUTPUT)
    bench.pins(PARALLEL_CARD, GROUP, "A", 0x00)
    history_end = bench.line_history(0)[2]
    started = threading.Event()

    def record():
        started.set()
        return bench.record(PARALLEL_CARD, GROUP, 0.2, trigger="A1=rise")

    recorder = waiter(record)
    started.wait(10)
    # The recorder gets no turn until the flood, many times the history's length, is over.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    try:
        write8, offset = flooded.card.write8, flooded.offset
        for n in range(100_000):
            write8(offset, n & 0xFF)
        for step in (0x02, 0x04, 0x08):
            bench.pins(PARALLEL_CARD, GROUP, "A", step)
    finally:
        sys.setswitchinterval(interval)
    recording = recorder.join().result
    assert recorder.error is None
    # The shared history lost changes since the start, none of them the group's.
    assert bench.line_history(history_end, PARALLEL_CARD, GROUP)[1] > 0
    assert recording.lost == 0
    assert recording.start[0] == 0x02  # the trigger
    assert [levels[0] for _, levels in recording.changes] == [0x04, 0x08]
