// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's side of the segment lock: the clients' robust mutex, taken by its futex protocol.
#include "segment_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "segment/process.h"

namespace portvx::daemon {

namespace {

// glibc's value of a robust mutex's owner field once a holder died and the next one unlocked it
// without making it consistent: no pthread call takes it again.
constexpr int kNotRecoverable = INT_MAX - 1;

uint32_t* lockWord(detail::Segment& segment) {
    return reinterpret_cast<uint32_t*>(&segment.mutex.__data.__lock);
}

bool exchangeIfUnchanged(uint32_t* word, uint32_t seen, uint32_t wanted) {
    return __atomic_compare_exchange_n(word, &seen, wanted, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

// Sleeps while the word still reads `seen`, at most until the deadline. False once it passed.
bool sleepWhile(uint32_t* word, uint32_t seen, uint64_t deadlineNs) {
    const uint64_t now = detail::monotonicNs();
    if (now >= deadlineNs)
        return false;
    const uint64_t left = deadlineNs - now;
    timespec wait{static_cast<time_t>(left / 1'000'000'000),
                  static_cast<long>(left % 1'000'000'000)};
    // Not FUTEX_PRIVATE_FLAG: the word is shared between processes, as glibc's robust mutexes are.
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &wait, nullptr, 0);
    return true;
}

}  // namespace

SegmentLock::SegmentLock(detail::Segment& segment, std::chrono::milliseconds timeout)
    : segment_(segment) {
    uint32_t* word = lockWord(segment);
    const auto self = static_cast<uint32_t>(gettid());
    const uint64_t deadline =
        detail::monotonicNs() +
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    bool waited = false;
    for (;;) {
        const uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (seen == 0 || (seen & FUTEX_OWNER_DIED) != 0) {
            // Free, or its holder died: taken; waiters (maybe woken already) keep their bit.
            const uint32_t wanted = self | (seen & FUTEX_WAITERS) | (waited ? FUTEX_WAITERS : 0);
            if (exchangeIfUnchanged(word, seen, wanted))
                break;
            continue;
        }
        if ((seen & FUTEX_TID_MASK) == self) {
            failure_ = "its lock word names this daemon's own thread";
            return;
        }
        uint32_t sleeping = seen;
        if ((seen & FUTEX_WAITERS) == 0) {
            sleeping = seen | FUTEX_WAITERS;
            if (!exchangeIfUnchanged(word, seen, sleeping))
                continue;
        }
        if (!sleepWhile(word, sleeping, deadline)) {
            failure_ = "its lock was held longer than " + std::to_string(timeout.count()) + " ms";
            return;
        }
        waited = true;
    }
    held_ = true;
    if (segment.mutex.__data.__owner == kNotRecoverable) {
        unlock();
        failure_ = "its lock was left unrecoverable";
        return;
    }
    segment.mutex.__data.__owner = static_cast<int>(self);
}

SegmentLock::~SegmentLock() {
    if (held_)
        unlock();
}

void SegmentLock::unlock() {
    held_ = false;
    segment_.mutex.__data.__owner = 0;
    uint32_t* word = lockWord(segment_);
    if ((__atomic_exchange_n(word, 0u, __ATOMIC_RELEASE) & FUTEX_WAITERS) != 0)
        syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace portvx::daemon
