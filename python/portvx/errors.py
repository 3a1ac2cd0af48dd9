# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The exceptions of portvx: one class per family of the driver's last-error codes.

Every failed driver call raises a subclass of :class:`Error`; its ``code`` is the
``PORTVX_ERROR_*`` value the driver set (``portvx.ERROR_BAD_OFFSET`` and so on), and its
message names the call (offsets in hex), the code and what the code means, on one line:
``read8 of card 0 at offset 0x9999 failed with PORTVX_ERROR_BAD_OFFSET (0x20000002). The
access does not lie inside the card's register window.`` A code of no family below
(``ERROR_INTERNAL``, a fault inside the driver library) raises :class:`Error` itself.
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


class Error(Exception):
    """A driver call failed. ``code`` is its PORTVX_ERROR_* last-error code."""

    def __init__(self, code, message):
        # The name and the text come from the driver library's table of codes.
        super().__init__(f"{message} failed with {_portvx.error_name(code)} ({code:#x}). "
                         f"{_portvx.error_text(code)}")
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
}


def error_for(code, message):
    """The exception for a last-error code; an unknown code gives a plain Error."""
    return _FAMILIES.get(code, Error)(code, message)
