// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual bench, seen from the tests and from tools/portvx-bench: create and remove benches,
// add cards, drive pins, plug wrap plugs, read registers without side effects and read the trace
// of driver calls. The tools themselves never use this header: they see only portvx.h. The
// types it passes are in portvx/bench_types.h, which the driver's core shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portvx/bench_types.h"

namespace portvx::detail {
struct Segment;
}

namespace portvx::bench {

// Register reads (RelIn*, InPortB) and writes (RelOut*, the bench's poke).
PORTVX_BENCH_API bool isRegisterRead(Op op);
PORTVX_BENCH_API bool isRegisterWrite(Op op);

PORTVX_BENCH_API const char* opName(Op op);
PORTVX_BENCH_API std::optional<Op> opFromName(const std::string& name);

// "lab", "empty", "no-driver", "rack": how the tools and the bindings name a preset.
PORTVX_BENCH_API const char* presetName(Preset preset);
PORTVX_BENCH_API std::optional<Preset> presetFromName(const std::string& name);
// A bench's recorded preset by name, "none" for a bench changed by hand since.
PORTVX_BENCH_API const char* presetName(std::optional<Preset> preset);

// How cards.json, the bench tool and its JSON name a card kind: "8255", "counter",
// "change-of-state", "watchdog"; "unknown" for a value no kind has. Since PORTVX_BENCH_1.1.
PORTVX_BENCH_API const char* kindName(CardKind kind);
// How the bench panel shows it: "8255 I/O", "counter", "change of state", "watchdog";
// "unknown" for a value no kind has. Since PORTVX_BENCH_1.1.
PORTVX_BENCH_API const char* kindTitle(CardKind kind);

// The catalogue of simulated card models, in device ID order.
PORTVX_BENCH_API std::vector<CardModel> catalogue();
// The catalogue's model of a device ID; unknown device IDs get a plain 8255 model whose group
// count follows the device ID's family bits.
PORTVX_BENCH_API CardModel modelFor(uint32_t deviceId);

// Which backend the driver takes in this environment, and why (BackendReport).
PORTVX_BENCH_API BackendReport backendReport();

// The recording as a Value Change Dump: one scope per card and group, the lines named A0..A7,
// B0..B7, C0..C7, times of bench time from the start in the coarsest unit (1 ns, 10 ns ... 1 s)
// that keeps every change's time exact.
PORTVX_BENCH_API std::string valueChangeDump(const LineRecording& recording);

// The text of a handler action: "disable timer, soft restart", "none", ...
PORTVX_BENCH_API std::string watchdogActionText(uint32_t action);

// One of this user's benches as `portvx-bench list` shows it. Since PORTVX_BENCH_1.2.
struct BenchListing {
    std::string name;
    // Read from the segment without its lock: a moment's view. A segment that could not be
    // read (another layout, damage) says why in `problem` and has cards -1.
    int cards = -1;
    std::optional<Preset> preset;
    int32_t creatorPid = 0;
    bool creatorAlive = false;
    // This user's processes that map the bench now (the driver of each keeps it mapped while
    // attached); the caller among them when it has the bench open.
    std::vector<int32_t> users;
    // False when /proc could not be searched: whether anyone uses the bench is not known.
    bool usersKnown = false;
    std::string problem;
};

// This user's benches, sorted by name. Since PORTVX_BENCH_1.2.
PORTVX_BENCH_API std::vector<BenchListing> listBenches();
// Removes the benches whose creator is gone and which no process maps, as a killed program or
// test leaves them; returns their names. A bench is kept whenever that is in doubt: its creator
// lives or cannot be told, any process maps it, /proc cannot be searched, or its segment could
// not be read. With names given, only benches of those names are looked at (a test prunes its
// own benches without touching those of tests running beside it). Since PORTVX_BENCH_1.2.
PORTVX_BENCH_API std::vector<std::string> pruneBenches(const std::vector<std::string>& only = {});

class PORTVX_BENCH_API Bench {
  public:
    // The bench name the driver uses in this process: $PORTVX_BENCH or "default".
    static std::string defaultName();
    static bool isValidName(const std::string& name);
    // Opens a bench; a missing one is created from the preset when `create` is set.
    static Bench open(const std::string& name, bool create = true, Preset preset = Preset::Lab);
    static bool exists(const std::string& name);
    // Removes the bench's segment; false when there was none.
    static bool remove(const std::string& name);

    Bench(Bench&&) noexcept;
    Bench& operator=(Bench&&) noexcept;
    ~Bench();

    const std::string& name() const;
    // Whether the open that gave this Bench created the bench from its preset; false when
    // it opened one that was there, such as one a program created first in a race.
    bool created() const;
    // The preset the bench was made from or last reset to; none once a card was added or
    // removed by hand since.
    std::optional<Preset> preset() const;

    // Makes the driver in this process use this bench from now on. Call it only while no
    // driver call runs on another thread.
    void attachDriver() const;

    void reset(Preset preset);
    // Adds a card of the catalogue's model for the device ID; returns its card number. A name
    // given here, even an empty one, is the card's name.
    int addCard(uint32_t deviceId, std::optional<std::string> name = {},
                std::optional<uint32_t> base = {});
    int addCard(uint32_t deviceId, const CardOptions& options);
    // Removes the card added last and returns its number; a wait on it ends as on a reset.
    // Refused (Error) on an empty bench.
    int removeLastCard();
    std::vector<CardInfo> cards() const;
    // Everything a live view shows, taken under one lock, so the values agree with each other
    // and a polling program waits for the bench at most once per snapshot.
    Snapshot snapshot() const;
    bool driverPresent() const;
    void setDriverPresent(bool present);
    // Makes QueryCardInfo of the card fail with this last-error code; 0 lets it succeed again.
    void setQueryError(int card, uint32_t lastError);

    // Drives the pins of `mask` to `value`; the other pins stay as they were (driven or not).
    void drivePins(int card, int group, int port, uint8_t value, uint8_t mask = 0xFF);
    // Lets the pins of `mask` float again.
    void releasePins(int card, int group, int port, uint8_t mask = 0xFF);
    void setWrapPlug(int card, int group, bool on);

    // ---- faults on an 8255 group; a reset or preset clears them ----
    // Lines are 0..23: A0..A7, B0..B7, C0..C7. A stuck line carries `level` whatever its
    // direction and whatever drives it: the card reads it back, a plug passes it on, a short
    // partner takes it. No level frees the line.
    void stick(int card, int group, int line, std::optional<bool> level);
    // Port C's lower half (C0..C3) wired to its upper half (C4..C7), as the wrap plug wires A to B.
    void setPortCPlug(int card, int group, bool on);
    // Two lines of the group shorted together (on) or apart again: both carry the AND of what
    // they carry (a low wins, a driven line beats a floating one), unless one is stuck. Refused
    // for a line with itself or when the group has kMaxShorts shorts already.
    void shortLines(int card, int group, int lineA, int lineB, bool on = true);
    // A line's name, "A0".."C7", and back (refused: Error).
    static std::string lineName(int line);
    static int lineFromName(const std::string& name);

    // The group's control register reads `value` until the next mode set, without the side
    // effects of a mode write: latches and directions stay as they are.
    void setControlReadback(int card, int group, uint8_t value);

    // Register access as the driver does it, but a peek never changes the card.
    uint32_t peek(int card, uint32_t offset, int width) const;
    void poke(int card, uint32_t offset, uint32_t value, int width);

    // ---- interrupts (the request slot of each card) ----
    // Raises one generic interrupt on the card; true when a pending wait took it, false when it
    // went undelivered.
    bool raiseInterrupt(int card);
    // Waits until a request is pending on the card; false when none came within the timeout.
    bool waitForPendingRequest(int card, std::chrono::milliseconds timeout) const;
    // "none", "irq", "cos" or "watchdog".
    std::string pendingRequest(int card) const;

    // ---- bench time: the monotonic clock times this factor (0.001 to 1000) ----
    void setTimeScale(double factor);
    double timeScale() const;

    // ---- counter cards ----
    // Feeds a signal into a line (0..23): high for activeTicks of every periodTicks
    // (1 <= activeTicks < periodTicks).
    void setSignal(int card, int line, uint32_t periodTicks, uint32_t activeTicks);
    void clearSignal(int card, int line);
    CounterStatus counterStatus(int card) const;

    // ---- watchdog cards ----
    WatchdogStatus watchdogStatus(int card) const;
    // A running watchdog times out now: its interrupt, a pending handler. Refused (Error) when
    // the timer does not run.
    void expireWatchdog(int card);
    // What WDGReadTemp and WDGReadStatus return (status: a byte).
    void setWatchdogReadings(int card, std::optional<double> temperature,
                             std::optional<uint32_t> statusByte);

    // ---- EmergencyReboot: recorded only; returns nonzero while reboots "work" ----
    void setRebootWorks(bool works);
    bool rebootWorks() const;
    uint32_t rebootRequests() const;

    // Trace entries with a sequence number >= since, oldest first (see readTrace for losses).
    std::vector<TraceRecord> trace(uint64_t since = 0) const;
    // The entries from `since` on that the filter lets through, and how many entries from
    // `since` on the ring overwrote before they could be read.
    TraceRead readTrace(uint64_t since, const TraceFilter& filter = {}) const;
    uint64_t traceEnd() const;  // the sequence number the next entry will get

    // ---- the line history: every change of an 8255 group's lines, on the bench clock ----
    // Changes from `since` on, of one card's group when `card` and `group` are given.
    LineHistoryRead readLineHistory(uint64_t since, std::optional<int> card = {},
                                    std::optional<int> group = {}) const;
    LineLevels lineLevels(int card, int group) const;

    // For tests that inspect or damage a segment on purpose: the bench's shared memory as this
    // process maps it. Its layout is the driver's own and no part of this API.
    struct RawSegment {
        void* data = nullptr;
        std::size_t size = 0;
    };
    RawSegment rawSegment() const;

  private:
    // For the library's own files; not exported.
    detail::Segment& segment() const;

    struct Impl;
    explicit Bench(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace portvx::bench
