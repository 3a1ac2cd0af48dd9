# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""portvx: the PORTVX driver library for Python.

Reach the digital I/O cards the driver sees (the virtual bench or real cards)::

    import portvx
    for info in portvx.cards():
        print(info.number, hex(info.device_id), info.name)
    card = portvx.Card(0)
    card.write8(0x03, 0x80)          # 8255 group 0: all ports output
    print(hex(card.read8(0x00)))

Every failed call raises a :class:`portvx.Error` subclass whose ``code`` is the
driver's PORTVX_ERROR_* code; no call returns a silent 0. Blocking calls release
the GIL, and Ctrl-C during a wait aborts the card's request and raises
KeyboardInterrupt. The virtual bench for tests is :mod:`portvx.bench`.
"""

from . import _portvx
from ._portvx import CardInfo
from .errors import (
    ERROR_ABORTED,
    ERROR_ACCESS_DENIED,
    ERROR_BAD_ARGUMENT,
    ERROR_BAD_CARD,
    ERROR_BAD_OFFSET,
    ERROR_BAD_PORT,
    ERROR_DEVICE_BUSY,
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
)

__all__ = [
    "Card", "CardInfo", "backend", "cards", "card_count", "card_groups",
    "Error", "RequestError", "AbortedError", "AddressError", "ArgumentError",
    "NotSupportedError", "UnavailableError", "BenchError",
]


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
        """The card's 8255 groups as the driver describes it: ``(count, offset of
        group 0)``, group g at ``offset + 4 * g``; ``(0, 0)`` without groups."""
        return _portvx._card_groups(self._card.number)

    def read8(self, offset):
        """Read the byte register at ``offset`` (RelInPortB)."""
        return self._card._read(offset, 8)

    def read16(self, offset):
        """Read 16 bits at ``offset``, lowest address in the low byte (RelInPort)."""
        return self._card._read(offset, 16)

    def read32(self, offset):
        """Read 32 bits at ``offset``, lowest address in the low byte (RelInPortL)."""
        return self._card._read(offset, 32)

    def write8(self, offset, value):
        """Write a byte (0-0xFF) to the register at ``offset`` (RelOutPortB)."""
        self._card._write(offset, value, 8)

    def write16(self, offset, value):
        """Write 16 bits (0-0xFFFF) at ``offset`` (RelOutPort)."""
        self._card._write(offset, value, 16)

    def write32(self, offset, value):
        """Write 32 bits at ``offset`` (RelOutPortL)."""
        self._card._write(offset, value, 32)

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
