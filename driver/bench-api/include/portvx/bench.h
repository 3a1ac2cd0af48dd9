// The virtual bench, seen from the tests and from tools/portvx-bench: create and remove benches,
// add cards, drive pins, plug wrap plugs, read registers without side effects and read the trace
// of driver calls. The tools themselves never use this header: they see only portvx.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// libportvx.so exports the C API and this bench API only; everything else stays inside it.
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

enum class Preset { Lab, Empty, NoDriver };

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
};

PORTVX_BENCH_API const char* opName(Op op);
PORTVX_BENCH_API std::optional<Op> opFromName(const std::string& name);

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

struct GroupStatus {
    uint32_t offset = 0;  // of Port A from the card's base
    uint8_t control = 0;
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
    std::vector<GroupStatus> groups;
    IrqStatus irq;
};

struct CardModel {
    uint32_t deviceId;
    const char* name;
    CardKind kind;
    uint32_t groups;       // 8255 groups
    uint32_t groupOffset;  // offset of group 0
    uint32_t window;       // register window in bytes
    uint32_t cosGroups;
};
// The catalogue of simulated card models; unknown device IDs get a plain 8255 model whose
// group count follows the device ID's family bits.
PORTVX_BENCH_API CardModel modelFor(uint32_t deviceId);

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

    // Makes the driver in this process use this bench from now on. Call it only while no
    // driver call runs on another thread.
    void attachDriver() const;

    void reset(Preset preset);
    int addCard(uint32_t deviceId, std::optional<std::string> name = {},
                std::optional<uint32_t> base = {});
    std::vector<CardInfo> cards() const;
    bool driverPresent() const;
    void setDriverPresent(bool present);
    // Makes QueryCardInfo of the card fail with this last-error code; 0 lets it succeed again.
    void setQueryError(int card, uint32_t lastError);

    void drivePins(int card, int group, int port, uint8_t value, uint8_t mask = 0xFF);
    void releasePins(int card, int group, int port);
    void setWrapPlug(int card, int group, bool on);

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
    // What WDGReadTemp and WDGReadStatus return (status: a byte).
    void setWatchdogReadings(int card, std::optional<double> temperature,
                             std::optional<uint32_t> statusByte);

    // ---- EmergencyReboot: recorded only; returns nonzero while reboots "work" ----
    void setRebootWorks(bool works);
    bool rebootWorks() const;
    uint32_t rebootRequests() const;

    // Trace entries with a sequence number >= since, oldest first.
    std::vector<TraceRecord> trace(uint64_t since = 0) const;
    uint64_t traceEnd() const;  // the sequence number the next entry will get

    detail::Segment& segment() const;

  private:
    struct Impl;
    explicit Bench(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace portvx::bench
