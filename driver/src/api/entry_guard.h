// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The C boundary: every entry point of the C API runs its work through guardedEntry, so that no
// exception of the library (std::bad_alloc, bench::Error, anything) reaches a C caller.
#pragma once

#include <cxxabi.h>

#include <atomic>

namespace portvx::detail {

// For tests only, never exported: when set, called with the entry point's name at the start of
// every guarded entry, so that a test can make an entry throw. Outside tests it stays null and
// costs one load.
using EntryFaultHook = void (*)(const char* entry);
extern std::atomic<EntryFaultHook> entryFaultHook;
void setEntryFaultHook(EntryFaultHook hook);

// Called inside a catch handler of an entry point: sets the last error PORTVX_ERROR_INTERNAL and
// prints, once in the process, which entry failed and why.
void failInternally(const char* entry) noexcept;

// Runs `work()` for the entry point `entry` (its C name). An exception that escapes it becomes
// the last error PORTVX_ERROR_INTERNAL and the entry returns `failure`, its documented failure
// value. A thread being cancelled still unwinds: the C library's forced unwind is let through.
template <typename Result, typename Work>
Result guardedEntry(const char* entry, Result failure, Work&& work) {
    try {
        if (const EntryFaultHook hook = entryFaultHook.load(std::memory_order_relaxed)) [[unlikely]]
            hook(entry);
        return work();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failInternally(entry);
        return failure;
    }
}

}  // namespace portvx::detail
