// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The C++ bench API of the tests and of tools/portvx-bench.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/models.h"
#include "portvx/bench.h"
#include "requests/requests.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "segment/segment.h"
#include "text/user_text.h"
#include "trace/trace.h"

namespace portvx::bench {

using detail::BenchLock;
using detail::CardState;
using detail::Segment;

namespace {

// Gives C++ callers a handle on a bench that lives in a shared memory segment: they can build its
// cards, drive pins, inject faults, and read registers, the trace and the line history. A Bench
// owns a mapping, and its methods work directly on the segment under a lock: a card lock for work
// on one card, the bench lock for the card list, the preset and the histories. A change to pins or
// faults stores the new state, appends a trace record, lets the card's model react and then
// records the group's lines, in that order. Arguments are checked before state is changed, and
// refusals are thrown as Error.
constexpr std::pair<Op, const char*> kOpNames[] = {
    {Op::GetNumCards, "GetNumCards"},
    {Op::QueryCardInfo, "QueryCardInfo"},
    {Op::InPortB, "InPortB"},
    {Op::RelInPortB, "RelInPortB"},
    {Op::RelInPort, "RelInPort"},
    {Op::RelInPortL, "RelInPortL"},
    {Op::RelOutPortB, "RelOutPortB"},
    {Op::RelOutPort, "RelOutPort"},
    {Op::RelOutPortL, "RelOutPortL"},
    {Op::WaitForIRQ, "WaitForIRQ"},
    {Op::COSWaitForIRQ, "COSWaitForIRQ"},
    {Op::AbortRequest, "AbortRequest"},
    {Op::WDGInit, "WDGInit"},
    {Op::WDGStart, "WDGStart"},
    {Op::WDGStop, "WDGStop"},
    {Op::WDGPet, "WDGPet"},
    {Op::WDGSetTimeout, "WDGSetTimeout"},
    {Op::WDGSetResetDuration, "WDGSetResetDuration"},
    {Op::WDGReadTemp, "WDGReadTemp"},
    {Op::WDGReadStatus, "WDGReadStatus"},
    {Op::WDGHandleIRQ, "WDGHandleIRQ"},
    {Op::EmergencyReboot, "EmergencyReboot"},
    {Op::BenchPoke, "bench-poke"},
    {Op::BenchPins, "bench-pins"},
    {Op::BenchWrap, "bench-wrap"},
    {Op::BenchIrq, "bench-irq"},
    {Op::BenchWaitDone, "wait-done"},
    {Op::BenchWatchdogAction, "watchdog-action"},
    {Op::BenchControl, "bench-control"},
    {Op::BenchWatchdogExpire, "bench-expire"},
    {Op::BenchStick, "bench-stick"},
    {Op::BenchPortCPlug, "bench-cplug"},
    {Op::BenchShort, "bench-short"},
};

// Writes no 0x, which the messages put in front themselves. A 32-bit value has at most eight
// digits, so the buffer has room.
std::string hexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

void checkWidth(int width) {
    if (width != 8 && width != 16 && width != 32) {
        throw Error("width " + std::to_string(width) + " is not 8, 16 or 32");
    }
}

}  // namespace

// readTrace casts the op of a slot without checking it, so a value with no row can arrive here; it
// gets "?" instead of a null pointer.
const char* opName(Op op) {
    for (const auto& [known, name] : kOpNames) {
        if (known == op)
            return name;
    }
    return "?";
}

bool isRegisterRead(Op op) {
    return op == Op::InPortB || op == Op::RelInPortB || op == Op::RelInPort || op == Op::RelInPortL;
}

// A bench poke counts as a write because Bench::poke stores through writeRegister; a trace
// filtered for writes therefore shows it too.
bool isRegisterWrite(Op op) {
    return op == Op::RelOutPortB || op == Op::RelOutPort || op == Op::RelOutPortL ||
           op == Op::BenchPoke;
}

// The match is exact and case-sensitive. The "?" of opName has no row, so it does not turn back
// into an op.
std::optional<Op> opFromName(const std::string& name) {
    for (const auto& [op, known] : kOpNames) {
        if (name == known)
            return op;
    }
    return std::nullopt;
}

namespace {
// A preset added after Rack needs a row here, and the upper bound in presetLocked, which takes
// Rack as the last, must move with it.
constexpr std::pair<Preset, const char*> kPresetNames[] = {{Preset::Lab, "lab"},
                                                           {Preset::Empty, "empty"},
                                                           {Preset::NoDriver, "no-driver"},
                                                           {Preset::Rack, "rack"}};
}  // namespace

const char* presetName(Preset preset) {
    for (const auto& [known, name] : kPresetNames) {
        if (known == preset)
            return name;
    }
    return "unknown";
}

std::optional<Preset> presetFromName(const std::string& name) {
    for (const auto& [preset, known] : kPresetNames) {
        if (name == known)
            return preset;
    }
    return std::nullopt;
}

// An empty optional is what presetLocked gives for a bench changed card by card. So "none" means
// that no preset describes the bench, while "empty" is a preset of its own.
const char* presetName(std::optional<Preset> preset) {
    return preset ? presetName(*preset) : "none";
}

std::vector<CardModel> catalogue() {
    return detail::catalogueModels();
}

CardModel modelFor(uint32_t deviceId) {
    return detail::modelForDevice(deviceId);
}

// The helpers take no lock. They hand out references into shared memory, so the caller must hold
// the lock for as long as it uses them.
struct Bench::Impl {
    std::unique_ptr<detail::Mapping> mapping;
    // Const covers the handle and not the segment, which stays writable. Const readers such as
    // cards() rely on this, since they take the lock and bring time-driven state up to date.
    Segment& segment() const { return mapping->segment(); }

    CardState& card(int index) const { return detail::checkedCard(segment(), index); }

    // Refuses an index outside 0 to groupCount - 1, so that callers cannot write past the card's
    // groups: with two groups, index 2 throws. The card is looked up first because the count is
    // read from it.
    detail::GroupState& group(int cardIndex, int groupIndex) const {
        CardState& c = card(cardIndex);
        if (groupIndex < 0 || static_cast<uint32_t>(groupIndex) >= c.groupCount) {
            throw Error("card " + std::to_string(cardIndex) + " has no group " +
                        std::to_string(groupIndex) + " (it has " + std::to_string(c.groupCount) +
                        ")");
        }
        return c.groups[groupIndex];
    }

    // Traces the port's driven pins as they are now (value: their levels, result: which pins)
    // and lets the card's model see the change; the lock is held.
    void pinsChanged(int cardIndex, int groupIndex, int port) const {
        // The callers have already passed both indices through group(), so the group is indexed
        // directly below.
        const CardState& c = card(cardIndex);
        const detail::GroupState& g = c.groups[groupIndex];
        // A group takes four bytes, ports A, B and C and then the control register: port C of
        // group 1 is at groupOffset + 4 + 2.
        detail::traceAppend(
            segment(), Op::BenchPins, 8, cardIndex,
            c.groupOffset + 4 * static_cast<uint32_t>(groupIndex) + static_cast<uint32_t>(port),
            g.drivenValue[port], g.drivenMask[port]);
        const auto& hooks = detail::hooksFor(static_cast<CardKind>(c.kind));
        // Not every kind of card has this hook. It runs before the lines are recorded, so that
        // whatever the model changes in response is already in place.
        if (hooks.pinsChanged)
            hooks.pinsChanged(segment(), cardIndex);
        detail::recordGroupLines(segment(), cardIndex, groupIndex);
    }

    // After a fault changed: traces it and lets the card's model and the line history see what its
    // lines carry now; the card's lock is held.
    void faultChanged(int cardIndex, int groupIndex, Op op, uint32_t value) const {
        const CardState& c = card(cardIndex);
        // The offset is that of the group and the width 0, because a fault belongs to no single
        // port. How `value` is packed depends on the op; stick and shortLines build theirs in
        // different ways.
        detail::traceAppend(segment(), op, 0, cardIndex,
                            c.groupOffset + 4 * static_cast<uint32_t>(groupIndex), value, 0);
        const auto& hooks = detail::hooksFor(static_cast<CardKind>(c.kind));
        if (hooks.pinsChanged)
            hooks.pinsChanged(segment(), cardIndex);
        detail::recordGroupLines(segment(), cardIndex, groupIndex);
    }

    // The width is checked before accessFits is given it. Peek and poke call this under the card's
    // lock, before they touch a register.
    void checkAccess(int cardIndex, uint32_t offset, int width) const {
        checkWidth(width);
        if (!detail::accessFits(card(cardIndex), offset, width)) {
            throw Error("offset 0x" + hexText(offset) + " is outside the register window of card " +
                        std::to_string(cardIndex));
        }
    }
};

std::string Bench::defaultName() {
    return detail::defaultBenchName();
}

bool Bench::isValidName(const std::string& name) {
    return detail::isValidBenchName(name);
}

// The mapping is opened before a Bench is made, so an exception from it leaves no half-built
// object: the unique_ptr frees the Impl.
Bench Bench::open(const std::string& name, bool create, Preset preset) {
    auto impl = std::make_unique<Impl>();
    impl->mapping = detail::Mapping::open(name, create, preset);
    return Bench(std::move(impl));
}

// Opens the segment read-only and closes it again without mapping it. True therefore says nothing
// about whether its content is sound, and a segment this process may not open gives false.
bool Bench::exists(const std::string& name) {
    if (!isValidName(name))
        return false;
    const int fd = detail::openSegmentFile(name, O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Unlinking takes away only the name. Processes that have the segment mapped go on using it until
// they unmap it, apart from a bench created later under the same name.
bool Bench::remove(const std::string& name) {
    if (!isValidName(name))
        throw Error("bench name '" + detail::quoteForMessage(name) + "' is invalid");
    if (shm_unlink(detail::segmentPath(name).c_str()) == 0)
        return true;
    // A bench that is already gone is no failure; false lets the caller tell this from a removal.
    if (errno == ENOENT)
        return false;
    throw Error("bench '" + name + "': cannot remove: " + std::strerror(errno));
}

Bench::Bench(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because the unique_ptr needs the complete Impl
// to delete it. A moved-from Bench holds a null impl_ and may only be assigned to or destroyed.
Bench::Bench(Bench&&) noexcept = default;
Bench& Bench::operator=(Bench&&) noexcept = default;
Bench::~Bench() = default;

const std::string& Bench::name() const {
    return impl_->mapping->name();
}
detail::Segment& Bench::segment() const {
    return impl_->segment();
}

// No lock is taken. The pointer leads to live memory that other processes may be changing, and it
// is good only while the mapping exists.
Bench::RawSegment Bench::rawSegment() const {
    return {&impl_->segment(), sizeof(Segment)};
}

bool Bench::created() const {
    return impl_->mapping->created();
}

namespace {

// The caller holds the bench lock.
std::optional<Preset> presetLocked(const Segment& segment) {
    // Copied once, so that the tests, the message and the cast all work on the same value.
    const uint32_t preset = segment.preset;
    // The mark that addCard and removeLastCard leave, tested before the range check so that it is
    // not reported as damage.
    if (preset == detail::kHandBuiltPreset)
        return std::nullopt;
    if (preset > static_cast<uint32_t>(Preset::Rack))
        throw Error("the bench segment is damaged: its preset " + std::to_string(preset) +
                    " is unknown; reset or remove the bench");
    return static_cast<Preset>(preset);
}

}  // namespace

std::optional<Preset> Bench::preset() const {
    BenchLock lock(segment());
    return presetLocked(segment());
}

// The preset sets the reboot mode and the time scale itself, all under one lock: a reset killed
// part way is redone by the next locker (applyPreset marks it under way).
void Bench::reset(Preset preset) {
    BenchLock lock(segment());
    detail::applyPreset(segment(), preset);
}

// A short form that leaves the other options at their defaults; the overload below does the work.
int Bench::addCard(uint32_t deviceId, std::optional<std::string> name,
                   std::optional<uint32_t> base) {
    CardOptions options;
    options.name = std::move(name);
    options.base = base;
    return addCard(deviceId, options);
}

namespace {

// The model as add-card changes it; refuses groups that do not fit a card.
CardModel adaptedModel(uint32_t deviceId, const CardOptions& options) {
    if (deviceId > 0xFFFF)
        throw Error("device ID must be 16-bit");
    // A name of exactly kNameBytes is refused as well, since the terminating null needs the last
    // byte.
    if (options.name && options.name->size() >= detail::kNameBytes) {
        throw Error("card name is longer than " + std::to_string(detail::kNameBytes - 1) +
                    " characters");
    }
    CardModel model = modelFor(deviceId);
    if (options.groups) {
        if (*options.groups > static_cast<uint32_t>(detail::kMaxGroups)) {
            throw Error("groups must be from 0 to " + std::to_string(detail::kMaxGroups));
        }
        model.groups = *options.groups;
        // Keeps cosGroups from exceeding the groups the card has: a model with 2 of each, cut to 1
        // group, gets cosGroups 1. Adding groups does not raise it.
        model.cosGroups = std::min(model.cosGroups, model.groups);
    }
    if (options.groupOffset)
        model.groupOffset = *options.groupOffset;
    // Computed in 64 bits so that a huge offset cannot wrap to a small end: 0xFFFFFFFC with 2
    // groups gives 0x100000004, not 4.
    const uint64_t groupsEnd = uint64_t{model.groupOffset} + 4ull * model.groups;
    // The offset needs its own test: with 0 groups the end equals the offset, and an offset of
    // exactly kMaxWindow would pass the second one.
    if (model.groupOffset >= detail::kMaxWindow || groupsEnd > detail::kMaxWindow) {
        throw Error("groups from offset 0x" + hexText(model.groupOffset) +
                    " do not fit a register window of at most 0x" + hexText(detail::kMaxWindow) +
                    " bytes");
    }
    // The window is widened to hold the groups but not cut down to them: 0x100 with groups ending
    // at 0x20 stays 0x100. The cast loses nothing, because groupsEnd was bounded above.
    model.window = std::min(std::max<uint32_t>(model.window, static_cast<uint32_t>(groupsEnd)),
                            detail::kMaxWindow);
    return model;
}

// An exclusive end: a window may include 0xFFFF itself.
constexpr uint64_t kIoSpaceEnd = 0x10000;

// A base the user gave: its window must end within the I/O space and overlap no card's.
uint32_t checkedBase(const Segment& s, uint32_t base, uint32_t window) {
    // Base 0xFF00 with a window of 0x100 ends at exactly 0x10000 and is accepted; 0xFF01 is
    // refused. The 64-bit sum keeps a large base from wrapping.
    if (base + uint64_t{window} > kIoSpaceEnd) {
        throw Error("base 0x" + hexText(base) + " with a window of 0x" + hexText(window) +
                    " bytes passes 0xFFFF");
    }
    for (uint32_t i = 0; i < s.cardCount; ++i) {
        const CardState& c = s.cards[i];
        // Two half-open ranges overlap when each begins before the other ends, so windows may
        // touch: a card at 0x300 with a window of 0x20 leaves 0x320 free.
        if (base < uint64_t{c.base} + c.window && c.base < base + uint64_t{window})
            throw Error("base overlaps the I/O window of card " + std::to_string(i));
    }
    return base;
}

uint32_t freeBase(const Segment& s, uint32_t window) {
    const std::optional<uint32_t> base = detail::nextFreeBase(s, window);
    if (!base) {
        throw Error("no free I/O base is left below 0xFFFF for a window of 0x" + hexText(window) +
                    " bytes");
    }
    return *base;
}

}  // namespace

int Bench::addCard(uint32_t deviceId, const CardOptions& options) {
    // Needs nothing but the arguments, so it runs before the lock is taken and bad options throw
    // without holding up other users of the bench.
    const CardModel model = adaptedModel(deviceId, options);
    BenchLock lock(segment());
    Segment& s = segment();
    // The count and the cards come from shared memory, so they are checked before the count is
    // used as an index.
    detail::checkSegmentSound(s);
    if (s.cardCount >= detail::kMaxCards) {
        throw Error("the bench is full (" + std::to_string(detail::kMaxCards) + " cards)");
    }
    const uint32_t chosen =
        options.base ? checkedBase(s, *options.base, model.window) : freeBase(s, model.window);
    // The new card is built in the slot past the last one, where loops bounded by cardCount do not
    // reach it. Everything that can refuse the request, a full bench or a bad base, has been dealt
    // with by now.
    CardState& card = s.cards[s.cardCount];
    detail::initCard(card, model, options.name ? options.name->c_str() : nullptr, chosen);
    card.queryError = options.queryError;
    s.preset = detail::kHandBuiltPreset;
    detail::recordCardLines(s, static_cast<int>(s.cardCount));
    // The count goes up only once the card is filled in. The value returned is the old count,
    // which is the new card's index: 0 on an empty bench.
    return static_cast<int>(s.cardCount++);
}

int Bench::removeLastCard() {
    BenchLock lock(segment());
    Segment& s = segment();
    detail::checkSegmentSound(s);
    if (s.cardCount == 0)
        throw Error("the bench has no card to remove");
    // With three cards the count becomes 2, which is also the index of the card removed. It must
    // drop before wakeCard, or a woken waiter could still find the card.
    const int last = static_cast<int>(--s.cardCount);
    s.preset = detail::kHandBuiltPreset;
    // Whoever sleeps on the card wakes and finds it gone.
    detail::wakeCard(s, last);
    return last;
}

namespace {

// The cards as they are now; the caller holds the bench lock.
std::vector<CardInfo> cardsLocked(Segment& segment) {
    // Comes before the loops, which take cardCount and groupCount from the segment as their
    // bounds.
    detail::checkSegmentSound(segment);
    std::vector<CardInfo> all;
    for (uint32_t i = 0; i < segment.cardCount; ++i) {
        // Dead requests are released and time-driven state brought up to date first.
        detail::releaseDeadRequest(segment, static_cast<int>(i));
        detail::advanceCard(segment, static_cast<int>(i));
        const CardState& c = segment.cards[i];
        CardInfo info;
        info.index = static_cast<int>(i);
        info.deviceId = c.deviceId;
        info.base = c.base;
        info.window = c.window;
        info.name = detail::cardName(c);
        info.kind = static_cast<CardKind>(c.kind);
        info.cosGroups = c.cosGroups;
        info.tstMode = static_cast<TstMode>(c.tstMode);
        info.queryError = c.queryError;
        for (uint32_t g = 0; g < c.groupCount; ++g) {
            const detail::GroupState& state = c.groups[g];
            GroupStatus group;
            group.offset = c.groupOffset + 4 * g;
            // The control byte as controlReadback gives it, with `mode` below as the stored one.
            // The two may differ after setControlReadback, which leaves the stored byte alone.
            group.control = detail::controlReadback(state);
            group.mode = state.control;
            group.wrapPlug = state.wrapPlug != 0;
            for (int p = 0; p < 3; ++p) {
                group.latch[p] = state.latch[p];
                group.pins[p] = detail::readGroupPort(c, static_cast<int>(g), p);
                group.drivenMask[p] = state.drivenMask[p];
            }
            for (int p = 0; p < 3; ++p) {
                group.stuckMask[p] = state.stuckMask[p];
                group.stuckValue[p] = state.stuckValue[p];
            }
            group.portCPlug = state.portCPlug != 0;
            // shortCount lies in shared memory; the clamp keeps the loop inside the array whatever
            // the count says.
            for (int s = 0; s < std::min<int>(state.shortCount, detail::kMaxShorts); ++s)
                group.shorts.emplace_back(state.shorts[s][0], state.shorts[s][1]);
            info.groups.push_back(group);
        }
        info.irq.pending = detail::waitingRequestName(c.irq);
        info.irq.ownerPid = c.irq.ownerPid;
        info.irq.raised = c.irq.raised;
        info.irq.delivered = c.irq.delivered;
        info.irq.undelivered = c.irq.undelivered;
        all.push_back(std::move(info));
    }
    return all;
}

}  // namespace

std::vector<CardInfo> Bench::cards() const {
    BenchLock lock(segment());
    return cardsLocked(segment());
}

// One lock covers the whole picture, so the cards, their counters and watchdogs and the trace end
// belong together. Calling cards(), preset() and traceEnd() in turn would let another process
// change the bench in between.
Snapshot Bench::snapshot() const {
    BenchLock lock(segment());
    const Segment& s = segment();
    Snapshot snap;
    snap.driverPresent = s.driverPresent != 0;
    snap.timeScale = s.timeScale;
    snap.rebootWorks = s.rebootWorks != 0;
    snap.rebootRequests = s.rebootRequests;
    // Can be passed to readTrace as `since` to go on from this snapshot. It is taken before the
    // cards are brought up to date, so records which that step may append count as later.
    snap.traceEnd = detail::numberTrace(segment());
    // The Locked helpers are used from here on because the bench lock is already held; preset()
    // and cards() would try to take it again.
    snap.preset = presetLocked(s);
    snap.cards = cardsLocked(segment());
    for (const CardInfo& card : snap.cards) {
        const bool counter = card.kind == CardKind::Counter;
        const bool watchdog = card.kind == CardKind::Watchdog;
        // Both lists get an entry for each card, empty where the kind does not match, so that
        // counters[i] and watchdogs[i] belong to cards[i].
        snap.counters.push_back(
            counter ? std::optional(detail::counterStatusLocked(segment(), card.index))
                    : std::nullopt);
        snap.watchdogs.push_back(
            watchdog ? std::optional(detail::watchdogStatusLocked(segment(), card.index))
                     : std::nullopt);
    }
    return snap;
}

bool Bench::driverPresent() const {
    BenchLock lock(segment());
    return segment().driverPresent != 0;
}

void Bench::setDriverPresent(bool present) {
    BenchLock lock(segment());
    segment().driverPresent = present ? 1 : 0;
    // As a driver that goes away completes what is pending: no wait outlasts it.
    if (!present)
        detail::endRequestsWithoutDriver(segment());
}

void Bench::setQueryError(int card, uint32_t lastError) {
    detail::BenchCardLock lock(segment(), card);
    impl_->card(card).queryError = lastError;
}

void Bench::drivePins(int card, int group, int port, uint8_t value, uint8_t mask) {
    // Tested here because group() checks only the card and the group, and the port indexes arrays
    // of the group below.
    if (port < 0 || port > 2)
        throw Error("port must be A, B or C");
    detail::BenchCardLock lock(segment(), card);
    detail::GroupState& g = impl_->group(card, group);
    // The mask accumulates: pins driven by earlier calls stay driven until releasePins.
    g.drivenMask[port] = static_cast<uint8_t>(g.drivenMask[port] | mask);
    // Pins outside the mask keep their level: 0x0F stored, with value 0x50 and mask 0xF0, gives
    // 0x5F.
    g.drivenValue[port] = static_cast<uint8_t>((g.drivenValue[port] & ~mask) | (value & mask));
    impl_->pinsChanged(card, group, port);
}

void Bench::releasePins(int card, int group, int port, uint8_t mask) {
    if (port < 0 || port > 2)
        throw Error("port must be A, B or C");
    detail::BenchCardLock lock(segment(), card);
    detail::GroupState& g = impl_->group(card, group);
    g.drivenMask[port] = static_cast<uint8_t>(g.drivenMask[port] & ~mask);
    // The level is cleared along with the drive, so that a released pin leaves no stale 1 behind:
    // releasing 0xF0 from mask 0xFF and value 0x5F leaves 0x0F in both.
    g.drivenValue[port] = static_cast<uint8_t>(g.drivenValue[port] & ~mask);
    impl_->pinsChanged(card, group, port);
}

void Bench::setWrapPlug(int card, int group, bool on) {
    detail::BenchCardLock lock(segment(), card);
    impl_->group(card, group).wrapPlug = on ? 1 : 0;
    // Follows the order of faultChanged: state, trace, model, line history. The record comes
    // before the hook, so that anything the model traces in response follows its cause.
    detail::traceAppend(segment(), Op::BenchWrap, 0, card,
                        impl_->card(card).groupOffset + 4 * group, on ? 1 : 0, 0);
    const auto& hooks = detail::hooksFor(static_cast<CardKind>(impl_->card(card).kind));
    if (hooks.pinsChanged)
        hooks.pinsChanged(segment(), card);
    detail::recordGroupLines(segment(), card, group);
}

namespace {

void checkLine(int line) {
    if (line < 0 || line >= detail::kGroupLines)
        throw Error("line " + std::to_string(line) + " is not 0 to 23 (A0 to C7)");
}

}  // namespace

std::string Bench::lineName(int line) {
    checkLine(line);
    return std::string(1, static_cast<char>('A' + line / 8)) + std::to_string(line % 8);
}

// The inverse of lineName: B2 gives 1 * 8 + 2 = 10. Exactly two characters and a capital letter
// are needed, so "b2" and "A8" throw.
int Bench::lineFromName(const std::string& name) {
    if (name.size() == 2 && name[0] >= 'A' && name[0] <= 'C' && name[1] >= '0' && name[1] <= '7')
        return (name[0] - 'A') * 8 + (name[1] - '0');
    throw Error("line '" + detail::quoteForMessage(name) + "' is not A0..A7, B0..B7 or C0..C7");
}

void Bench::stick(int card, int group, int line, std::optional<bool> level) {
    checkLine(line);
    detail::BenchCardLock lock(segment(), card);
    detail::GroupState& g = impl_->group(card, group);
    const int port = line / 8;
    const auto bit = static_cast<uint8_t>(1u << (line % 8));
    // An empty `level` frees the line; true and false both hold it and differ only in the value
    // bit below.
    g.stuckMask[port] =
        static_cast<uint8_t>(level ? g.stuckMask[port] | bit : g.stuckMask[port] & ~bit);
    // The bit is cleared both for a line stuck low and for a freed one, so no old level remains
    // for a later fault.
    g.stuckValue[port] = static_cast<uint8_t>(level && *level ? g.stuckValue[port] | bit
                                                              : g.stuckValue[port] & ~bit);
    // Packs the line in the low byte, its level in bit 8 and whether it is stuck in bit 16: B2
    // stuck high is 0x1010A, stuck low 0x1000A, freed 0xA.
    const uint32_t value =
        static_cast<uint32_t>(line) | (level && *level ? 0x100u : 0u) | (level ? 0x10000u : 0u);
    impl_->faultChanged(card, group, Op::BenchStick, value);
}

void Bench::setPortCPlug(int card, int group, bool on) {
    detail::BenchCardLock lock(segment(), card);
    impl_->group(card, group).portCPlug = on ? 1 : 0;
    impl_->faultChanged(card, group, Op::BenchPortCPlug, on ? 1 : 0);
}

void Bench::shortLines(int card, int group, int lineA, int lineB, bool on) {
    checkLine(lineA);
    checkLine(lineB);
    if (lineA == lineB)
        throw Error("line " + lineName(lineA) + " cannot be shorted to itself");
    // Stored with the lower line first, so that B2 with A0 and A0 with B2 are the same short and
    // one comparison finds it.
    const auto low = static_cast<uint8_t>(std::min(lineA, lineB));
    const auto high = static_cast<uint8_t>(std::max(lineA, lineB));
    detail::BenchCardLock lock(segment(), card);
    detail::GroupState& g = impl_->group(card, group);
    const int count = std::min<int>(g.shortCount, detail::kMaxShorts);
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (g.shorts[i][0] == low && g.shorts[i][1] == high)
            found = i;
    }
    // Adding a short that exists or removing one that does not leaves the list alone, but
    // faultChanged still traces the call.
    if (on && found < 0) {
        if (count >= detail::kMaxShorts)
            throw Error("group " + std::to_string(group) + " of card " + std::to_string(card) +
                        " has " + std::to_string(detail::kMaxShorts) + " shorts already");
        g.shorts[count][0] = low;
        g.shorts[count][1] = high;
        g.shortCount = static_cast<uint8_t>(count + 1);
    } else if (!on && found >= 0) {
        // Closes the gap, because readers take the first shortCount pairs: removing pair 0 of 3
        // moves pairs 1 and 2 down and leaves a count of 2.
        for (int i = found; i + 1 < count; ++i) {
            g.shorts[i][0] = g.shorts[i + 1][0];
            g.shorts[i][1] = g.shorts[i + 1][1];
        }
        g.shortCount = static_cast<uint8_t>(count - 1);
    }
    // The lower line is in bits 0 to 7, the higher in bits 8 to 15, and bit 16 says on: A0 with B2
    // gives 0x10A00 when set, 0xA00 when removed.
    impl_->faultChanged(card, group, Op::BenchShort,
                        low | (uint32_t{high} << 8) | (on ? 0x10000u : 0u));
}

void Bench::setControlReadback(int card, int group, uint8_t value) {
    detail::BenchCardLock lock(segment(), card);
    detail::GroupState& g = impl_->group(card, group);
    // A flag of its own marks the override, so that every byte, 0 included, can be set as the
    // readback.
    g.readbackSet = 1;
    g.readback = value;
    // Offset 3 of the group is its control register, after the three ports.
    detail::traceAppend(segment(), Op::BenchControl, 8, card,
                        impl_->card(card).groupOffset + 4 * static_cast<uint32_t>(group) + 3, value,
                        0);
}

// Unlike poke, appends no trace record here, so looking at a register this way does not itself add
// one.
uint32_t Bench::peek(int card, uint32_t offset, int width) const {
    detail::BenchCardLock lock(segment(), card);
    impl_->checkAccess(card, offset, width);
    return detail::readRegister(segment(), card, offset, width, false);
}

void Bench::poke(int card, uint32_t offset, uint32_t value, int width) {
    detail::BenchCardLock lock(segment(), card);
    impl_->checkAccess(card, offset, width);
    // Width 32 is excluded first, since shifting a 32-bit value by 32 bits is undefined. At width
    // 8, 0x1FF >> 8 is 1 and the value is refused.
    if (width < 32 && value >> width != 0) {
        throw Error("value does not fit " + std::to_string(width) + " bits");
    }
    detail::writeRegister(segment(), card, offset, width, value);
    // Traced after the write, so a write that throws leaves no record of having happened.
    detail::traceAppend(segment(), Op::BenchPoke, width, card, offset, value, 1);
}

// Drops the count of lost records; a caller that must notice gaps needs readTrace.
std::vector<TraceRecord> Bench::trace(uint64_t since) const {
    return readTrace(since).records;
}

namespace {

bool passes(const TraceFilter& filter, const detail::TraceSlot& slot) {
    if (filter.card && slot.card != *filter.card)
        return false;
    // With neither flag set the kind of operation is not filtered, so waits and bench operations
    // pass too. With both set, register reads and writes pass and nothing else.
    if (!filter.reads && !filter.writes)
        return true;
    const Op op = static_cast<Op>(slot.op);
    return (filter.reads && isRegisterRead(op)) || (filter.writes && isRegisterWrite(op));
}

}  // namespace

TraceRead Bench::readTrace(uint64_t since, const TraceFilter& filter) const {
    BenchLock lock(segment());
    const uint64_t end = detail::numberTrace(segment());
    const detail::TraceClockConverter clock(segment());
    TraceRead read;
    // A `since` past the end is kept, so the caller's position does not go backwards: since 50
    // with an end of 40 gives 50.
    read.next = std::max(since, end);
    for (const detail::TraceSlot* slot : detail::traceSince(segment(), since, end, &read.lost)) {
        // A record filtered out is not counted as lost, and `next` still moves past it, so a later
        // read does not meet it again.
        if (!passes(filter, *slot))
            continue;
        // Copied out while the lock is held, since the slots belong to shared memory and may be
        // overwritten afterwards.
        read.records.push_back(TraceRecord{slot->seq, clock.toNs(slot->stamp), slot->pid,
                                           static_cast<Op>(slot->op), slot->width, slot->card,
                                           slot->offset, slot->value, slot->result});
    }
    return read;
}

uint64_t Bench::traceEnd() const {
    BenchLock lock(segment());
    return detail::numberTrace(segment());
}

LineHistoryRead Bench::readLineHistory(uint64_t since, std::optional<int> card,
                                       std::optional<int> group) const {
    BenchLock lock(segment());
    const uint64_t end = detail::numberLineHistory(segment());
    LineHistoryRead read;
    read.next = std::max(since, end);
    for (const detail::LineChangeSlot* slot :
         detail::lineHistorySince(segment(), since, end, &read.lost)) {
        // A slot that does not hold a change of its card is damage: counted as lost.
        if (slot->card >= detail::kMaxCards || slot->group >= detail::kMaxGroups) {
            // Tested before the filters, so damage is counted whichever card or group the caller
            // asked for.
            ++read.lost;
            continue;
        }
        // Each filter works alone: a group without a card selects that group number on all cards.
        if ((card && slot->card != *card) || (group && slot->group != *group))
            continue;
        read.changes.push_back(LineChange{slot->seq,
                                          slot->benchNs,
                                          slot->card,
                                          slot->group,
                                          {slot->levels[0], slot->levels[1], slot->levels[2]}});
    }
    return read;
}

LineLevels Bench::lineLevels(int card, int group) const {
    // The whole bench: the end of the history is a number on the whole bench, which the merge of
    // every card's ring gives.
    BenchLock lock(segment());
    const detail::CardState& c = impl_->card(card);
    impl_->group(card, group);  // refuses a group the card does not have
    LineLevels now;
    for (int port = 0; port < 3; ++port)
        now.levels[static_cast<size_t>(port)] = detail::readGroupPort(c, group, port);
    // The levels, the time and the end of the history are taken under one lock. A reader that goes
    // on from historyEnd with readLineHistory therefore gets the changes that follow these levels,
    // without a gap or a repeat between the two.
    now.timeNs = detail::benchNowNs(segment());
    now.historyEnd = detail::numberLineHistory(segment());
    // Indexed directly, because card() and group() have already refused bad numbers above.
    now.groupChanges = segment().lineRings[card].groupChanges[group];
    return now;
}

}  // namespace portvx::bench
