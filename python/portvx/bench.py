# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The virtual card bench, for tests and for scripts that drive a card's outside world.

A bench is a set of simulated cards in shared memory, named per user (default:
``$PORTVX_BENCH`` or "default"). Tests take a private one::

    import portvx
    from portvx.bench import Bench

    with Bench.private() as bench:         # a fresh lab bench; the driver uses it
        bench.wrap(0, 0, True)              # wrap plug: Port A <-> Port B of group 0
        card = portvx.Card(0)
        card.write8(0x03, 0x82)             # A output, B input
        card.write8(0x00, 0x5A)
        assert card.read8(0x01) == 0x5A
        print(bench.trace(last=3))
"""

import json
import os
import uuid
from typing import NamedTuple

from . import _portvx
from ._portvx import TraceRecord
from .errors import BenchError

__all__ = ["Bench", "TraceRecord", "BenchError", "PRESETS", "Recording", "BenchInfo",
           "list_benches", "prune"]

#: The presets a bench is made from.
PRESETS = ("lab", "empty", "no-driver", "rack")

_PORTS = {"A": 0, "B": 1, "C": 2, "a": 0, "b": 1, "c": 2, 0: 0, 1: 1, 2: 2}


def _port_number(port):
    try:
        return _PORTS[port]
    except (KeyError, TypeError):
        raise ValueError(f"port {port!r} is not 'A', 'B', 'C' or 0-2") from None


def _byte(what, value):
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{what} {value:#x} is not a byte")
    return value


class Recording(NamedTuple):
    """A group's lines over a time: ``start`` the levels (A, B, C) when it began,
    ``changes`` a list of ``(time_ns from the start, (A, B, C))``, ``lost`` the group's
    own changes the line history dropped before they were read (a recording with
    losses is incomplete), ``end_ns`` its length; ``vcd`` the Value Change Dump text
    (write it to a file for a waveform viewer); ``trigger_ns`` the trigger's time from
    the start (None without a trigger); ``resolution_ns`` the unit the times were
    rounded to."""

    card: int
    group: int
    start: tuple
    changes: list
    lost: int
    end_ns: int
    vcd: str
    trigger_ns: int | None = None
    resolution_ns: int = 1


class BenchInfo(NamedTuple):
    """One of this user's benches (``portvx-bench list``): ``cards`` (-1 when its
    segment could not be read, ``problem`` then says why), ``preset`` ("none" once
    changed by hand), the ``creator`` pid and whether it is ``creator_alive``,
    ``users`` the pids of this user's processes that map it now (``users_known``
    False when /proc could not be searched)."""

    name: str
    cards: int
    preset: str
    creator: int
    creator_alive: bool
    users: list
    users_known: bool
    problem: str


def list_benches():
    """This user's benches, sorted by name, as :class:`BenchInfo`
    (``portvx-bench list``)."""
    return [BenchInfo(*entry) for entry in _portvx.list_benches()]


def prune(only=None):
    """Remove the benches whose creating process is gone and which no process maps,
    as a killed test leaves them (``portvx-bench prune``); returns their names. A
    bench is kept whenever that is in doubt (its creator lives, a process maps it,
    /proc cannot be searched, its segment cannot be read). With ``only`` (names),
    only benches of those names are looked at."""
    return _portvx.prune(list(only or []))


def _line_number(line):
    """A line by name ("A0".."C7") or number (0..23)."""
    if isinstance(line, str):
        try:
            return _portvx.line_from_name(line.upper())
        except BenchError:
            raise ValueError(f"line {line!r} is not A0..A7, B0..B7 or C0..C7") from None
    if isinstance(line, int) and not isinstance(line, bool) and 0 <= line <= 23:
        return line
    raise ValueError(f"line {line!r} is not A0..C7 or 0-23")


class Bench:
    """A virtual bench by name; ``name=None`` takes ``$PORTVX_BENCH`` or "default".

    The bench is opened on first use; a missing one is then created from the lab
    preset, as the driver would. As a context manager (``with Bench(name) as b``)
    it creates the bench, points this process's driver at it and removes it on
    exit; :meth:`private` does the same with a unique name. After the block the
    driver is detached (:func:`portvx.detach`): its calls raise UnavailableError
    until a bench is attached again, so nothing reads the cards of a removed bench."""

    def __init__(self, name=None):
        self._handle = _portvx.BenchHandle(name or _portvx.default_bench_name())

    @classmethod
    def private(cls, preset="lab", prefix="pytest"):
        """A bench of a unique name (not yet created): ``with Bench.private() as b``."""
        bench = cls(f"{prefix}-{os.getpid()}-{uuid.uuid4().hex[:12]}")
        bench._preset = preset
        return bench

    def __repr__(self):
        return f"portvx.bench.Bench({self.name!r})"

    def __enter__(self):
        self.create(getattr(self, "_preset", "lab"))
        self.attach_driver()
        return self

    def __exit__(self, *exc):
        self.remove()
        _portvx.detach()
        return False

    @property
    def name(self):
        """The bench's name."""
        return self._handle.name

    def exists(self):
        """Whether the bench's segment exists."""
        return self._handle.exists()

    def create(self, preset="lab"):
        """Create the bench from ``preset`` ('lab', 'empty', 'no-driver', 'rack').

        A bench that exists already is reset to the preset. True when it was
        created, False when it was there."""
        return self._handle.create(preset)

    def reset(self, preset):
        """Reset the bench to ``preset``; pending waits end with ERROR_BAD_CARD."""
        self._handle.reset(preset)

    def remove(self):
        """Remove the bench's segment; False when there was none."""
        return self._handle.remove()

    def attach_driver(self):
        """Point this process's driver at this bench (no driver call may run on
        another thread meanwhile)."""
        self._handle.attach_driver()

    def pins(self, card, group, port, value, mask=None):
        """Drive the pins of ``mask`` (default all) of a port ('A', 'B', 'C') of an
        8255 group to ``value``; the other pins stay as they were."""
        self._handle.pins(card, group, _port_number(port), _byte("value", value),
                          _byte("mask", 0xFF if mask is None else mask))

    def release(self, card, group, port, mask=None):
        """Let the pins of ``mask`` (default all) float again."""
        self._handle.release(card, group, _port_number(port),
                             _byte("mask", 0xFF if mask is None else mask))

    def wrap(self, card, group, on):
        """Plug (on=True) or pull a wrap plug: it connects Port A to Port B."""
        self._handle.wrap(card, group, bool(on))

    def stick(self, card, group, line, level):
        """Hold a line ("B3" or 0-23) at ``level`` (0/1, False/True) whatever its
        direction: the card reads it back, a plug passes it on, a short partner takes
        it. ``level=None`` frees it. A reset or preset clears every fault."""
        number = _line_number(line)
        if level is not None and level not in (0, 1):
            raise ValueError(f"level {level!r} is not 0, 1 or None")
        self._handle.stick(card, group, number, None if level is None else bool(level))

    def port_c_plug(self, card, group, on):
        """Plug (on=True) or pull the Port C plug: C0..C3 wired to C4..C7, as the wrap
        plug wires Port A to Port B."""
        self._handle.port_c_plug(card, group, bool(on))

    def short(self, card, group, line_a, line_b, on=True):
        """Short two lines of a group (on=False parts them again). Both then carry the
        AND of what they carry: a low wins, as on open-collector outputs wired together,
        and a driven line beats a floating one (which is high); a stuck line holds both.
        At most four shorts a group."""
        a, b = _line_number(line_a), _line_number(line_b)
        if a == b:
            raise ValueError(f"line {line_a!r} cannot be shorted to itself")
        self._handle.short(card, group, a, b, bool(on))

    def raise_irq(self, card, count=1):
        """Raise ``count`` interrupts on the card; returns how many a wait took."""
        if count < 0:
            raise ValueError(f"count {count} is negative")
        return self._handle.raise_irq(card, count)

    def add_card(self, device_id, name=None, base=None, groups=None, group_offset=None,
                 query_error=0):
        """Add a card of the catalogue's model for ``device_id``; ``name`` (str or
        bytes) replaces the model's name, ``groups`` (0-8) and ``group_offset`` its
        8255 groups, ``query_error`` a last-error code QueryCardInfo fails with.
        Returns the new card's number."""
        if isinstance(name, str):
            name = name.encode()
        return self._handle.add_card(device_id, name, base, groups, group_offset, query_error)

    def remove_last_card(self):
        """Remove the card added last; returns its number."""
        return self._handle.remove_last_card()

    def query_error(self, card, code):
        """Make QueryCardInfo of the card fail with ``code``; 0 lets it succeed."""
        self._handle.query_error(card, code)

    def control(self, card, group, value):
        """The group's control register reads ``value`` until the next mode set,
        without a mode write's effects (``portvx-bench control``)."""
        self._handle.control(card, group, _byte("value", value))

    def poke(self, card, offset, value, width=8):
        """Write a register as the driver would (``portvx-bench poke``)."""
        self._handle.poke(card, offset, value, width)

    def raise_irqs(self, card, count=1, rate=None, paced=False):
        """Raise ``count`` interrupts, ``rate`` a second (None: at once); ``paced``:
        before each, wait up to a second for a pending request. Without the GIL.
        Returns ``(delivered, unpaced)``: how many a wait took, how many found no
        request within the second."""
        if count < 0 or (rate is not None and not 0 < rate <= 1e6):
            raise ValueError(f"count {count} or rate {rate} out of range")
        return self._handle.raise_irqs(card, count, rate or 0.0, bool(paced))

    def signal(self, card, line, period=None, active=None):
        """Feed a pulse signal into a counter card's line (0-23): high for ``active``
        of every ``period`` ticks of 31.25 MHz (default half); ``period=None``
        removes it."""
        self._handle.signal(card, line, period, active)

    def expire_watchdog(self, card):
        """A running watchdog times out now (``portvx-bench watchdog --expire``)."""
        self._handle.expire_watchdog(card)

    def watchdog_readings(self, card, temperature=None, status=None):
        """What WDGReadTemp (°C) and WDGReadStatus (a byte) return; None keeps one."""
        self._handle.watchdog_readings(card, temperature, status)

    def time_scale(self, factor=None):
        """Set how fast bench time runs (0.001-1000) when given; returns it."""
        return self._handle.time_scale(factor)

    def reboot(self, works=None):
        """Set whether EmergencyReboot succeeds when given; returns ``(works,
        requests so far)``."""
        return self._handle.reboot(works)

    def catalogue(self):
        """The simulated card models (the ``models`` of ``portvx-bench catalogue
        --json``), as dicts."""
        return json.loads(_portvx.catalogue_json())["models"]

    def line_history(self, since=0, card=None, group=None):
        """Changes of the 8255 groups' lines from sequence ``since`` on (of one card's
        group when given): ``(changes, lost, next)``, each change ``(seq, time_ns,
        card, group, (A, B, C))``."""
        return self._handle.line_history(since, card, group)

    def line_levels(self, card, group):
        """A group's lines now, ``(A, B, C)``."""
        return self._handle.line_levels(card, group)

    def record(self, card, group, seconds, vcd=None, *, trigger=None, pre=0.0,
               resolution=1e-5, output=None):
        """Record a group's lines (``portvx-bench record``); a :class:`Recording`.

        Without ``trigger``: for ``seconds``. With one (an edge "A3=rise", "fall" or
        "edge", a level "A3=1", a port's value "A=80" or a pattern "A0=1,B7=0"): it waits
        up to ``seconds`` for the trigger, then records ``seconds`` after it, and keeps
        ``pre`` seconds before it from the bench's line history; a trigger that does not
        come raises :class:`TimeoutError` and writes nothing. Times are rounded to the
        coarsest power of ten up to ``resolution`` seconds that keeps every change
        apart. ``output`` (or ``vcd``, the same): a file to write, FILE.sr a sigrok
        session, any other name a Value Change Dump, replaced only when complete."""
        if vcd is not None and output is not None:
            raise ValueError("Bench.record: vcd and output both name the file: give one")
        path = output if output is not None else vcd
        (start, changes, lost, end_ns, text, trigger_ns,
         resolution_ns) = self._handle.record(
             card, group, seconds, trigger, pre, resolution,
             None if path is None else os.fspath(path))
        return Recording(card, group, start, changes, lost, end_ns, text, trigger_ns,
                         resolution_ns)

    def driver_present(self, on):
        """Make the kernel driver present or absent."""
        self._handle.driver_present(bool(on))

    def pending(self, card):
        """The card's pending request: 'none', 'irq', 'cos' or 'watchdog'."""
        return self._handle.pending(card)

    def wait_pending(self, card, timeout=10.0):
        """Wait (without the GIL) until a request is pending on the card; False
        when none came within ``timeout`` seconds."""
        return self._handle.wait_pending(card, timeout)

    def peek(self, card, offset, width=8):
        """Read a register without side effects."""
        return self._handle.peek(card, offset, width)

    def status(self):
        """The whole bench as a dict, the content of ``portvx-bench status --json``
        (schema in portvx-bench(1)): name, preset, driver_present, cards (each with
        its groups, irq state, counter or watchdog), pending (card number: request),
        backend, and more. JSON keys are text; here ``pending`` is keyed by card
        number (int)."""
        status = json.loads(self._handle.status_json())
        status["pending"] = {int(card): request for card, request in status["pending"].items()}
        return status

    def trace(self, last=20, card=None, reads=False, writes=False, since=None):
        """The last ``last`` entries of the bench's trace, oldest first, as
        :class:`TraceRecord` (seq, time, pid, op, card, offset, value, result).
        ``card``, ``reads``, ``writes`` filter as ``portvx-bench trace`` does;
        ``since``: every entry from that sequence number on instead of the last."""
        if last < 0:
            raise ValueError(f"last {last} is negative")
        if since is not None:
            return self._handle.trace_since(since, card, reads, writes)
        if card is None and not reads and not writes:
            return self._handle.trace(last)
        records = self._handle.trace_since(0, card, reads, writes)
        return records[-last:] if last else []

    def trace_end(self):
        """The sequence number the next trace entry gets (for ``trace(since=...)``)."""
        return self._handle.trace_end()
