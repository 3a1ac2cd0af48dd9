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

from . import _portvx
from ._portvx import TraceRecord
from .errors import BenchError

__all__ = ["Bench", "TraceRecord", "BenchError", "PRESETS"]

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


class Bench:
    """A virtual bench by name; ``name=None`` takes ``$PORTVX_BENCH`` or "default".

    The bench is opened on first use; a missing one is then created from the lab
    preset, as the driver would. As a context manager (``with Bench(name) as b``)
    it creates the bench, points this process's driver at it and removes it on
    exit; :meth:`private` does the same with a unique name. After the block the
    driver still sees the removed bench's cards until another bench is attached."""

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

    def raise_irq(self, card, count=1):
        """Raise ``count`` interrupts on the card; returns how many a wait took."""
        if count < 0:
            raise ValueError(f"count {count} is negative")
        return self._handle.raise_irq(card, count)

    def add_card(self, device_id, name=None, base=None):
        """Add a card of the catalogue's model for ``device_id``; ``name`` (str or
        bytes) replaces the model's name. Returns the new card's number."""
        if isinstance(name, str):
            name = name.encode()
        return self._handle.add_card(device_id, name, base)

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

    def trace(self, last=20):
        """The last ``last`` entries of the bench's trace, oldest first, as
        :class:`TraceRecord` (seq, time, pid, op, card, offset, value, result)."""
        if last < 0:
            raise ValueError(f"last {last} is negative")
        return self._handle.trace(last)
