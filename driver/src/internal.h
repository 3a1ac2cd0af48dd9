// What the driver's parts share: the mapping of a bench segment, its lock, the trace, the card
// register models and the backend table behind the C API.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "portvx.h"
#include "portvx/bench.h"
#include "segment.h"
#include "user_text.h"

namespace portvx::detail {

// ---- the segment -------------------------------------------------------------------------------

// "/portvx.<uid>.<name>": one segment per user and bench name.
std::string segmentPath(const std::string& benchName);
// shm_open of the bench's segment file that never blocks (a FIFO at the path); -1 and errno.
int openSegmentFile(const std::string& benchName, int flags);

// Maps a segment received as an fd (from portvxd): a regular file of this layout. Null with the
// reason in *why otherwise.
Segment* mapSegmentFd(int fd, std::string* why);
void unmapSegment(Segment* segment);

// The daemon's segment of real cards: made complete (empty, hardware flag set, this process as
// its daemon) and renamed over `path`; owner read-write, and group read-write when gid >= 0.
struct HardwareSegment {
    Segment* segment;
    int fd;
};
HardwareSegment createHardwareSegment(const std::string& path, int gid);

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

  private:
    Mapping(std::string name, Segment* segment, bool created)
        : name_(std::move(name)), segment_(segment), created_(created) {}
    std::string name_;
    Segment* segment_;
    bool created_;
};

// Holds the bench mutex; a holder that died leaves it consistent again for the next one. A
// thread that sleeps releases it with unlock() and takes it back with lock(). A mutex that
// cannot be taken (a damaged segment) is never ignored: the first constructor throws
// bench::Error, the second leaves held() false, lock() returns false.
class BenchLock {
  public:
    explicit BenchLock(Segment& segment);
    BenchLock(Segment& segment, std::nothrow_t);
    ~BenchLock();
    BenchLock(const BenchLock&) = delete;
    BenchLock& operator=(const BenchLock&) = delete;
    bool held() const { return locked_; }
    int error() const { return error_; }  // why the last attempt failed (an errno value)
    [[nodiscard]] bool lock();
    void unlock();
    static std::string failureText(int error);

  private:
    int take();
    Segment& segment_;
    bool locked_ = false;
    int error_ = 0;
};

// ---- soundness of what the segment says about itself -----------------------------------------
// Another process (or a damaged segment) may have written anything: every count, window and
// index is checked against the layout's bounds before it is used.

bool cardCountSound(const Segment& segment);
bool cardSound(const CardState& card);
// Cards to look at when walking the segment whatever it says: at most kMaxCards.
uint32_t cardLimit(const Segment& segment);
// What is wrong, for a message; empty when sound. The card count, then every card.
std::string segmentDefect(const Segment& segment);
std::string cardDefect(const CardState& card, int index);
// The card's name, never read past its field.
std::string cardName(const CardState& card);
// For the bench API: the card, or bench::Error when it does not exist or is damaged (as is a
// damaged card count).
CardState& checkedCard(Segment& segment, int index);
const CardState& checkedCard(const Segment& segment, int index);
uint32_t checkedCardCount(const Segment& segment);
// bench::Error when the card count or any card is damaged.
void checkSegmentSound(const Segment& segment);

uint64_t monotonicNs();
// The trace's clock: the CPU's time-stamp counter where the kernel keeps time with it (a few
// nanoseconds to read, shared by every process), else the monotonic clock.
uint64_t traceStamp();
void anchorTraceClock(Segment& segment);
// Converts a bench's trace stamps to monotonic nanoseconds, by the clocks' ratio as of now.
class TraceClockConverter {
  public:
    explicit TraceClockConverter(const Segment& segment);
    uint64_t toNs(uint64_t stamp) const;

  private:
    uint64_t anchorStamp_;
    uint64_t anchorNs_;
    long double nsPerStamp_ = 1.0L;
    bool identity_;
};
// This process's id, right also in a child after fork.
int32_t currentPid();
// A process's start time (clock ticks after boot, /proc/<pid>/stat); 0 when unknown.
uint64_t processStartTime(int32_t pid);
// This process's start time, read once per process.
uint64_t currentStartTime();
// A random number of this process (another in a child after fork), never 0, the same in every
// library of the process that holds the driver's core. A request keeps it beside the owner's pid:
// a pid that came round again, even within the clock tick that start times are counted in, is
// not the owner's.
uint64_t currentOwnerToken();

// ---- trace -------------------------------------------------------------------------------------

// The trace's operation of a register access of `width` bits.
inline bench::Op readOpOf(int width) {
    return width == 8    ? bench::Op::RelInPortB
           : width == 16 ? bench::Op::RelInPort
                         : bench::Op::RelInPortL;
}
inline bench::Op writeOpOf(int width) {
    return width == 8    ? bench::Op::RelOutPortB
           : width == 16 ? bench::Op::RelOutPort
                         : bench::Op::RelOutPortL;
}

// Appends one entry; the caller holds the lock.
void traceAppend(Segment& segment, bench::Op op, int width, int32_t card, uint32_t offset,
                 uint32_t value, uint32_t result);

// ---- card models -------------------------------------------------------------------------------

// Sets up a card record from a model; the caller holds the lock.
// A null name gives the card its model's name.
void initCard(CardState& card, const bench::CardModel& model, const char* name, uint32_t base);
void applyPreset(Segment& segment, bench::Preset preset);
// Applies anew a preset whose holder died half way (Segment::presetUnderway); the lock is held.
void finishInterruptedPreset(Segment& segment);
// First free I/O base for a card of `window` bytes whose window ends within the I/O space; none
// when no such base is left.
std::optional<uint32_t> nextFreeBase(const Segment& segment, uint32_t window);

// Register access with the lock held; the offset and width are already checked against the
// window. A read made for display (sideEffects false) never changes the card.
uint32_t readRegister(Segment& segment, int card, uint32_t offset, int width, bool sideEffects);
void writeRegister(Segment& segment, int card, uint32_t offset, int width, uint32_t value);
// What a group's control register reads: the last mode set, unless the bench set it otherwise.
uint8_t controlReadback(const GroupState& group);
// What a port of an 8255 group reads now: latch for output bits, pin level for input bits.
uint8_t readGroupPort(const CardState& card, int group, int port);
bool accessFits(const CardState& card, uint32_t offset, int width);

// Per-kind behaviour beyond the 8255 groups and plain registers. A hook returns true when it
// handled the access. `advance` brings time-driven state up to `now` before any access.
struct ModelHooks {
    bool (*read)(Segment&, int card, uint32_t offset, int width, bool sideEffects,
                 uint32_t* value) = nullptr;
    bool (*write)(Segment&, int card, uint32_t offset, int width, uint32_t value) = nullptr;
    void (*pinsChanged)(Segment&, int card) = nullptr;
    void (*advance)(Segment&, int card, uint64_t nowNs) = nullptr;
};
const ModelHooks& hooksFor(bench::CardKind kind);

// ---- the driver behind the C API ---------------------------------------------------------------

// The calling thread's last error (PortvxGetLastError); every driver operation sets it.
void setLastError(uint32_t code);
uint32_t lastError();

// Makes the driver use the existing bench of that name; false (the reason on stderr) when it
// cannot be opened, the driver then left as it was.
bool attachDriverBench(const std::string& name);

}  // namespace portvx::detail
