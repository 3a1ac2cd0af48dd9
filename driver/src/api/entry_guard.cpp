// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// What an entry point of the C API does with an exception it caught: the last error, one line
// on stderr; and the tests' hook that makes an entry throw.
#include "api/entry_guard.h"

#include <cstdio>
#include <exception>

#include "api/last_error.h"
#include "portvx.h"

namespace portvx::detail {

std::atomic<EntryFaultHook> entryFaultHook{nullptr};

void setEntryFaultHook(EntryFaultHook hook) {
    entryFaultHook.store(hook, std::memory_order_relaxed);
}

namespace {

std::atomic<bool> internalFailureReported{false};

// What the exception being handled says of itself.
const char* caughtReason() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

}  // namespace

void failInternally(const char* entry) noexcept {
    setLastError(PORTVX_ERROR_INTERNAL);
    // A fault that repeats on every call (memory short for good, say) must not flood stderr.
    if (internalFailureReported.exchange(true))
        return;
    std::fprintf(stderr,
                 "portvx: %s failed inside the library (%s); such a call fails with "
                 "PORTVX_ERROR_INTERNAL (said once)\n",
                 entry, caughtReason());
}

}  // namespace portvx::detail
