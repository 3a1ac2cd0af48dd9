# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The exceptions of portvx: one class per family of the driver's last-error codes.

Every failed driver call raises a subclass of :class:`Error`; its ``code`` is the
``PORTVX_ERROR_*`` value the driver set (``portvx.ERROR_BAD_OFFSET`` and so on), and its
message names the public call with its arguments (offsets and values in hex), the code's
name and value, what the code means and, where the driver printed one, its reason, on one
line: ``Card.read8(0x9999) on card 0 failed with PORTVX_ERROR_BAD_OFFSET (0x20000002). The
access does not lie inside the card's register window. Card 0's register window is
0x0-0x1f.`` An argument the package refuses before any driver call says what is allowed:
``Card.write8(0x0, 0x100): value 0x100 is not in 0x0-0xff (PORTVX_ERROR_BAD_ARGUMENT,
0x20000005)``. A code of no family below (``ERROR_INTERNAL``, a fault inside the driver
library) raises :class:`Error` itself.
"""

# The extension module has no stub of its own: to a type checker it is unknown.
from . import _portvx  # type: ignore[attr-defined]

ERROR_SUCCESS = 0
ERROR_PENDING = 1
ERROR_ABORTED = 995
ERROR_BAD_CARD = 0x20000001
ERROR_BAD_OFFSET = 0x20000002
ERROR_NO_BENCH = 0x20000003
ERROR_NOT_SUPPORTED = 0x20000004
ERROR_BAD_ARGUMENT = 0x20000005
ERROR_BAD_PORT = 0x20000006
ERROR_NO_DRIVER = 0x20000007
ERROR_OWNER_DIED = 0x20000008
ERROR_NO_IOMMU = 0x20000009
ERROR_ACCESS_DENIED = 0x2000000A
ERROR_DEVICE_BUSY = 0x2000000B
ERROR_INTERNAL = 0x2000000C
ERROR_BAD_BACKEND = 0x2000000D
ERROR_LOCK_HELD = 0x2000000E


class Error(Exception):
    """A driver call failed. ``code`` is its PORTVX_ERROR_* last-error code."""

    def __init__(self, code, message, reason=None, refused=False):
        # The name and the text come from the driver library's table of codes. A refused
        # argument reached no driver call: its message already says what is allowed.
        if refused:
            text = f"{message} ({_portvx.error_name(code)}, {code:#x})"
        else:
            text = (f"{message} failed with {_portvx.error_name(code)} ({code:#x}). "
                    f"{_portvx.error_text(code)}")
        super().__init__(f"{text} {reason}" if reason else text)
        self.code = code


class RequestError(Error):
    """A card's pending request: another one is pending (ERROR_PENDING) or its
    holder's process died (ERROR_OWNER_DIED)."""


class AbortedError(RequestError):
    """The wait was cancelled by an abort() from elsewhere (ERROR_ABORTED)."""


class AddressError(Error):
    """No such card (ERROR_BAD_CARD), offset outside the card's register window
    (ERROR_BAD_OFFSET) or port no card decodes (ERROR_BAD_PORT)."""


class ArgumentError(Error, ValueError):
    """An argument the driver refuses (ERROR_BAD_ARGUMENT), e.g. a value wider than
    the access or a group count of 0."""


class NotSupportedError(Error):
    """The card has no such function (ERROR_NOT_SUPPORTED), e.g. a watchdog call on
    a card that is not a watchdog."""


class UnavailableError(Error):
    """No cards to reach: no usable bench (ERROR_NO_BENCH), the kernel driver absent
    (ERROR_NO_DRIVER), or a real card out of reach (ERROR_NO_IOMMU,
    ERROR_ACCESS_DENIED, ERROR_DEVICE_BUSY)."""


class BenchError(Error):
    """The bench could not be opened, created or changed. ``code`` is 0."""

    def __init__(self, message):
        Exception.__init__(self, message)
        self.code = 0


_FAMILIES = {
    ERROR_PENDING: RequestError,
    ERROR_OWNER_DIED: RequestError,
    ERROR_ABORTED: AbortedError,
    ERROR_BAD_CARD: AddressError,
    ERROR_BAD_OFFSET: AddressError,
    ERROR_BAD_PORT: AddressError,
    ERROR_BAD_ARGUMENT: ArgumentError,
    ERROR_NOT_SUPPORTED: NotSupportedError,
    ERROR_NO_BENCH: UnavailableError,
    ERROR_NO_DRIVER: UnavailableError,
    ERROR_NO_IOMMU: UnavailableError,
    ERROR_ACCESS_DENIED: UnavailableError,
    ERROR_DEVICE_BUSY: UnavailableError,
    ERROR_BAD_BACKEND: UnavailableError,
    ERROR_LOCK_HELD: UnavailableError,
}

# The codes whose reason the driver printed is the backend's: PortvxGetBackend gives it again.
_BACKEND_REASONS = {ERROR_NO_BENCH, ERROR_NO_DRIVER, ERROR_NO_IOMMU, ERROR_ACCESS_DENIED,
                    ERROR_DEVICE_BUSY, ERROR_BAD_BACKEND}


def _family(code):
    return _FAMILIES.get(code, Error)


def _driver_reason(code):
    if code not in _BACKEND_REASONS:
        return None
    _, why = _portvx.backend()
    return f"The driver says: {why}." if why else None


def error_for(code, message, reason=None):
    """The exception for a driver call that failed with a last-error code (an unknown code
    gives a plain Error): ``message`` names the call; the driver's reason is added."""
    return _family(code)(code, message, reason or _driver_reason(code))


def refused(code, message):
    """The exception for an argument the package refuses (``message``: call, value, range)."""
    return _family(code)(code, message, refused=True)


def _hex(value):
    return f"{value:#x}" if isinstance(value, int) and not isinstance(value, bool) else repr(value)


def _offset_refused(call, offset):
    if isinstance(offset, int) and not isinstance(offset, bool):
        raise refused(ERROR_BAD_OFFSET, f"{call}({_hex(offset)}): offset {_hex(offset)} is not "
                      "in 0x0-0xffffffff")
    raise refused(ERROR_BAD_ARGUMENT, f"{call}({offset!r}): the offset is no int")


def _value_refused(call, offset, value, bits):
    top = (1 << bits) - 1
    if isinstance(value, int) and not isinstance(value, bool):
        raise refused(ERROR_BAD_ARGUMENT, f"{call}({offset:#x}, {_hex(value)}): value "
                      f"{_hex(value)} is not in 0x0-{top:#x}")
    raise refused(ERROR_BAD_ARGUMENT, f"{call}({offset:#x}, {value!r}): the value is no int")


def _bench_window(card):
    """The card's register window on the bench the driver uses, or None (hardware)."""
    name, why = _portvx.backend()
    if name != "bench" or not why.startswith("bench "):
        return None
    try:
        handle = _portvx.BenchHandle(why[len("bench "):].split(":", 1)[0])
        if not handle.exists():
            return None
        import json
        cards = json.loads(handle.status_json())["cards"]
        return cards[card]["window"] if 0 <= card < len(cards) else None
    except Exception:  # noqa: BLE001 - only a detail of a message that is raised anyway
        return None


def _card_range():
    try:
        count = _portvx.card_count()
    except Error:
        return None
    return f"Cards are 0-{count - 1}." if count else "There are no cards."


def _access_failed(call, card, offset, width, code):
    """Raises the error of a register access that the driver refused."""
    reason = None
    if code == ERROR_BAD_OFFSET:
        window = _bench_window(card)
        if window:
            reason = (f"Card {card}'s register window is 0x0-{window - 1:#x}: an access of "
                      f"{width} bits may start at 0x0-{window - width // 8:#x}.")
    elif code == ERROR_BAD_CARD:
        reason = _card_range()
    raise error_for(code, f"{call}({offset:#x}) on card {card}", reason)
