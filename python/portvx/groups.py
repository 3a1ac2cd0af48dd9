# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""8255 groups, their ports and lines, and the edges of the lines.

A card's groups come from the driver's description of it (``Card.groups``); each
has Port A, Port B and Port C, 24 lines named ``A0``..``A7``, ``B0``..``B7``,
``C0``..``C7``, and a control register whose rules are those of
portvx/registers.h (:mod:`portvx.registers`)::

    group = portvx.Card(1).groups[0]
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT)   # resets the outputs to 0
    group.port("A").write(0x5A)
    group.line("A3").value = 1
    print(group.port("B").read(), group.line("B3").value)
    for edge in group.wait_edges(["B0"], timeout=1.0):
        print(edge.line, edge.rising, edge.time_ns, edge.seq)
"""

import asyncio
import enum
from typing import NamedTuple

from . import _portvx
from . import registers as _r
from .errors import ERROR_BAD_ARGUMENT, refused


class Direction(enum.Enum):
    """Which way a port or line works: the card drives it, or it reads the pins."""

    INPUT = "input"
    OUTPUT = "output"
    #: Only as Port C's direction, when its halves differ.
    MIXED = "mixed"


INPUT = Direction.INPUT
OUTPUT = Direction.OUTPUT


class EdgeKind(enum.Flag):
    """Which edges ``wait_edges`` returns."""

    RISING = 1
    FALLING = 2
    BOTH = 3


RISING = EdgeKind.RISING
FALLING = EdgeKind.FALLING
BOTH = EdgeKind.BOTH


class Edge(NamedTuple):
    """One edge of a line: its name ("B3"), whether it rose, when (ns since the group's
    monitor opened) and its sequence number (0, 1, 2, ...; a gap is an edge lost)."""

    line: str
    rising: bool
    time_ns: int
    seq: int


#: How ``wait_edges`` is served: the driver's record of every change of the lines (the
#: bench), the card's change-of-state interrupt, or reading the ports every period.
SOURCES = {_portvx.MONITOR_LINE_HISTORY: "line history",
           _portvx.MONITOR_CHANGE_OF_STATE: "change of state",
           _portvx.MONITOR_POLLING: "polling"}

_PORTS = {"A": _r.PORTVX_8255_PORT_A, "B": _r.PORTVX_8255_PORT_B, "C": _r.PORTVX_8255_PORT_C}
# The input parts (registers.h's PORTVX_8255_*_IN) of a configure() keyword.
_PARTS = {"A": _r.PORTVX_8255_A_IN, "B": _r.PORTVX_8255_B_IN,
          "C_low": _r.PORTVX_8255_C_LOW_IN, "C_high": _r.PORTVX_8255_C_HIGH_IN,
          "C": _r.PORTVX_8255_C_LOW_IN | _r.PORTVX_8255_C_HIGH_IN}
LINE_NAMES = tuple(f"{port}{bit}" for port in "ABC" for bit in range(8))


def _line_number(call, name):
    if isinstance(name, str) and name.upper() in LINE_NAMES:
        return LINE_NAMES.index(name.upper())
    raise refused(ERROR_BAD_ARGUMENT, f"{call}({name!r}): line {name!r} is not A0-A7, B0-B7 "
                  "or C0-C7")


def _port_name(call, name):
    if isinstance(name, str) and name.upper() in _PORTS:
        return name.upper()
    raise refused(ERROR_BAD_ARGUMENT, f"{call}({name!r}): port {name!r} is not 'A', 'B' or 'C'")


def _direction_of_bits(inputs, bits):
    """The direction of a port whose input bits under the control byte are ``inputs``."""
    if inputs & bits == bits:
        return INPUT
    return OUTPUT if not inputs & bits else Direction.MIXED


class Port:
    """Port A, B or C of a group: 8 lines read and written as a byte."""

    def __init__(self, group, name):
        self.group = group
        self.name = name
        self.offset = group.offset + _PORTS[name]
        card = group.card
        self._read8 = card.read8
        self._write8 = card.write8

    def __repr__(self):
        return f"<Port {self.name} of {self.group!r}>"

    def read(self):
        """The port's byte: the pins for input lines, the output latch for outputs."""
        return self._read8(self.offset)

    def write(self, value):
        """Write the port's output latch (0-0xFF); input lines ignore it."""
        if not isinstance(value, int) or not 0 <= value <= 0xFF:
            raise refused(ERROR_BAD_ARGUMENT, f"Port.write({value!r}): value "
                          f"{value:#x} is not in 0x0-0xff" if isinstance(value, int) else
                          f"Port.write({value!r}): the value is no int")
        self._write8(self.offset, value)

    @property
    def direction(self):
        """INPUT or OUTPUT as the control register says (Port C: MIXED when its halves
        differ). Setting it is a mode write: see :meth:`Group.configure`."""
        return _direction_of_bits(self.group._input_bits(_PORTS[self.name]), 0xFF)

    @direction.setter
    def direction(self, direction):
        self.group.configure(**{self.name: direction})

    def sample(self, count, period=None):
        """``count`` reads of the port in one call (see :meth:`portvx.Card.read_many`)."""
        return self.group.card.read_many(self.offset, count, 8, period)


class Line:
    """One line of a group ("A3": Port A, bit 3)."""

    def __init__(self, group, name):
        self.group = group
        self.name = name
        self.number = LINE_NAMES.index(name)
        self.port = group.port(name[0])
        self.bit = int(name[1])

    def __repr__(self):
        return f"<Line {self.name} of {self.group!r}>"

    @property
    def value(self):
        """0 or 1: the pin of an input line, the latch of an output line."""
        return (self.port.read() >> self.bit) & 1

    @value.setter
    def value(self, level):
        """Port C lines are set by the 8255's bit set/reset control byte (no other line
        changes); Port A and B lines by a read-modify-write of their port."""
        if level not in (0, 1, True, False):
            raise refused(ERROR_BAD_ARGUMENT, f"Line.value = {level!r}: a level is 0 or 1")
        if self.port.name == "C":
            self.group.card.write8(self.group.control_offset,
                                   _r.port_c_bit(self.bit, bool(level)))
            return
        byte = self.port.read()
        mask = 1 << self.bit
        self.port.write(byte | mask if level else byte & ~mask)

    @property
    def direction(self):
        """INPUT or OUTPUT as the control register says."""
        inputs = self.group._input_bits(_PORTS[self.port.name])
        return INPUT if inputs >> self.bit & 1 else OUTPUT


class Group:
    """One 8255 group of a card: Port A, B and C and the control register, at ``offset``."""

    def __init__(self, card, index, offset):
        self.card = card
        self.index = index
        self.offset = offset
        self.control_offset = offset + _r.PORTVX_8255_CONTROL
        self._ports = {}
        self._monitor = None
        self._monitor_mask = 0
        #: Edges lost so far (the monitor's store or the driver's record overflowed, or
        #: a change undone within one polling period): never hidden.
        self.lost = 0

    def __repr__(self):
        return f"<Group {self.index} of card {self.card.number} at {self.offset:#x}>"

    def port(self, name):
        """Port "A", "B" or "C"."""
        name = _port_name("Group.port", name)
        if name not in self._ports:
            self._ports[name] = Port(self, name)
        return self._ports[name]

    def line(self, name):
        """The line of that name: "A0".."A7", "B0".."B7", "C0".."C7"."""
        return Line(self, LINE_NAMES[_line_number("Group.line", name)])

    @property
    def control(self):
        """The control register's byte as the card reads it back."""
        return self.card.read8(self.control_offset)

    def _input_bits(self, port):
        return _r.input_bits(self.control, port)

    def configure(self, **directions):
        """Set the directions of the group's parts in one mode write (mode 0).

        Keywords ``A``, ``B``, ``C`` (both halves), ``C_high`` and ``C_low`` take
        :data:`portvx.INPUT` or :data:`portvx.OUTPUT`; a part not named keeps the
        direction it has. Returns the control byte written.

        As on every 8255, a mode write resets all output latches of the group to 0,
        also of the ports whose direction did not change."""
        inputs = _r.inputs(self.control)
        for part, direction in directions.items():
            if part not in _PARTS:
                raise refused(ERROR_BAD_ARGUMENT, f"Group.configure({part}=...): the parts are "
                              "A, B, C, C_high and C_low")
            if direction not in (INPUT, OUTPUT):
                raise refused(ERROR_BAD_ARGUMENT, f"Group.configure({part}={direction!r}): a "
                              "direction is portvx.INPUT or portvx.OUTPUT")
            inputs = inputs | _PARTS[part] if direction is INPUT else inputs & ~_PARTS[part]
        control = _r.control_byte(inputs)
        self.card.write8(self.control_offset, control)
        return control

    # ---- edges ----

    def _mask_of(self, lines):
        if lines is None:
            return (1 << len(LINE_NAMES)) - 1
        if isinstance(lines, str):
            lines = [lines]
        mask = 0
        for name in lines:
            mask |= 1 << _line_number("Group.wait_edges", name)
        if not mask:
            raise refused(ERROR_BAD_ARGUMENT, "Group.wait_edges(lines=[]): name one line or more")
        return mask

    def watch(self, lines=None, period=None, poll=False):
        """Start keeping the edges of ``lines`` (names; None: all 24) from now on.

        ``wait_edges`` does it by itself on its first call; call this first to keep
        the edges of something that happens before. ``period`` (seconds, default
        0.001) is the polling period where the card is polled; ``poll=True`` polls
        even where another source serves. Returns the source: "line history",
        "change of state" or "polling". A change-of-state source holds the card's
        pending request until :meth:`unwatch`."""
        mask = self._mask_of(lines)
        if self._monitor is not None and self._monitor_mask == mask:
            return SOURCES[self._monitor.source]
        self.unwatch()
        period_us = 0 if period is None else int(round(period * 1e6))
        self._monitor = _portvx.Monitor(self.card.number, self.index, mask, period_us, poll)
        self._monitor_mask = mask
        return SOURCES[self._monitor.source]

    def unwatch(self):
        """Stop keeping edges; a wait_edges() running elsewhere returns what it has."""
        if self._monitor is not None:
            monitor, self._monitor = self._monitor, None
            monitor.close()

    @property
    def edge_source(self):
        """How the edges are served ("line history", "change of state", "polling"), None
        while no edges are kept."""
        return SOURCES[self._monitor.source] if self._monitor is not None else None

    def wait_edges(self, lines=None, edge=BOTH, timeout=None, max_events=64):
        """Wait for edges of ``lines`` (names; None: all) and return them, oldest first.

        Returns at most ``max_events`` :class:`Edge`, as soon as there is one; an empty
        list when ``timeout`` seconds passed first (None: no end) or :meth:`wake` was
        called. ``edge``: RISING, FALLING or BOTH; edges of the other kind are dropped.
        Edges lost on the way add to :attr:`lost`. Ctrl-C raises KeyboardInterrupt.
        A call naming other lines than the last starts anew from now."""
        if not isinstance(edge, EdgeKind) or not edge:
            raise refused(ERROR_BAD_ARGUMENT, f"Group.wait_edges(edge={edge!r}): edge is "
                          "portvx.RISING, portvx.FALLING or portvx.BOTH")
        self.watch(lines)
        taken, lost = self._monitor.read(max_events, timeout)
        self.lost += lost
        want_rising = bool(edge & RISING)
        want_falling = bool(edge & FALLING)
        return [Edge(LINE_NAMES[line], rising, time_ns, seq)
                for line, rising, time_ns, seq in taken
                if (want_rising if rising else want_falling)]

    def wake(self):
        """End a running (or the next) wait_edges() at once; from any thread."""
        if self._monitor is not None:
            self._monitor.wake()

    async def edges(self, lines=None, edge=BOTH, timeout=None, max_events=64):
        """``await group.edges(...)``: wait_edges() for asyncio, on the loop's executor;
        cancelling the task ends the wait at once."""
        self.watch(lines)
        loop = asyncio.get_running_loop()
        future = loop.run_in_executor(None, self.wait_edges, lines, edge, timeout, max_events)
        try:
            return await asyncio.shield(future)
        except asyncio.CancelledError:
            self.wake()
            await asyncio.wait([future])
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.unwatch()
        return False
