// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Who this process is, and the clock everything else counts in.
#pragma once

#include <atomic>
#include <cstdint>

namespace portvx::detail {

uint64_t monotonicNs();

// Looks at `done()` for up to `spinNs` without giving up the CPU; true when it came true. For
// hand-overs whose other side is usually a few microseconds away on another CPU.
template <typename Done>
bool spinUntil(uint64_t spinNs, Done done) {
    const uint64_t end = monotonicNs() + spinNs;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (done())
                return true;
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        if (monotonicNs() >= end)
            return false;
    }
}
// This process's id, right also in a child after fork: looked up once, then kept (every trace
// entry holds it).
extern std::atomic<int32_t> cachedProcessId;  // 0: not looked up (yet, or again after fork)
int32_t lookUpPid();
[[gnu::always_inline]] inline int32_t currentPid() {
    const int32_t pid = cachedProcessId.load(std::memory_order_relaxed);
    return pid != 0 ? pid : lookUpPid();
}
// A process's start time (clock ticks after boot, /proc/<pid>/stat); 0 when unknown.
uint64_t processStartTime(int32_t pid);
// This process's start time, read once per process.
uint64_t currentStartTime();
// A random number of this process (another in a child after fork), never 0, the same in every
// library of the process that holds the driver's core. A request keeps it beside the owner's pid:
// a pid that came round again, even within the clock tick that start times are counted in, is
// not the owner's.
uint64_t currentOwnerToken();

// False once the process that had this pid, start time and token (0: not known) has ended, also
// while it is a zombie and after its pid went to another process. Within this process the
// token must match too; another process's token cannot be read, so there the start time decides.
bool processAlive(int32_t pid, uint64_t start, uint64_t token = 0);

// A thread as /proc/<tid>/status tells it: the process it belongs to, and whether it is stopped
// (by a signal or a debugger). False when it cannot be read (the thread ended).
struct ThreadStatus {
    int32_t pid = 0;
    bool stopped = false;
    bool runnable = false;  // running or waiting for a CPU (not asleep in the kernel)
};
bool readThreadStatus(int32_t tid, ThreadStatus* status);

}  // namespace portvx::detail
