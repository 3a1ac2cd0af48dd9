// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A bench segment mapped into this process, and its lock.
#pragma once

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "portvx/bench_types.h"
#include "segment/segment.h"

namespace portvx::detail {

// The bench name of this process's driver (bench::Bench::defaultName) and the names a bench may
// have (bench::Bench::isValidName): nothing else reaches a path.
std::string defaultBenchName();
bool isValidBenchName(const std::string& name);

// "/portvx.<uid>.<name>": one segment per user and bench name.
std::string segmentPath(const std::string& benchName);
// shm_open of the bench's segment file that never blocks (a FIFO at the path); -1 and errno.
int openSegmentFile(const std::string& benchName, int flags);

// Maps a segment received as an fd (from portvxd): a regular file of this layout. Null with the
// reason in *why otherwise.
Segment* mapSegmentFd(int fd, std::string* why);
void unmapSegment(Segment* segment);

// The daemon's segment of real cards: an unnamed memory file sealed against shrinking and
// growing, made complete (empty, hardware flag set, this process as its daemon) and mapped.
struct HardwareSegment {
    Segment* segment;
    int fd;
};
HardwareSegment createHardwareSegment();

class Mapping {
  public:
    // Opens (or, with create, makes from the preset) a bench. Throws bench::Error.
    static std::unique_ptr<Mapping> open(const std::string& benchName, bool create,
                                         bench::Preset preset);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    Segment& segment() const { return *segment_; }
    const std::string& name() const { return name_; }
    // This open made the bench from its preset (else it opened one that was there).
    bool created() const { return created_; }
    // The bench's name no longer leads to this segment: it was removed (and maybe made anew).
    bool replaced() const;

  private:
    Mapping(std::string name, Segment* segment, bool created, uint64_t inode)
        : name_(std::move(name)), segment_(segment), created_(created), inode_(inode) {}
    std::string name_;
    Segment* segment_;
    bool created_;
    uint64_t inode_;  // of the segment file in /dev/shm; 0: not known
};

// The type word every segment's mutexes are made with (robust, process-shared).
int sharedMutexKind();

// The mutexes of a segment are glibc's robust process-shared mutexes in memory that other
// processes write, and glibc trusts their bytes: a damaged type word makes it abort. A mutex is
// handed to glibc only while its type is the one every segment's mutexes are made with.
[[gnu::always_inline]] inline bool sharedMutexSound(const pthread_mutex_t& mutex) {
    static const int kind = sharedMutexKind();
    return __atomic_load_n(&mutex.__data.__kind, __ATOMIC_RELAXED) == kind;
}

// Where a locker stands in line for the bench mutex. A waiter (a thread collecting its interrupt
// or beginning its next wait) that finds the mutex taken is let in before any other locker that
// comes while it waits: a raiser taking the lock in a tight loop cannot starve it.
enum class LockTurn { Normal, Waiter };

// The wake-ups this thread owes the sleepers of its segment's cards until it gives up the lock it
// holds (see BenchLock::wakeAfterUnlock).
struct OwedWakes {
    Segment* segment = nullptr;  // whose lock this thread holds; null: none
    uint32_t cards = 0;          // a bit per card
};
// Initial-exec, as the last error code: every lock and unlock looks at it.
extern __attribute__((tls_model("initial-exec"))) thread_local OwedWakes owedWakes;
void wakeOwedCards(Segment& segment, uint32_t cards);

// Holds the bench mutex; a holder that died leaves it consistent again for the next one. A
// thread that sleeps releases it with unlock() and takes it back with lock(). A mutex that
// cannot be taken (a damaged segment) is never ignored: the first constructor throws
// bench::Error, the others leave held() false, lock() returns false.
class BenchLock {
  public:
    explicit BenchLock(Segment& segment);
    [[gnu::always_inline]] BenchLock(Segment& segment, std::nothrow_t) : segment_(segment) {
        take();
    }
    // Gives up after `timeout` (error() is then ETIMEDOUT), here and in every later lock(): for
    // a segment that processes of other users can write, whose lock word may be set and left.
    BenchLock(Segment& segment, std::chrono::milliseconds timeout,
              LockTurn turn = LockTurn::Normal);
    BenchLock(Segment& segment, std::nothrow_t, LockTurn turn);
    [[gnu::always_inline]] ~BenchLock() {
        if (locked_)
            unlock();
    }
    BenchLock(const BenchLock&) = delete;
    BenchLock& operator=(const BenchLock&) = delete;
    bool held() const { return locked_; }
    int error() const { return error_; }  // why the last attempt failed (an errno value)
    [[nodiscard]] bool lock();
    [[gnu::always_inline]] void unlock() {
        locked_ = false;
        if (!holdsOwedWakes_) {
            pthread_mutex_unlock(&segment_.mutex);
            return;
        }
        holdsOwedWakes_ = false;
        OwedWakes& owed = owedWakes;
        const uint32_t cards = owed.cards;
        owed = {};
        pthread_mutex_unlock(&segment_.mutex);
        if (cards != 0)
            wakeOwedCards(segment_, cards);
    }
    static std::string failureText(int error);

    // A card's sleepers woken while the lock is held would find it taken and sleep again (on a
    // shared CPU the woken one even takes the CPU first): the wake-up is owed until this thread
    // lets go. False when this thread holds no lock of `segment`: the caller wakes them now. A
    // holder that dies owes them to nobody: the locker that recovers the lock wakes every card's
    // sleepers, and a sleeper looks again after a while in any case.
    static bool wakeAfterUnlock(Segment& segment, int card) {
        OwedWakes& owed = owedWakes;
        if (owed.segment != &segment || card < 0 || card >= kMaxCards)
            return false;
        owed.cards |= 1u << card;
        return true;
    }

    // An interrupt delivered to a waiter counts it among the waiters for the lock before it has
    // woken, so the raiser's next lock lets it in first; the waiter uncounts itself once it has
    // the lock. Lockers let such a waiter in for 20 ms at most: one that died or stopped costs
    // one such pause, never a wedge.
    static void promiseToWaiter(Segment& segment);
    static void promiseKept(Segment& segment);

  private:
    // Every driver call takes the lock: the usual case (a sound mutex, no waiter to let in first,
    // no time limit) is inline, anything else is takeInTurn's.
    [[gnu::always_inline]] int take() {
        if (turn_ == LockTurn::Normal && timeout_.count() <= 0 &&
            sharedMutexSound(segment_.mutex) &&
            segment_.waitersForLock.load(std::memory_order_acquire) == 0)
            return settle(pthread_mutex_lock(&segment_.mutex));
        return takeInTurn();
    }
    [[gnu::always_inline]] int settle(int error) {
        if (error == EOWNERDEAD)
            error = recoverFromDeadHolder();
        // Anything else (a garbage mutex gives EINVAL) leaves the bench unlocked: never run
        // without it.
        locked_ = error == 0;
        error_ = error;
        if (locked_ && owedWakes.segment == nullptr) {
            owedWakes.segment = &segment_;
            holdsOwedWakes_ = true;
        }
        return error;
    }
    int takeInTurn();
    int recoverFromDeadHolder();
    int acquire();
    int takeAsWaiter();
    Segment& segment_;
    std::chrono::milliseconds timeout_{0};  // 0: wait as long as it takes
    bool locked_ = false;
    bool holdsOwedWakes_ = false;  // this lock's wake-ups are in owedWakes
    int error_ = 0;
    LockTurn turn_ = LockTurn::Normal;
};

}  // namespace portvx::detail
