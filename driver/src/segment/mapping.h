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

    // Whether the mapping of this process at `segment` was replaced (see replaced()); false for
    // a segment of no mapping (portvxd's). For a wait, which is reached by nothing else on a
    // bench removed or made anew.
    static bool replacedAt(const Segment& segment);

  private:
    Mapping(std::string name, Segment* segment, bool created, uint64_t inode);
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

// Where a locker stands in line for a lock. A waiter (a thread collecting its interrupt or
// beginning its next wait) that finds the lock taken is let in before any other locker that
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

// What a BenchLock takes. The whole bench (the default): the bench mutex, then every card's lock
// in order. One card: that card's lock alone (on a hardware segment, or for a number that is no
// card, the bench mutex alone). No card: the bench mutex alone, for calls that read only what
// the bench mutex guards. A card's lock is never held while the bench mutex is taken, so the
// order cannot cross.
struct OneCard {
    int card;
};
struct NoCard {};

// The lockers registered on a card's lock (the bench mutex's on a hardware segment).
std::atomic<uint32_t>& lockWaiters(Segment& segment, int card);
// A preset forgets every count of registered lockers (see applyPreset).
void forgetLockWaiters(Segment& segment);

// Holds the locks of its scope; a holder that died leaves them consistent again for the next
// one. A thread that sleeps releases them with unlock() and takes them back with lock(). A lock
// that cannot be taken (a damaged segment) is never ignored: the first constructor throws
// bench::Error, the others leave held() false, lock() returns false. A bench lock held by a
// process that is stopped (or hung: it keeps it a second) is not waited for: the locker gives up
// with ETIMEDOUT and holderPid() names the holder.
class BenchLock {
  public:
    explicit BenchLock(Segment& segment);
    BenchLock(Segment& segment, std::nothrow_t) : segment_(segment) { take(); }
    // Gives up after `timeout` (error() is then ETIMEDOUT), here and in every later lock(): for
    // a segment that processes of other users can write, whose lock word may be set and left.
    BenchLock(Segment& segment, std::chrono::milliseconds timeout,
              LockTurn turn = LockTurn::Normal);
    BenchLock(Segment& segment, std::nothrow_t, LockTurn turn);
    [[gnu::always_inline]] BenchLock(Segment& segment, OneCard one,
                                     LockTurn turn = LockTurn::Normal)
        : segment_(segment), scope_(scopeOf(segment, one.card)), turn_(turn) {
        take();
    }
    BenchLock(Segment& segment, NoCard) : segment_(segment), scope_(kNoCard) { take(); }
    [[gnu::always_inline]] ~BenchLock() {
        if (locked_)
            unlock();
    }
    BenchLock(const BenchLock&) = delete;
    BenchLock& operator=(const BenchLock&) = delete;
    bool held() const { return locked_; }
    int error() const { return error_; }  // why the last attempt failed (an errno value)
    // The process holding the lock this one gave up on (error() ETIMEDOUT); 0: not known.
    int32_t holderPid() const { return holderPid_; }
    // The card whose lock this one takes, -1 for the bench mutex alone or the whole bench.
    int card() const { return scope_ >= 0 ? scope_ : -1; }
    [[nodiscard]] bool lock();
    [[gnu::always_inline]] void unlock() {
        locked_ = false;
        if (scope_ >= 0)
            pthread_mutex_unlock(&segment_.cardLocks[scope_].mutex);
        else
            unlockScope();
        if (!holdsOwedWakes_)
            return;
        holdsOwedWakes_ = false;
        OwedWakes& owed = owedWakes;
        const uint32_t cards = owed.cards;
        owed = {};
        if (cards != 0)
            wakeOwedCards(segment_, cards);
    }
    static std::string failureText(int error);
    // failureText, or for a lock held by a stopped or hung process, who holds it.
    std::string failure() const;

    // A card's sleepers woken while the lock is held would find it taken and sleep again (on a
    // shared CPU the woken one even takes the CPU first): the wake-up is owed until this thread
    // lets go. False when this thread holds no lock of `segment`: the caller wakes them now. A
    // holder that dies owes them to nobody: the locker that recovers the lock wakes the card's
    // sleepers, and a sleeper looks again after a while in any case.
    static bool wakeAfterUnlock(Segment& segment, int card) {
        OwedWakes& owed = owedWakes;
        if (owed.segment != &segment || card < 0 || card >= kMaxCards)
            return false;
        owed.cards |= 1u << card;
        return true;
    }

    // An interrupt delivered to a waiter counts it among the waiters for its card's lock before
    // it has woken, so the raiser's next lock lets it in first; the waiter uncounts itself once
    // it has the lock. Lockers let such a waiter in for 20 ms at most: one that died or stopped
    // costs one such pause, never a wedge.
    static void promiseToWaiter(Segment& segment, int card);
    static void promiseKept(Segment& segment, int card);

  private:
    static constexpr int kWhole = -2;
    static constexpr int kNoCard = -1;
    [[gnu::always_inline]] static int scopeOf(const Segment& segment, int card) {
        return card >= 0 && card < kMaxCards && segment.hardware == 0 ? card : kNoCard;
    }
    // Every driver call takes a card's lock: the usual case (a sound mutex, no waiter to let in
    // first, nobody holding it) is inline, anything else is takeSlowly's.
    [[gnu::always_inline]] int take() {
        if (scope_ >= 0 && turn_ == LockTurn::Normal) {
            CardLock& card = segment_.cardLocks[scope_];
            if (sharedMutexSound(card.mutex) &&
                card.waitersForLock.load(std::memory_order_acquire) == 0) {
                const int error = pthread_mutex_trylock(&card.mutex);
                if (error == 0 &&
                    __atomic_load_n(&segment_.presetUnderway, __ATOMIC_RELAXED) == 0) {
                    settle();
                    return 0;
                }
                if (error != EBUSY)
                    return takeAfter(error);
            }
        }
        return takeSlowly();
    }
    [[gnu::always_inline]] void settle() {
        locked_ = true;
        error_ = 0;
        if (owedWakes.segment == nullptr) {
            owedWakes.segment = &segment_;
            holdsOwedWakes_ = true;
        }
    }
    int fail(int error);
    int takeSlowly();
    int takeAfter(int trylockError);
    int takeWhole();
    int takePart(pthread_mutex_t& mutex, std::atomic<uint32_t>& waiters, int card, bool asWaiter);
    int acquire(pthread_mutex_t& mutex, std::atomic<uint32_t>* waitersToJoin);
    int acquireBounded(pthread_mutex_t& mutex, std::atomic<uint32_t>* waitersToJoin);
    int recoverPart(pthread_mutex_t& mutex, int card);
    int finishDeadPreset();
    void unlockScope();
    Segment& segment_;
    int scope_ = kWhole;
    std::chrono::milliseconds timeout_{
        0};  // 0: the bench's rule (a stopped holder is not waited for)
    bool locked_ = false;
    bool holdsOwedWakes_ = false;  // this lock's wake-ups are in owedWakes
    int error_ = 0;
    int32_t holderPid_ = 0;
    int heldCard_ = -1;  // the card whose lock was held by holderPid_; -1: the bench mutex
    LockTurn turn_ = LockTurn::Normal;
};

// The lock of one card for an operation of the bench's API: bench::Error when it cannot be taken.
class BenchCardLock : public BenchLock {
  public:
    BenchCardLock(Segment& segment, int card) : BenchLock(segment, OneCard{card}) {
        if (!held())
            throw bench::Error(failure());
    }
};

}  // namespace portvx::detail
