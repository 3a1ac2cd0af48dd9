// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Creating, opening and mapping bench segments, bench names, and the lock every process takes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "models/models.h"
#include "portvx/bench_types.h"
#include "requests/requests.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"
#include "text/user_text.h"
#include "trace/trace.h"

namespace portvx::detail {
namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

void initMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void initMutexes(Segment& segment) {
    initMutex(segment.mutex);
    for (pthread_mutex_t& waiterLock : segment.waiterLocks)
        initMutex(waiterLock);
}

Segment* mapSegment(int fd, const std::string& name) {
    void* address = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        throw bench::Error("bench '" + name + "': cannot map its segment: " + errnoText(errno));
    }
    return static_cast<Segment*>(address);
}

void fillSegment(Segment& segment, bench::Preset preset) {
    // The fresh segment is all zeros; the magic is written last.
    segment.version = kLayoutVersion;
    segment.size = sizeof(Segment);
    initMutexes(segment);
    segment.timeScale = 1.0;
    anchorTraceClock(segment);
    applyPreset(segment, preset);
    segment.magic.store(kMagic, std::memory_order_release);
}

// Where shm_open keeps its segments: a segment is made complete in an unnamed file there and
// only then linked under its name, so no process ever opens one that is still being set up.
constexpr const char* kShmDirectory = "/dev/shm";

bool linkUnder(int fd, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // Without /proc: by the descriptor itself (needs the right to do so).
    return linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
}

// A sparse segment would take its pages only when first written, and a full /dev/shm then kills
// the writer with SIGBUS: every page is taken now, or the bench is refused.
void reservePages(int fd, const std::string& name) {
    const int error = posix_fallocate(fd, 0, sizeof(Segment));
    if (error == ENOSPC) {
        throw bench::Error(std::string(kShmDirectory) + " has no room for the bench: " +
                           std::to_string((sizeof(Segment) + 1023) / 1024) + " KiB needed");
    }
    if (error != 0) {
        throw bench::Error("bench '" + name +
                           "': cannot reserve its segment's pages: " + errnoText(error));
    }
}

// Creates the bench complete under its name. Null when another process linked one first.
Segment* createSegment(const std::string& name, bench::Preset preset) {
    Fd fd(open(kShmDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        throw bench::Error("bench '" + name + "': cannot create a segment in " + kShmDirectory +
                           ": " + errnoText(errno));
    }
    if (fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ftruncate(fd.get(), sizeof(Segment)) != 0) {
        throw bench::Error("bench '" + name + "': cannot size its segment: " + errnoText(errno));
    }
    reservePages(fd.get(), name);
    Segment* segment = mapSegment(fd.get(), name);
    fillSegment(*segment, preset);
    if (linkUnder(fd.get(), kShmDirectory + segmentPath(name)))
        return segment;
    const int error = errno;
    munmap(segment, sizeof(Segment));
    if (error == EEXIST)
        return nullptr;
    throw bench::Error("bench '" + name + "': cannot create " + segmentPath(name) + ": " +
                       errnoText(error));
}

void checkOwnership(int fd, const std::string& name) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        throw bench::Error("bench '" + name + "': cannot inspect its segment: " + errnoText(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw bench::Error("bench '" + name + "': " + segmentPath(name) +
                           " is not a regular file; refused");
    }
    if (info.st_uid != geteuid()) {
        throw bench::Error("bench '" + name + "': segment " + segmentPath(name) +
                           " belongs to another user; refused");
    }
    if ((info.st_mode & 0077) != 0) {
        throw bench::Error("bench '" + name + "': segment " + segmentPath(name) +
                           " is open to other users; refused");
    }
    if (static_cast<uint64_t>(info.st_size) < sizeof(Segment)) {
        throw bench::Error("bench '" + name + "': segment " + segmentPath(name) +
                           " is too small for this driver; refused (remove it and start again)");
    }
}

// A creator in another process may still be filling the segment: give it a moment.
void waitUntilReady(Segment& segment, const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
        if (segment.magic.load(std::memory_order_acquire) == kMagic)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (segment.magic.load(std::memory_order_acquire) != kMagic) {
        throw bench::Error("bench '" + name + "': segment " + segmentPath(name) +
                           " is not a PORTVX bench; refused");
    }
    if (segment.version != kLayoutVersion || segment.size != sizeof(Segment)) {
        throw bench::Error("bench '" + name + "': segment " + segmentPath(name) +
                           " has layout version " + std::to_string(segment.version) +
                           ", this driver needs " + std::to_string(kLayoutVersion) +
                           "; refused (remove it and start again)");
    }
}

Segment* openExisting(int fd, const std::string& name) {
    checkOwnership(fd, name);
    Segment* segment = mapSegment(fd, name);
    try {
        waitUntilReady(*segment, name);
    } catch (...) {
        munmap(segment, sizeof(Segment));
        throw;
    }
    return segment;
}

}  // namespace

Segment* mapSegmentFd(int fd, std::string* why) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) < sizeof(Segment)) {
        *why = "the segment is not a regular file of this driver's size";
        return nullptr;
    }
    void* address = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        *why = "cannot map the segment: " + errnoText(errno);
        return nullptr;
    }
    auto* segment = static_cast<Segment*>(address);
    if (segment->magic.load(std::memory_order_acquire) != kMagic ||
        segment->version != kLayoutVersion || segment->size != sizeof(Segment)) {
        *why = "the segment has another layout than this driver's";
        munmap(address, sizeof(Segment));
        return nullptr;
    }
    return segment;
}

void unmapSegment(Segment* segment) {
    munmap(segment, sizeof(Segment));
}

HardwareSegment createHardwareSegment() {
    // An unnamed memory file: nobody reaches it but through an fd the daemon hands out, and the
    // seals keep every holder from shrinking it under the others (a mapping past the end of a
    // file faults) or growing it; F_SEAL_SEAL keeps the seals on.
    Fd fd(memfd_create("portvx.hardware", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0)
        throw bench::Error("cannot create the hardware segment: " + errnoText(errno));
    if (fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ftruncate(fd.get(), sizeof(Segment)) != 0)
        throw bench::Error("cannot size the hardware segment: " + errnoText(errno));
    reservePages(fd.get(), "hardware");
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        throw bench::Error("cannot seal the hardware segment: " + errnoText(errno));
    Segment* segment = mapSegment(fd.get(), "hardware");
    segment->version = kLayoutVersion;
    segment->size = sizeof(Segment);
    initMutexes(*segment);
    segment->timeScale = 1.0;
    anchorTraceClock(*segment);
    applyPreset(*segment, bench::Preset::Empty);
    segment->rebootWorks = 0;
    segment->hardware = 1;
    segment->daemonPid = currentPid();
    segment->daemonStart = currentStartTime();
    segment->magic.store(kMagic, std::memory_order_release);
    const int kept = fd.release();
    return {segment, kept};
}

std::string defaultBenchName() {
    const char* fromEnvironment = std::getenv("PORTVX_BENCH");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : "default";
}

bool isValidBenchName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    if (name == "." || name == "..")
        return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string segmentPath(const std::string& benchName) {
    return "/portvx." + std::to_string(geteuid()) + "." + benchName;
}

int openSegmentFile(const std::string& benchName, int flags) {
    // Never blocks: a FIFO planted at the path must not stop the opener.
    return shm_open(segmentPath(benchName).c_str(), flags | O_NONBLOCK, 0);
}

namespace {
// The inode of the file the bench's name leads to now; 0 when there is none.
uint64_t linkedInode(const std::string& name) {
    struct stat file {};
    return stat((kShmDirectory + segmentPath(name)).c_str(), &file) == 0 ? file.st_ino : 0;
}
}  // namespace

std::unique_ptr<Mapping> Mapping::open(const std::string& name, bool create, bench::Preset preset) {
    if (!isValidBenchName(name)) {
        throw bench::Error("bench name '" + quoteForMessage(name) +
                           "' is invalid: use 1 to 64 characters of A-Z a-z 0-9 . _ -");
    }
    const std::string path = segmentPath(name);
    // A bench removed between the attempts is looked for again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd fd(openSegmentFile(name, O_RDWR));
        if (fd.get() >= 0) {
            Segment* segment = openExisting(fd.get(), name);
            struct stat file {};
            const uint64_t inode = fstat(fd.get(), &file) == 0 ? file.st_ino : 0;
            return std::unique_ptr<Mapping>(new Mapping(name, segment, false, inode));
        }
        if (errno != ENOENT) {
            throw bench::Error("bench '" + name + "': cannot open " + path + ": " +
                               errnoText(errno));
        }
        if (!create)
            throw bench::Error("bench '" + name + "' does not exist");
        if (Segment* made = createSegment(name, preset))
            return std::unique_ptr<Mapping>(new Mapping(name, made, true, linkedInode(name)));
    }
    throw bench::Error("bench '" + name + "': " + path +
                       " is created and removed again by others all the time; refused");
}

Mapping::~Mapping() {
    munmap(segment_, sizeof(Segment));
}

bool Mapping::replaced() const {
    return inode_ != 0 && linkedInode(name_) != inode_;
}

std::string BenchLock::failureText(int error) {
    return "the bench lock cannot be taken (" + errnoText(error) +
           "): its segment is damaged; remove the bench and start again";
}

namespace {

// Set beside the count of waiters for the lock while a locker sleeps until one of them is in.
constexpr uint32_t kLettingIn = 0x80000000u;
// How long a locker lets registered waiters go first at most. Only a waiter that died or stopped
// while registered (or a damaged count) lasts that long: the count is then dropped, so it costs
// one such pause, never a wedge.
constexpr uint64_t kLetInNs = 20'000'000;

uint32_t waitersIn(uint32_t word) {
    return word & ~kLettingIn;
}

// A waiter woken on another CPU takes the lock within microseconds: a short spin spares both
// sides a futex sleep and wake-up. True when one got in.
bool spinUntilAWaiterIsIn(const std::atomic<uint32_t>& waiters, uint32_t seen) {
    constexpr uint64_t kSpinNs = 5000;
    return spinUntil(kSpinNs, [&waiters, seen] {
        return waitersIn(waiters.load(std::memory_order_acquire)) < waitersIn(seen);
    });
}

// Waiters registered for the mutex: sleeps until one of them has taken it (the count falls), at
// most kLetInNs.
[[gnu::noinline]] void letWaitersInNow(std::atomic<uint32_t>& waiters, uint32_t seen) {
    if (spinUntilAWaiterIsIn(waiters, seen))
        return;
    const uint64_t deadline = monotonicNs() + kLetInNs;
    for (;;) {
        if ((seen & kLettingIn) == 0) {
            if (!waiters.compare_exchange_weak(seen, seen | kLettingIn,
                                               std::memory_order_acq_rel)) {
                if (waitersIn(seen) == 0)
                    return;
                continue;
            }
            seen |= kLettingIn;
        }
        futexWait(waiters, seen, deadline);
        const uint32_t now = waiters.load(std::memory_order_acquire);
        if (waitersIn(now) < waitersIn(seen))
            return;
        if (monotonicNs() >= deadline) {
            waiters.compare_exchange_strong(seen, 0, std::memory_order_acq_rel);
            return;
        }
        seen = now;  // more waiters came: wait for one of them
    }
}

// Costs one load of a word nobody writes without contention.
inline void letWaitersIn(std::atomic<uint32_t>& waiters) {
    const uint32_t seen = waiters.load(std::memory_order_acquire);
    if (waitersIn(seen) != 0)
        letWaitersInNow(waiters, seen);
}

// A waiter has the mutex: it counts no longer, and lockers that let it in go on.
void waiterIsIn(std::atomic<uint32_t>& waiters) {
    uint32_t word = waiters.load(std::memory_order_relaxed);
    while (!waiters.compare_exchange_weak(word, waitersIn(word) ? waitersIn(word) - 1 : 0,
                                          std::memory_order_acq_rel)) {
    }
    if (word & kLettingIn)
        futexWakeAll(waiters);
}

}  // namespace

int sharedMutexKind() {
    pthread_mutex_t reference;
    initMutex(reference);
    return reference.__data.__kind;
}

BenchLock::BenchLock(Segment& segment) : segment_(segment) {
    const int error = take();
    if (error != 0)
        throw bench::Error(failureText(error));
}

BenchLock::BenchLock(Segment& segment, std::chrono::milliseconds timeout, LockTurn turn)
    : segment_(segment), timeout_(timeout), turn_(turn) {
    take();
}

BenchLock::BenchLock(Segment& segment, std::nothrow_t, LockTurn turn)
    : segment_(segment), turn_(turn) {
    take();
}

int BenchLock::acquire() {
    if (timeout_.count() <= 0)
        return pthread_mutex_lock(&segment_.mutex);
    // The realtime clock, as the thread sanitizer sees only pthread_mutex_timedlock.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout_).count();
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(nanoseconds % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    return pthread_mutex_timedlock(&segment_.mutex, &deadline);
}

void BenchLock::promiseToWaiter(Segment& segment) {
    segment.waitersForLock.fetch_add(1, std::memory_order_acq_rel);
}

void BenchLock::promiseKept(Segment& segment) {
    waiterIsIn(segment.waitersForLock);
}

int BenchLock::takeAsWaiter() {
    const int error = pthread_mutex_trylock(&segment_.mutex);
    if (error != EBUSY)
        return error;
    segment_.waitersForLock.fetch_add(1, std::memory_order_acq_rel);
    const int locked = acquire();
    waiterIsIn(segment_.waitersForLock);
    return locked;
}

int BenchLock::takeInTurn() {
    if (!sharedMutexSound(segment_.mutex))
        return settle(EINVAL);
    if (turn_ == LockTurn::Waiter)
        return settle(takeAsWaiter());
    letWaitersIn(segment_.waitersForLock);
    return settle(acquire());
}

__attribute__((tls_model("initial-exec"))) thread_local OwedWakes owedWakes;

void wakeOwedCards(Segment& segment, uint32_t cards) {
    for (int card = 0; card < kMaxCards; ++card) {
        if (cards & (1u << card))
            futexWakeAll(segment.cards[card].irq.wakeSeq);
    }
}

int BenchLock::recoverFromDeadHolder() {
    // The holder died mid-update; the state it left is still well-formed plain data, but a
    // preset it was applying is applied anew: a bench is never left with part of one.
    const int error = pthread_mutex_consistent(&segment_.mutex);
    if (error != 0) {
        pthread_mutex_unlock(&segment_.mutex);
        return error;
    }
    finishInterruptedPreset(segment_);
    // The wake-ups the dead holder owed are made now, to every card's sleepers: whether they
    // counted themselves is not known.
    for (CardState& card : segment_.cards)
        card.irq.wakeSeq.fetch_add(1, std::memory_order_release);
    wakeOwedCards(segment_, (1u << kMaxCards) - 1);
    return 0;
}

bool BenchLock::lock() {
    return take() == 0;
}

}  // namespace portvx::detail
