// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Creating, opening and mapping bench segments, bench names, and the lock every process takes.
#include <fcntl.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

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
    for (CardLock& card : segment.cardLocks)
        initMutex(card.mutex);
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
    segment.creatorPid = currentPid();
    segment.creatorStart = currentStartTime();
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

namespace {
std::mutex mappingsMutex;
std::vector<const Mapping*>& liveMappings() {
    static auto* all = new std::vector<const Mapping*>;  // never destroyed: see mappings()
    return *all;
}
}  // namespace

Mapping::Mapping(std::string name, Segment* segment, bool created, uint64_t inode)
    : name_(std::move(name)), segment_(segment), created_(created), inode_(inode) {
    std::lock_guard lock(mappingsMutex);
    liveMappings().push_back(this);
}

Mapping::~Mapping() {
    {
        std::lock_guard lock(mappingsMutex);
        std::erase(liveMappings(), this);
    }
    munmap(segment_, sizeof(Segment));
}

bool Mapping::replacedAt(const Segment& segment) {
    std::lock_guard lock(mappingsMutex);
    for (const Mapping* mapping : liveMappings()) {
        if (&mapping->segment() == &segment)
            return mapping->replaced();
    }
    return false;
}

bool Mapping::replaced() const {
    return inode_ != 0 && linkedInode(name_) != inode_;
}

std::string BenchLock::failureText(int error) {
    return "the bench lock cannot be taken (" + errnoText(error) +
           "): its segment is damaged; remove the bench and start again";
}

std::string BenchLock::failure() const {
    if (error_ != ETIMEDOUT || timeout_.count() > 0)
        return failureText(error_);
    const std::string lock =
        heldCard_ >= 0 ? "the lock of card " + std::to_string(heldCard_) : "the bench lock";
    const std::string holder =
        holderPid_ > 0 ? "process " + std::to_string(holderPid_) : "a process";
    return lock + " is held by " + holder +
           ", which is stopped or hung; the call gave up (continue or end that process)";
}

namespace {

// Set beside the count of waiters for the lock while a locker sleeps until one of them is in.
constexpr uint32_t kLettingIn = 0x80000000u;
// How long a locker lets registered waiters go first at most. Only a waiter that died or stopped
// while registered (or a damaged count) lasts that long: the count is then dropped, so it costs
// one such pause, never a wedge.
constexpr uint64_t kLetInNs = 20'000'000;
// A locker that finds a lock taken waits in slices of this; after each it looks at the holder,
// and gives up once the holder is stopped, or has held the lock kHungNs (nothing of the bench
// holds a lock that long: the holder is hung).
constexpr uint64_t kLookAtHolderNs = 20'000'000;
constexpr uint64_t kHungNs = 1'000'000'000;
// Nothing of the bench sleeps while it holds a lock: a holder found asleep in the kernel (or
// gone) after this long is hung, and its lockers give up. Only a holder that is runnable (a
// machine so loaded that it waits for a CPU) is waited for up to kHungNs.
constexpr uint64_t kAsleepHolderNs = 100'000'000;
// A lock is held for a call's work, well under a microsecond: a locker that finds it taken tries
// it again for up to kSpinAloneNs before it sleeps in the kernel, which would cost it and every
// later unlock of the holder a system call each. It looks ever less often (spinForLock), so that
// a holder going on with its next call keeps the card's cache lines and both sides' calls cost
// less in batches. Then it sleeps registered among the lock's waiters (see letWaitersIn): the
// holder's next lock lets it in, so a thread looping on the card keeps it out that long at most.
constexpr uint64_t kSpinAloneNs = 50'000;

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

// The realtime clock, as the thread sanitizer sees only pthread_mutex_timedlock.
int lockWithin(pthread_mutex_t& mutex, uint64_t nanoseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(nanoseconds % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    const int error = pthread_mutex_timedlock(&mutex, &deadline);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's timedlock counts only a plain success as taken: a lock taken from a
    // holder that died (EOWNERDEAD) is held as well, or its unlock is reported as a fault.
    if (error == EOWNERDEAD) {
        __tsan_mutex_pre_lock(&mutex, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(&mutex, __tsan_mutex_try_lock, 0);
    }
#endif
    return error;
}

// The thread that holds a robust mutex: the kernel's robust-futex protocol keeps its id in the
// lock word.
int32_t holderThread(const pthread_mutex_t& mutex) {
    constexpr uint32_t kTidMask = 0x3FFFFFFFu;  // FUTEX_TID_MASK
    const auto word =
        static_cast<uint32_t>(__atomic_load_n(&mutex.__data.__lock, __ATOMIC_RELAXED));
    return static_cast<int32_t>(word & kTidMask);
}

}  // namespace

int sharedMutexKind() {
    pthread_mutex_t reference;
    initMutex(reference);
    return reference.__data.__kind;
}

std::atomic<uint32_t>& lockWaiters(Segment& segment, int card) {
    if (segment.hardware != 0 || card < 0 || card >= kMaxCards)
        return segment.waitersForLock;
    return segment.cardLocks[card].waitersForLock;
}

void forgetLockWaiters(Segment& segment) {
    segment.waitersForLock.store(0, std::memory_order_release);
    futexWakeAll(segment.waitersForLock);
    for (CardLock& card : segment.cardLocks) {
        card.waitersForLock.store(0, std::memory_order_release);
        futexWakeAll(card.waitersForLock);
    }
}

BenchLock::BenchLock(Segment& segment) : segment_(segment) {
    if (take() != 0)
        throw bench::Error(failure());
}

BenchLock::BenchLock(Segment& segment, std::chrono::milliseconds timeout, LockTurn turn)
    : segment_(segment), timeout_(timeout), turn_(turn) {
    take();
}

BenchLock::BenchLock(Segment& segment, std::nothrow_t, LockTurn turn)
    : segment_(segment), turn_(turn) {
    take();
}

int BenchLock::fail(int error) {
    locked_ = false;
    error_ = error;
    return error;
}

int BenchLock::acquire(pthread_mutex_t& mutex, std::atomic<uint32_t>* waitersToJoin) {
    if (timeout_.count() > 0) {
        return lockWithin(mutex, static_cast<uint64_t>(std::chrono::nanoseconds(timeout_).count()));
    }
    return acquireBounded(mutex, waitersToJoin);
}

namespace {

// Tries the lock whenever it looks free, for kSpinForLockNs: true with the trylock's result once
// it was not busy.
// Tries the lock whenever the holder has let go, looking at the lock word ever less often (twice
// the pauses each time, up to `mostPauses`) for `spinNs`: lockers that read it all the time take
// its cache line from the holder, whose unlock and next lock then wait for it. True with the
// trylock's result once it was not busy.
bool spinForLock(pthread_mutex_t& mutex, uint64_t spinNs, uint32_t mostPauses, int* error) {
    const uint64_t end = monotonicNs() + spinNs;
    for (uint32_t pauses = 1;; pauses = std::min(pauses * 2, mostPauses)) {
        for (uint32_t i = 0; i < pauses; ++i) {
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        if (holderThread(mutex) == 0) {
            *error = pthread_mutex_trylock(&mutex);
            if (*error != EBUSY)
                return true;
        }
        if (monotonicNs() >= end)
            return false;
    }
}

}  // namespace

// waitersToJoin: the lock's count of waiters, which this locker joins once it has tried alone for
// a while (null: it is counted there already).
int BenchLock::acquireBounded(pthread_mutex_t& mutex, std::atomic<uint32_t>* waitersToJoin) {
    int spun = 0;
    if (waitersToJoin) {
        if (spinForLock(mutex, kSpinAloneNs, 1024, &spun))
            return spun;
        waitersToJoin->fetch_add(1, std::memory_order_acq_rel);
        const int error = acquireBounded(mutex, nullptr);
        waiterIsIn(*waitersToJoin);
        return error;
    }
    const uint64_t start = monotonicNs();
    for (;;) {
        const int error = lockWithin(mutex, kLookAtHolderNs);
        if (error != ETIMEDOUT)
            return error;
        const int32_t thread = holderThread(mutex);
        ThreadStatus holder;
        const bool known = thread > 0 && readThreadStatus(thread, &holder);
        const uint64_t waited = monotonicNs() - start;
        const bool asleep = !known || !holder.runnable;
        if ((known && holder.stopped) || (asleep && waited >= kAsleepHolderNs) ||
            waited >= kHungNs) {
            holderPid_ = known ? holder.pid : 0;
            heldCard_ = &mutex == &segment_.mutex
                            ? -1
                            : static_cast<int>(reinterpret_cast<const CardLock*>(&mutex) -
                                               segment_.cardLocks);
            return ETIMEDOUT;
        }
    }
}

void BenchLock::promiseToWaiter(Segment& segment, int card) {
    lockWaiters(segment, card).fetch_add(1, std::memory_order_acq_rel);
}

void BenchLock::promiseKept(Segment& segment, int card) {
    waiterIsIn(lockWaiters(segment, card));
}

int BenchLock::takePart(pthread_mutex_t& mutex, std::atomic<uint32_t>& waiters, int card,
                        bool asWaiter) {
    if (!sharedMutexSound(mutex))
        return EINVAL;
    int error = 0;
    if (asWaiter) {
        error = pthread_mutex_trylock(&mutex);
        if (error == EBUSY) {
            waiters.fetch_add(1, std::memory_order_acq_rel);
            error = acquire(mutex, nullptr);
            waiterIsIn(waiters);
        }
    } else {
        letWaitersIn(waiters);
        error = acquire(mutex, &waiters);
    }
    if (error == EOWNERDEAD)
        error = recoverPart(mutex, card);
    return error;
}

int BenchLock::takeWhole() {
    int error = takePart(segment_.mutex, segment_.waitersForLock, -1, turn_ == LockTurn::Waiter);
    if (error != 0)
        return fail(error);
    if (segment_.hardware == 0) {
        // In line on each card's lock as a waiter: a client looping on its card cannot starve a
        // reset or a status.
        for (int card = 0; card < kMaxCards; ++card) {
            CardLock& lock = segment_.cardLocks[card];
            error = takePart(lock.mutex, lock.waitersForLock, card, true);
            if (error == 0)
                continue;
            while (card-- > 0)
                pthread_mutex_unlock(&segment_.cardLocks[card].mutex);
            pthread_mutex_unlock(&segment_.mutex);
            return fail(error);
        }
    }
    finishInterruptedPreset(segment_);
    settle();
    return 0;
}

int BenchLock::takeSlowly() {
    if (scope_ == kWhole)
        return takeWhole();
    pthread_mutex_t& mutex = scope_ >= 0 ? segment_.cardLocks[scope_].mutex : segment_.mutex;
    const int error =
        takePart(mutex, lockWaiters(segment_, scope_), scope_, turn_ == LockTurn::Waiter);
    return takeAfter(error == EOWNERDEAD ? EINVAL : error);
}

int BenchLock::takeAfter(int error) {
    if (error == EOWNERDEAD)
        error = recoverPart(segment_.cardLocks[scope_].mutex, scope_);
    if (error != 0)
        return fail(error);
    if (__atomic_load_n(&segment_.presetUnderway, __ATOMIC_RELAXED) != 0)
        return finishDeadPreset();
    settle();
    return 0;
}

// A preset is applied under every lock: a holder of one lock that finds a preset under way knows
// that its applier died, and has the whole bench taken to apply it anew before it goes on.
int BenchLock::finishDeadPreset() {
    if (scope_ >= 0)
        pthread_mutex_unlock(&segment_.cardLocks[scope_].mutex);
    else
        pthread_mutex_unlock(&segment_.mutex);
    {
        BenchLock whole(segment_, std::nothrow);
        if (!whole.held()) {
            holderPid_ = whole.holderPid_;
            heldCard_ = whole.heldCard_;
            return fail(whole.error());
        }
    }
    return takeSlowly();
}

void BenchLock::unlockScope() {
    if (scope_ == kWhole && segment_.hardware == 0) {
        for (int card = kMaxCards - 1; card >= 0; --card)
            pthread_mutex_unlock(&segment_.cardLocks[card].mutex);
    }
    pthread_mutex_unlock(&segment_.mutex);
}

__attribute__((tls_model("initial-exec"))) thread_local OwedWakes owedWakes;

void wakeOwedCards(Segment& segment, uint32_t cards) {
    for (int card = 0; card < kMaxCards; ++card) {
        if (cards & (1u << card))
            futexWakeAll(segment.cards[card].irq.wakeSeq);
    }
}

int BenchLock::recoverPart(pthread_mutex_t& mutex, int card) {
    // The holder died mid-update; the state it left is still well-formed plain data. A preset it
    // was applying is applied anew once the whole bench is held (takeWhole, finishDeadPreset): a
    // bench is never left with part of one.
    const int error = pthread_mutex_consistent(&mutex);
    if (error != 0) {
        pthread_mutex_unlock(&mutex);
        return error;
    }
    // The wake-ups the dead holder owed are made now, to the sleepers of the cards it could have
    // changed: whether they counted themselves is not known.
    const uint32_t cards = card >= 0 ? 1u << card : (1u << kMaxCards) - 1;
    for (int i = 0; i < kMaxCards; ++i) {
        if (cards & (1u << i))
            segment_.cards[i].irq.wakeSeq.fetch_add(1, std::memory_order_release);
    }
    wakeOwedCards(segment_, cards);
    return 0;
}

bool BenchLock::lock() {
    return take() == 0;
}

}  // namespace portvx::detail
