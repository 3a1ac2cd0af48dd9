# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""portvx: the PORTVX driver library for Python.

Reach the digital I/O cards the driver sees (the virtual bench or real cards)::

    import portvx
    for info in portvx.cards():
        print(info.number, hex(info.device_id), info.name)
    card = portvx.Card(1)
    group = card.groups[0]
    group.configure(A=portvx.OUTPUT, B=portvx.INPUT)
    group.port("A").write(0x5A)
    print(group.line("B3").value, hex(card.read8(0x01)))

Every failed call raises a :class:`portvx.Error` subclass whose ``code`` is the
driver's PORTVX_ERROR_* code; no call returns a silent 0. Blocking calls release
the GIL, and Ctrl-C during a wait aborts the card's request and raises
KeyboardInterrupt. The virtual bench for tests is :mod:`portvx.bench`.
"""

import array
import sys

from . import _portvx, registers
from . import errors as _errors
from ._portvx import CardInfo
from .errors import (
    ERROR_ABORTED,
    ERROR_ACCESS_DENIED,
    ERROR_BAD_ARGUMENT,
    ERROR_BAD_BACKEND,
    ERROR_BAD_CARD,
    ERROR_BAD_OFFSET,
    ERROR_BAD_PORT,
    ERROR_DEVICE_BUSY,
    ERROR_INTERNAL,
    ERROR_LOCK_HELD,
    ERROR_NO_BENCH,
    ERROR_NO_DRIVER,
    ERROR_NO_IOMMU,
    ERROR_NOT_SUPPORTED,
    ERROR_OWNER_DIED,
    ERROR_PENDING,
    ERROR_SUCCESS,
    AbortedError,
    AddressError,
    ArgumentError,
    BenchError,
    Error,
    NotSupportedError,
    RequestError,
    UnavailableError,
    refused,
)
from .groups import (
    BOTH,
    FALLING,
    INPUT,
    OUTPUT,
    RISING,
    Direction,
    Edge,
    EdgeKind,
    Group,
    Line,
    Port,
)

__all__ = [
    "Card", "CardInfo", "backend", "cards", "card_count", "card_groups", "detach",
    "Group", "Port", "Line", "Edge", "Direction", "EdgeKind",
    "INPUT", "OUTPUT", "RISING", "FALLING", "BOTH", "registers",
    "Error", "RequestError", "AbortedError", "AddressError", "ArgumentError",
    "NotSupportedError", "UnavailableError", "BenchError",
]


# read_many's buffer: 16 Mi samples (64 MiB of 32-bit reads).
_MAX_SAMPLES = 1 << 24


def cards():
    """Every card the driver sees, as a list of :class:`CardInfo` in card order.

    Raises UnavailableError when there is no usable bench or driver."""
    return _portvx.cards()


def card_count():
    """How many cards the driver sees."""
    return _portvx.card_count()


def backend():
    """The backend the driver took and why, as ``(name, why)``.

    ``name`` is ``"bench"`` (the virtual bench: no real card is reached),
    ``"hardware"`` (the cards portvxd serves) or ``"none"``; ``why`` says why in
    plain words (on the bench it starts with ``"bench NAME: "``)."""
    return _portvx.backend()


def detach():
    """Make this process's driver leave its bench (PortvxDetachBench): every call then
    raises UnavailableError (ERROR_NO_BENCH, saying the program detached it) until a
    bench is attached again (``Bench.attach_driver()``). A private bench does it when
    it ends. True when a backend was attached."""
    return _portvx.detach()


def card_groups(device_id):
    """The 8255 groups of a card model: ``(count, offset of group 0)``.

    Group g's Port A is at ``offset + 4 * g``; Port B, Port C and the control
    register follow it. The description the driver uses for a card of that
    device ID (the service's configured models included) decides; for an ID no
    card of the driver has, the built-in catalogue. A card without 8255 groups,
    and a device ID nobody describes, gives ``(0, 0)``."""
    for info in cards():
        if info.device_id == device_id:
            return _portvx._card_groups(info.number)
    return _portvx.model_groups(device_id)


class Card:
    """A card of the driver, by card number (0 up).

    Offsets are relative to the card's base address and the whole access must lie
    inside its register window; anything else raises AddressError. A card's
    registers are shared with every other process of the user."""

    def __init__(self, number):
        """Open card ``number``; AddressError (ERROR_BAD_CARD) when there is none."""
        self._card = _portvx.Card(number)
        self._groups = None
        # The accesses as plain C functions bound to the card: on the instance, they are
        # found before the methods below, which document them, and cost no Python frame.
        (self.read8, self.read16, self.read32,
         self.write8, self.write16, self.write32) = _portvx.card_accessors(number)

    def __repr__(self):
        return f"portvx.Card({self._card.number})"

    @property
    def number(self):
        """The card number."""
        return self._card.number

    def info(self):
        """The card's :class:`CardInfo` (number, device_id, base, name, virtual)."""
        return self._card.info()

    @property
    def groups(self):
        """The card's 8255 groups as the driver describes it (PortvxCardGroups), a tuple
        of :class:`Group`; empty for a card without any. The same objects each time."""
        if self._groups is None:
            count, first = _portvx._card_groups(self._card.number)
            self._groups = tuple(
                Group(self, g, first + registers.PORTVX_8255_GROUP_SIZE * g) for g in range(count))
        return self._groups

    def read8(self, offset):
        """Read the byte register at ``offset`` (RelInPortB)."""
        return _portvx.card_accessors(self.number)[0](offset)

    def read16(self, offset):
        """Read 16 bits at ``offset``, lowest address in the low byte (RelInPort)."""
        return _portvx.card_accessors(self.number)[1](offset)

    def read32(self, offset):
        """Read 32 bits at ``offset``, lowest address in the low byte (RelInPortL)."""
        return _portvx.card_accessors(self.number)[2](offset)

    def write8(self, offset, value):
        """Write a byte (0-0xFF) to the register at ``offset`` (RelOutPortB)."""
        _portvx.card_accessors(self.number)[3](offset, value)

    def write16(self, offset, value):
        """Write 16 bits (0-0xFFFF) at ``offset`` (RelOutPort)."""
        _portvx.card_accessors(self.number)[4](offset, value)

    def write32(self, offset, value):
        """Write 32 bits at ``offset`` (RelOutPortL)."""
        _portvx.card_accessors(self.number)[5](offset, value)

    def read_many(self, offset, count, width=8, period=None):
        """``count`` reads of the register at ``offset`` in one call, without the GIL.

        Each read is the driver's read of that width, as ``count`` calls of read8 (or
        read16, read32) would make them, ``period`` seconds apart (None: back to
        back). Returns ``bytes`` for 8 bits, an ``array.array`` of "H" or "I" for 16
        or 32. The first read that fails raises, as that read would."""
        call = "Card.read_many"
        where = _errors._hex(offset)
        if width not in (8, 16, 32):
            raise refused(ERROR_BAD_ARGUMENT, f"{call}({where}, {count!r}, width={width!r}): "
                          "width is 8, 16 or 32")
        if not isinstance(count, int) or not 0 <= count <= _MAX_SAMPLES:
            raise refused(ERROR_BAD_ARGUMENT, f"{call}({where}, {count!r}): count "
                          f"{_errors._hex(count)} is not in 0x0-{_MAX_SAMPLES:#x}")
        if period is not None and not 0 <= period <= 3600:
            raise refused(ERROR_BAD_ARGUMENT, f"{call}(period={period!r}): period is 0 to "
                          "3600 seconds or None")
        if not isinstance(offset, int) or not 0 <= offset <= 0xFFFFFFFF:
            _errors._offset_refused(call, offset)
        data = _portvx.read_many(self.number, offset, count, width, period)
        if width == 8:
            return data
        samples = array.array("H" if width == 16 else "I")
        samples.frombytes(data)
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    @property
    def missed_irqs(self):
        """Interrupts the card raised while no wait was pending (lost to a test that
        was not waiting), as the bench counts them; None on real cards."""
        return _portvx.missed_irqs(self.number)

    def wait_irq(self, timeout=None):
        """Wait for the card's next interrupt (WaitForIRQ), without the GIL.

        Returns True when an interrupt came, False when ``timeout`` seconds passed
        first (the request was then aborted cleanly). An abort() from elsewhere
        raises AbortedError; a request already pending on the card RequestError
        (ERROR_PENDING). Ctrl-C aborts the request and raises KeyboardInterrupt."""
        return self._card._wait_irq(timeout)

    def wait_cos(self, groups, timeout=None):
        """Wait for a change-of-state interrupt (COSWaitForIRQ), without the GIL.

        Returns 3 bytes a group (Port A, B, C of group 0 first) for the first
        ``groups`` groups, or None when ``timeout`` seconds passed first. Errors
        and Ctrl-C as for wait_irq()."""
        return self._card._wait_cos(groups, timeout)

    def abort(self):
        """Cancel the card's pending request (AbortRequest).

        True when one was cancelled (or one a dead process left was released);
        False when none was pending. A wait that has not started yet is not
        aborted: repeat until the waiting thread has returned."""
        return self._card.abort()

    def watchdog_init(self):
        """Initialise the watchdog (WDGInit). NotSupportedError on other cards."""
        self._card.watchdog_init()

    def watchdog_start(self):
        """Start the watchdog timer (WDGStart)."""
        self._card.watchdog_start()

    def watchdog_pet(self):
        """Restart the running timer's count (WDGPet)."""
        self._card.watchdog_pet()

    def watchdog_stop(self):
        """Stop the watchdog timer (WDGStop)."""
        self._card.watchdog_stop()

    def watchdog_set_timeout(self, ms, clock_mhz):
        """Set the timeout in ms for a card clock in MHz; returns the timeout set."""
        return self._card.watchdog_set_timeout(ms, clock_mhz)

    def watchdog_set_reset_duration(self, duration, clock_mhz):
        """Set the reset pulse's duration; returns the duration set."""
        return self._card.watchdog_set_reset_duration(duration, clock_mhz)

    def watchdog_temperature(self):
        """The card's temperature (WDGReadTemp)."""
        return self._card.watchdog_temperature()

    def watchdog_status(self):
        """The card's status byte (WDGReadStatus)."""
        return self._card.watchdog_status()

    def watchdog_handle_irq(self, action):
        """Leave a request that handles the next timeout (WDGHandleIRQ): action 1
        disables the timer, plus 2 for a soft restart or 4 for a mostly soft one."""
        self._card.watchdog_handle_irq(action)
