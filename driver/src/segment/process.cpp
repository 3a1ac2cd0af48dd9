// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Who this process is: its pid (right also after fork), its token, and the monotonic clock.
#include "segment/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portvx::detail {

std::atomic<int32_t> cachedProcessId{0};

namespace {

// In the child of a fork: a process of its own, with a pid of its own.
void forgetPid() {
    cachedProcessId.store(0, std::memory_order_relaxed);
}

void registerForkHandler() {
    static const bool registered = (pthread_atfork(nullptr, nullptr, forgetPid), true);
    (void)registered;
}

uint64_t mix64(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    return value ^ (value >> 33);
}
}  // namespace

int32_t lookUpPid() {
    registerForkHandler();
    const int32_t pid = getpid();
    cachedProcessId.store(pid, std::memory_order_relaxed);
    return pid;
}

uint64_t currentOwnerToken() {
    // The 16 random bytes the kernel gave this program when it started: the same for every
    // library of the process (the driver's core is linked into more than one), different in
    // every other program. Mixed with the pid, so that a child after fork has a token of its own.
    static const uint64_t programRandom = [] {
        uint64_t halves[2] = {};
        if (const auto* bytes = reinterpret_cast<const void*>(getauxval(AT_RANDOM)))
            std::memcpy(halves, bytes, sizeof halves);
        return halves[0] ^ mix64(halves[1]);
    }();
    const uint64_t token = mix64(programRandom ^ static_cast<uint64_t>(currentPid()));
    return token != 0 ? token : 1;
}

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool readThreadStatus(int32_t tid, ThreadStatus* status) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/status", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[2048] = {};
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return false;
    // "State:\tT (stopped)" (t: stopped by a debugger) and "Tgid:\t1234", each on a line.
    const char* state = std::strstr(text, "\nState:\t");
    const char* tgid = std::strstr(text, "\nTgid:\t");
    if (!state || !tgid)
        return false;
    const char letter = state[8];
    status->stopped = letter == 'T' || letter == 't';
    status->runnable = letter == 'R';
    status->pid = static_cast<int32_t>(std::strtol(tgid + 7, nullptr, 10));
    return true;
}

}  // namespace portvx::detail
