// The virtual bench, seen from the tests and from tools/portvx-bench: create and remove benches,
// add cards, drive pins, plug wrap plugs, read registers without side effects and read the trace
// of driver calls. The tools themselves never use this header: they see only portvx.h.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// libportvx-bench.so exports this API only (version PORTVX_BENCH_1); the driver core it is made
// of stays inside it. It links libportvx.so, whose driver a bench can be attached to.
#define PORTVX_BENCH_API __attribute__((visibility("default")))

namespace portvx::detail {
struct Segment;
}

namespace portvx::bench {

// A bench could not be opened, created or changed; what() says why in one line.
class PORTVX_BENCH_API Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class CardKind : uint32_t { Plain8255 = 0, Counter = 1, ChangeOfState = 2, Watchdog = 3 };

// Lab: one card of each kind. Rack: 16 cards of five groups each (80 groups), a full bench.
enum class Preset { Lab, Empty, NoDriver, Rack };

// Whether a card's 8255 must run in TST mode: Forced cards cannot leave it.
enum class TstMode : uint32_t { Free = 0, Forced = 1 };

// Traced operations: the driver calls, then what the bench itself did.
enum class Op : uint16_t {
    GetNumCards = 1,
    QueryCardInfo,
    InPortB,
    RelInPortB,
    RelInPort,
    RelInPortL,
    RelOutPortB,
    RelOutPort,
    RelOutPortL,
    WaitForIRQ,
    COSWaitForIRQ,
    AbortRequest,
    WDGInit,
    WDGStart,
    WDGStop,
    WDGPet,
    WDGSetTimeout,
    WDGSetResetDuration,
    WDGReadTemp,
    WDGReadStatus,
    WDGHandleIRQ,
    EmergencyReboot,
    // Bench actions
    BenchPoke = 100,
    BenchPins,
    BenchWrap,
    BenchIrq,
    BenchWaitDone,  // a wait ended: value = 1 interrupt, 0 none; result = last-error code
    BenchWatchdogAction,
    BenchControl,         // the bench set what a control register reads back
    BenchWatchdogExpire,  // the bench made a watchdog time out now
};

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

struct TraceRecord {
    uint64_t seq = 0;
    uint64_t timeNs = 0;  // monotonic clock
    int32_t pid = 0;
    Op op{};
    int width = 0;  // bits of a register access, else 0
    int32_t card = -1;
    uint32_t offset = 0;
    uint32_t value = 0;
    uint32_t result = 0;
};

// Which entries a trace read returns; without reads or writes, every operation.
struct TraceFilter {
    std::optional<int32_t> card = std::nullopt;
    bool reads = false;
    bool writes = false;
};

struct TraceRead {
    std::vector<TraceRecord> records;  // oldest first
    uint64_t lost = 0;                 // entries asked for that the ring overwrote unread
    uint64_t next = 0;                 // where the next read goes on
};

struct GroupStatus {
    uint32_t offset = 0;  // of Port A from the card's base
    uint8_t control = 0;  // what the control register reads
    uint8_t mode = 0;     // the last mode set: the directions in effect
    uint8_t latch[3] = {};
    uint8_t pins[3] = {};  // what each port reads now
    uint8_t drivenMask[3] = {};
    bool wrapPlug = false;
};

struct IrqStatus {
    std::string pending;  // "none", "irq", "cos", "watchdog"
    int32_t ownerPid = 0;
    uint64_t raised = 0, delivered = 0, undelivered = 0;
};

struct CardInfo {
    int index = 0;
    uint32_t deviceId = 0;
    uint32_t base = 0;
    uint32_t window = 0;
    std::string name;
    CardKind kind = CardKind::Plain8255;
    uint32_t cosGroups = 0;
    TstMode tstMode = TstMode::Free;
    uint32_t queryError = 0;  // nonzero: QueryCardInfo fails with this last-error code
    std::vector<GroupStatus> groups;
    IrqStatus irq;
};

// A simulated card model: a card description (driver/data/cards.json) as the bench runs it.
struct CardModel {
    uint32_t deviceId = 0;
    std::string name;
    CardKind kind = CardKind::Plain8255;
    uint32_t groups = 1;       // 8255 groups
    uint32_t groupOffset = 0;  // offset of group 0; group g at groupOffset + 4 * g
    uint32_t window = 0x20;    // register window in bytes
    uint32_t cosGroups = 0;    // groups a change-of-state interrupt reports
    TstMode tstMode = TstMode::Free;
};
// The catalogue of simulated card models, in device ID order.
PORTVX_BENCH_API std::vector<CardModel> catalogue();
// The catalogue's model of a device ID; unknown device IDs get a plain 8255 model whose group
// count follows the device ID's family bits.
PORTVX_BENCH_API CardModel modelFor(uint32_t deviceId);

// What add-card may change of a model. A name, even an empty one, replaces the model's name.
struct CardOptions {
    std::optional<std::string> name = std::nullopt;
    std::optional<uint32_t> base = std::nullopt;         // else the first free base from 0xC000
    std::optional<uint32_t> groups = std::nullopt;       // 0 to 8
    std::optional<uint32_t> groupOffset = std::nullopt;  // the window grows to cover the groups
    uint32_t queryError = 0;  // nonzero: QueryCardInfo fails with this last error
};

// A line of a counter card as the bench sees it now. Durations in ticks of 31.25 MHz.
struct LineStatus {
    int line = 0;
    bool generatorRunning = false;  // started (a counted train stays so after its last pulse)
    uint32_t generatorPulses = 0;   // 0: continuous
    bool generatorHighGoing = false;
    uint32_t generatorActive = 0, generatorInactive = 0;
    uint64_t pulsesSent = 0;  // periods begun since the start
    bool signalOn = false;    // a signal fed in by the bench
    uint32_t signalPeriod = 0, signalActive = 0;
    uint32_t measuredPeriod = 0, measuredHigh = 0, measuredLow = 0;  // 0: nothing measured
    uint32_t interruptingEdges = 0;  // bit 0 rising, bit 1 falling edges raise interrupts
};

struct CounterStatus {
    uint64_t events = 0;            // line events that raised an interrupt
    std::vector<LineStatus> lines;  // all 24
};

struct WatchdogStatus {
    std::string state;  // "idle", "running", "timed out", "stopped"
    double timeoutMs = 0, resetDuration = 0;
    double remainingMs = 0;  // bench time left while running
    uint64_t pets = 0;
    double temperature = 0;
    uint32_t statusByte = 0;
    uint32_t actionsTaken = 0;  // handlers that ran
    uint32_t lastAction = 0;
    bool resetSuppressed = false;  // the last time-out's reset pulse was held back by a handler
};

// The whole bench at one instant, read under one lock: what a live view shows per refresh.
// Which backend the driver takes in this environment (PORTVX_BACKEND, PORTVX_BENCH, a running
// portvxd) and why; with the cards the daemon serves.
struct HardwareCard {
    uint32_t deviceId = 0;
    uint32_t base = 0;
    std::string name;
    std::string note;          // how the card is reached, and why interrupts are off if they are
    uint32_t accessError = 0;  // nonzero: the card could not be opened (a PORTVX_ERROR_ code)
    bool interruptsOff = false;
};
struct BackendReport {
    std::string backend;  // "bench", "hardware" or "none"
    std::string why;
    uint32_t error = 0;  // with "none": the last error calls get
    std::vector<HardwareCard> cards;
};
PORTVX_BENCH_API BackendReport backendReport();

// A change of what a program reads on an 8255 group's lines: outputs their latch, inputs their
// pins (driven by the bench, a wrap plug, or floating high).
struct LineChange {
    uint64_t seq = 0;
    uint64_t timeNs = 0;  // bench clock
    int card = 0;
    int group = 0;
    std::array<uint8_t, 3> levels{};  // Port A, B, C
};
struct LineHistoryRead {
    std::vector<LineChange> changes;  // oldest first
    uint64_t lost = 0;                // changes asked for that the ring overwrote unread
    uint64_t next = 0;                // where the next read goes on
};
// A group's levels now, with the bench time and the line history's end at the same moment: a
// recording starts from here.
struct LineLevels {
    std::array<uint8_t, 3> levels{};
    uint64_t timeNs = 0;
    uint64_t historyEnd = 0;
};

// A group's lines from `start` on: what a recording holds.
struct LineRecording {
    int card = 0;
    int group = 0;
    LineLevels start;
    std::vector<LineChange> changes;  // of this card's group, oldest first
    uint64_t lost = 0;                // changes overwritten before they were read
    uint64_t endNs = 0;               // bench time the recording ended
};
// The recording as a Value Change Dump: one scope per card and group, the lines named A0..A7,
// B0..B7, C0..C7, times in nanoseconds of bench time from the start.
PORTVX_BENCH_API std::string valueChangeDump(const LineRecording& recording);

struct Snapshot {
    bool driverPresent = false;
    double timeScale = 1.0;
    bool rebootWorks = false;
    uint32_t rebootRequests = 0;
    uint64_t traceEnd = 0;
    std::optional<Preset> preset;  // as Bench::preset() tells it
    std::vector<CardInfo> cards;
    // Per card, in card order: a counter card's lines, a watchdog card's timer; else empty.
    std::vector<std::optional<CounterStatus>> counters;
    std::vector<std::optional<WatchdogStatus>> watchdogs;
};

// The text of a handler action: "disable timer, soft restart", "none", ...
PORTVX_BENCH_API std::string watchdogActionText(uint32_t action);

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
