// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The names and texts of the last-error codes (PortvxErrorName, PortvxErrorText): the one table.
#include <cstdint>

#include "portvx.h"

namespace {

// Turns a last-error code into its symbolic name or into a sentence for the user. Both lookups run
// one linear search over a constant table and fall back to a separate entry for a code the table
// does not hold, so the caller gets a string for whatever number it passes. The strings are
// literals: nobody frees them, and a later call does not overwrite them. Nothing here is writable,
// so the lookups need no lock and no order of calls.
struct ErrorEntry {
    uint32_t code;
    const char* name;
    const char* text;
};

// A new code needs its row here, or both lookups report it as unknown. The rows may stand in any
// order; of two with the same code the first would win.
constexpr ErrorEntry kErrors[] = {
    {PORTVX_ERROR_SUCCESS, "PORTVX_ERROR_SUCCESS", "The call succeeded."},
    {PORTVX_ERROR_PENDING, "PORTVX_ERROR_PENDING", "The card already has a pending request."},
    {PORTVX_ERROR_ABORTED, "PORTVX_ERROR_ABORTED", "The wait was cancelled by AbortRequest."},
    {PORTVX_ERROR_BAD_CARD, "PORTVX_ERROR_BAD_CARD",
     "There is no card of that number (or the bench was reset under the wait)."},
    {PORTVX_ERROR_BAD_OFFSET, "PORTVX_ERROR_BAD_OFFSET",
     "The access does not lie inside the card's register window."},
    {PORTVX_ERROR_NO_BENCH, "PORTVX_ERROR_NO_BENCH",
     "There is no usable bench: its name is bad or its segment was refused "
     "(portvx-bench status tells why)."},
    {PORTVX_ERROR_NOT_SUPPORTED, "PORTVX_ERROR_NOT_SUPPORTED", "The card has no such function."},
    {PORTVX_ERROR_BAD_ARGUMENT, "PORTVX_ERROR_BAD_ARGUMENT",
     "An argument is out of range, such as a null buffer or a group count of 0."},
    {PORTVX_ERROR_BAD_PORT, "PORTVX_ERROR_BAD_PORT", "No card decodes that port."},
    {PORTVX_ERROR_NO_DRIVER, "PORTVX_ERROR_NO_DRIVER", "The kernel driver is absent."},
    {PORTVX_ERROR_OWNER_DIED, "PORTVX_ERROR_OWNER_DIED",
     "The process that held the card's request died; the request was released."},
    {PORTVX_ERROR_NO_IOMMU, "PORTVX_ERROR_NO_IOMMU",
     "The card has no IOMMU group: enable VT-d or AMD-Vi and intel_iommu=on."},
    {PORTVX_ERROR_ACCESS_DENIED, "PORTVX_ERROR_ACCESS_DENIED",
     "Not allowed to reach the card or the portvxd service (group portvx)."},
    {PORTVX_ERROR_DEVICE_BUSY, "PORTVX_ERROR_DEVICE_BUSY",
     "The card is held by another driver or a virtual machine."},
    {PORTVX_ERROR_INTERNAL, "PORTVX_ERROR_INTERNAL",
     "The call failed inside the driver library (the reason is on standard error)."},
    {PORTVX_ERROR_BAD_BACKEND, "PORTVX_ERROR_BAD_BACKEND",
     "PORTVX_BACKEND names no backend: it must be auto, bench or hardware."},
    {PORTVX_ERROR_LOCK_HELD, "PORTVX_ERROR_LOCK_HELD",
     "Another process holds the lock of the bench or the card and is stopped or hung (standard "
     "error names it): continue or end it."},
};

// The search does not compare this entry's code, because it stands outside kErrors; the 0 merely
// fills the field.
constexpr ErrorEntry kUnknown{0, "PORTVX_ERROR_UNKNOWN", "The code is no PORTVX error code."};

// The reference is to static storage, so the pointers taken from it stay valid after the return.
const ErrorEntry& entryOf(uint32_t code) {
    for (const ErrorEntry& entry : kErrors) {
        if (entry.code == code)
            return entry;
    }
    return kUnknown;
}

}  // namespace

// Entry points that only look up a constant table: nothing in them can throw, so they need no
// guardedEntry (and, like PortvxGetLastError, must not change the last error).
extern "C" {

const char* PortvxErrorName(uint32_t code) {
    return entryOf(code).name;
}

const char* PortvxErrorText(uint32_t code) {
    return entryOf(code).text;
}

}  // extern "C"
