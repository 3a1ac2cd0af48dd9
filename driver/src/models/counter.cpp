// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Counter cards: per-line pulse generators, pulse measurement and line event interrupts.
//
// Nothing runs in the background: a line's signal is a start time and a shape, and every access
// first turns the edges that have passed since the last one into interrupts (counterAdvance).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "models/models.h"
#include "portvx/bench_types.h"
#include "portvx/registers.h"
#include "requests/requests.h"
#include "segment/process.h"
#include "segment/segment.h"

namespace portvx::detail {

namespace {

constexpr uint64_t kTickNs = 32;  // 31.25 MHz
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMaxSideTicks = 0xFFFF;

CounterState& stateOf(Segment& segment, int card) {
    return segment.cards[card].model.counter;
}

uint32_t blockOf(int line) {
    return PORTVX_COUNTER_LINE_BLOCK(line);
}

uint16_t reg16(const CardState& card, uint32_t offset) {
    return static_cast<uint16_t>(card.regs[offset] | (card.regs[offset + 1] << 8));
}

uint32_t reg32(const CardState& card, uint32_t offset) {
    return static_cast<uint32_t>(card.regs[offset]) | (card.regs[offset + 1] << 8) |
           (card.regs[offset + 2] << 16) | (static_cast<uint32_t>(card.regs[offset + 3]) << 24);
}

// The signal on a line: from `startNs` a period begins every periodNs; each period starts with
// one edge and has the other after activeNs. `pulses` periods, or forever when 0.
struct Wave {
    bool present = false;
    uint64_t startNs = 0;
    uint64_t periodNs = 0;
    uint64_t activeNs = 0;
    bool startsRising = true;
    uint64_t pulses = 0;
    uint32_t periodTicks = 0, highTicks = 0, lowTicks = 0;
};

// A generator's sides come from 16-bit registers and are never 0 (startGenerator); any other
// value is damage to the segment, and sides summing to 0 would give no period to divide by.
bool generatorSound(const PulseGenerator& g) {
    return g.activeTicks != 0 && g.inactiveTicks != 0 && g.activeTicks <= kMaxSideTicks &&
           g.inactiveTicks <= kMaxSideTicks;
}

// A wave needs a period: a damaged generator or signal is no wave.
Wave waveOfGenerator(const PulseGenerator& g) {
    Wave wave;
    if (!g.running || !generatorSound(g))
        return wave;
    wave.present = true;
    wave.startNs = g.startNs;
    wave.periodTicks = g.activeTicks + g.inactiveTicks;
    wave.periodNs = kTickNs * wave.periodTicks;
    wave.activeNs = kTickNs * g.activeTicks;
    wave.startsRising = g.highGoing != 0;
    wave.pulses = g.count;
    wave.highTicks = g.highGoing ? g.activeTicks : g.inactiveTicks;
    wave.lowTicks = g.highGoing ? g.inactiveTicks : g.activeTicks;
    return wave;
}

Wave waveOfSignal(const BenchSignal& s) {
    Wave wave;
    // The active part of a period is within it (setCounterSignal refuses anything else).
    if (!s.on || s.periodTicks == 0 || s.activeTicks > s.periodTicks)
        return wave;
    wave.present = true;
    wave.startNs = s.startNs;
    wave.periodTicks = s.periodTicks;
    wave.periodNs = kTickNs * s.periodTicks;
    wave.activeNs = kTickNs * s.activeTicks;
    wave.highTicks = s.activeTicks;
    wave.lowTicks = s.periodTicks - s.activeTicks;
    return wave;
}

// What reaches a line: its own generator, else a signal the bench feeds in, else (wrap plug on
// group 0) the generator of the matching line of the other port, Port A line L with line L + 8.
Wave waveOfLine(const CardState& card, int line) {
    const CounterState& state = card.model.counter;
    if (state.generators[line].running)
        return waveOfGenerator(state.generators[line]);
    if (state.signals[line].on)
        return waveOfSignal(state.signals[line]);
    if (card.groupCount > 0 && card.groups[0].wrapPlug && line < 16) {
        return waveOfGenerator(state.generators[line < 8 ? line + 8 : line - 8]);
    }
    return Wave{};
}

// Edges at offset `offsetNs` into each period that come before `t`; none without a wave.
uint64_t edgesBefore(const Wave& wave, uint64_t offsetNs, uint64_t t) {
    const uint64_t first = wave.startNs + offsetNs;
    if (wave.periodNs == 0 || t <= first)
        return 0;
    const uint64_t edges = (t - first - 1) / wave.periodNs + 1;
    return wave.pulses ? std::min(edges, wave.pulses) : edges;
}

// The first edge at `offsetNs` into a period at or after `t`; kForever when none comes.
uint64_t edgeFrom(const Wave& wave, uint64_t offsetNs, uint64_t t) {
    if (wave.periodNs == 0)
        return kForever;
    const uint64_t first = wave.startNs + offsetNs;
    const uint64_t k = t <= first ? 0 : (t - first + wave.periodNs - 1) / wave.periodNs;
    if (wave.pulses && k >= wave.pulses)
        return kForever;
    return first + k * wave.periodNs;
}

// Which edges of a line raise interrupts now: bit 0 rising, bit 1 falling; 0 for none.
uint32_t interruptingEdges(const CardState& card, int line) {
    if (card.regs[PORTVX_COUNTER_INTERRUPT_ENABLE] == 0 ||
        card.regs[PORTVX_COUNTER_EVENT_INTERRUPTS] == 0)
        return 0;
    const uint32_t block = blockOf(line);
    if (!(card.regs[block + PORTVX_LINE_EVENT_SETUP] & PORTVX_LINE_EVENTS_ON))
        return 0;
    if (!(card.regs[block + PORTVX_LINE_PULSE_COUNT] & PORTVX_LINE_INTERRUPT))
        return 0;
    const uint32_t bit = 1u << line;
    return ((reg32(card, PORTVX_COUNTER_RISING_EVENTS) & bit) ? 1u : 0u) |
           ((reg32(card, PORTVX_COUNTER_FALLING_EVENTS) & bit) ? 2u : 0u);
}

// The lines interruptingEdges may find edges of: none while the card's interrupts are off, so
// that every call on an idle card looks no further.
uint32_t linesThatMayInterrupt(const CardState& card) {
    if (card.regs[PORTVX_COUNTER_INTERRUPT_ENABLE] == 0 ||
        card.regs[PORTVX_COUNTER_EVENT_INTERRUPTS] == 0)
        return 0;
    constexpr uint32_t kAllLines = (1u << kCounterLines) - 1;
    return (reg32(card, PORTVX_COUNTER_RISING_EVENTS) |
            reg32(card, PORTVX_COUNTER_FALLING_EVENTS)) &
           kAllLines;
}

// Offsets into the period of the rising and the falling edge.
uint64_t risingOffset(const Wave& wave) {
    return wave.startsRising ? 0 : wave.activeNs;
}
uint64_t fallingOffset(const Wave& wave) {
    return wave.startsRising ? wave.activeNs : 0;
}

uint64_t interruptsBetween(const CardState& card, int line, uint64_t from, uint64_t to) {
    const uint32_t edges = interruptingEdges(card, line);
    if (!edges)
        return 0;
    const Wave wave = waveOfLine(card, line);
    if (!wave.present)
        return 0;
    uint64_t count = 0;
    if (edges & 1) {
        count +=
            edgesBefore(wave, risingOffset(wave), to) - edgesBefore(wave, risingOffset(wave), from);
    }
    if (edges & 2) {
        count += edgesBefore(wave, fallingOffset(wave), to) -
                 edgesBefore(wave, fallingOffset(wave), from);
    }
    return count;
}

// ---- measurement -------------------------------------------------------------------------------

struct Measurement {
    uint32_t period = 0, high = 0, low = 0;
};

// A line shows the shape of what reaches it once a whole period of it has passed; a counted
// train keeps showing after its last pulse.
Measurement measure(const CardState& card, int line, uint64_t nowNs) {
    const Wave wave = waveOfLine(card, line);
    if (!wave.present || nowNs < wave.startNs + wave.periodNs)
        return {};
    auto side = [](uint32_t ticks) { return std::min<uint32_t>(ticks, 0xFFFF); };
    return {wave.periodTicks, side(wave.highTicks), side(wave.lowTicks)};
}

bool isMeasurementByte(uint32_t inBlock) {
    return (inBlock >= 0x20 && inBlock < 0x28) || (inBlock >= 0x30 && inBlock < 0x38) ||
           (inBlock >= PORTVX_LINE_PERIOD && inBlock < PORTVX_LINE_PERIOD + 4);
}

uint8_t measurementByte(const Measurement& m, uint32_t inBlock) {
    const uint32_t word = inBlock & ~3u;
    uint32_t value = 0;
    switch (word) {
        case PORTVX_LINE_LOW_SIDE:
            value = m.low;
            break;
        case PORTVX_LINE_HIGH_SIDE:
            value = m.high;
            break;
        case PORTVX_LINE_PWM_OTHER:
            value = m.low;
            break;
        case PORTVX_LINE_PWM_DUTY:
            value = m.high;
            break;
        case PORTVX_LINE_PERIOD:
            value = m.period;
            break;
        default:
            break;
    }
    return static_cast<uint8_t>(value >> (8 * (inBlock & 3)));
}

// The line a line-block offset belongs to, or -1.
int lineAt(uint32_t offset) {
    if (offset < PORTVX_COUNTER_BLOCK_SIZE)
        return -1;
    const uint32_t line = offset / PORTVX_COUNTER_BLOCK_SIZE - 1;
    return line < static_cast<uint32_t>(kCounterLines) ? static_cast<int>(line) : -1;
}

// ---- generator ---------------------------------------------------------------------------------

// Starts (or restarts) a line's generator with what its registers hold now. A set-up without
// pulses or with a side of 0 ticks sends nothing.
void startGenerator(CardState& card, int line, uint64_t nowNs) {
    const uint32_t block = blockOf(line);
    PulseGenerator& g = card.model.counter.generators[line];
    const uint8_t control = card.regs[block + PORTVX_LINE_CONTROL];
    const bool continuous = control & PORTVX_LINE_CONTINUOUS;
    const uint32_t count = card.regs[block + PORTVX_LINE_PULSE_COUNT];
    const uint32_t active = reg16(card, block + PORTVX_LINE_ACTIVE_SIDE);
    const uint32_t inactive = reg16(card, block + PORTVX_LINE_INACTIVE_SIDE);
    std::memset(&g, 0, sizeof g);
    if (active == 0 || inactive == 0 || (!continuous && count == 0))
        return;
    g.startNs = nowNs;
    g.running = 1;
    g.count = continuous ? 0 : count;
    g.highGoing = (control & PORTVX_LINE_HIGH_GOING) ? 1 : 0;
    g.activeTicks = active;
    g.inactiveTicks = inactive;
}

}  // namespace

// ---- hooks -------------------------------------------------------------------------------------

bool counterRead(Segment& segment, int card, uint32_t offset, int width, bool, uint32_t* value) {
    if (lineAt(offset) < 0)
        return false;
    const CardState& c = segment.cards[card];
    const uint64_t now = benchNowNs(segment);
    uint32_t result = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(width / 8); ++i) {
        const uint32_t at = offset + i;
        const int line = lineAt(at);
        const uint32_t inBlock = at % PORTVX_COUNTER_BLOCK_SIZE;
        const uint8_t byte = line >= 0 && isMeasurementByte(inBlock)
                                 ? measurementByte(measure(c, line, now), inBlock)
                                 : c.regs[at];
        result |= static_cast<uint32_t>(byte) << (8 * i);
    }
    *value = result;
    return true;
}

bool counterWrite(Segment& segment, int card, uint32_t offset, int width, uint32_t value) {
    CardState& c = segment.cards[card];
    if (offset < c.groupOffset + 4 * c.groupCount)
        return false;  // the 8255 group
    // Edges so far count under the enables as they were (a bench poke comes without advance).
    counterAdvance(segment, card, monotonicNs());
    const uint64_t now = benchNowNs(segment);
    uint32_t stops = 0, starts = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(width / 8); ++i) {
        const uint32_t at = offset + i;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        c.regs[at] = byte;
        if (at >= PORTVX_COUNTER_START_MASK && at < PORTVX_COUNTER_START_MASK + 4) {
            starts |= static_cast<uint32_t>(byte) << (8 * (at - PORTVX_COUNTER_START_MASK));
        }
        const int line = lineAt(at);
        if (line < 0)
            continue;
        const uint32_t inBlock = at % PORTVX_COUNTER_BLOCK_SIZE;
        // A new control byte begins a new set-up; the inactive side, the last register of a
        // set-up, starts the line by itself.
        if (inBlock == PORTVX_LINE_CONTROL)
            stops |= 1u << line;
        if (inBlock == PORTVX_LINE_INACTIVE_SIDE || inBlock == PORTVX_LINE_INACTIVE_SIDE + 1)
            starts |= 1u << line;
    }
    for (int line = 0; line < kCounterLines; ++line) {
        if (stops & (1u << line))
            c.model.counter.generators[line].running = 0;
        if (starts & (1u << line))
            startGenerator(c, line, now);
    }
    // Enables and signals may have changed: sleepers compute their deadlines anew.
    wakeCard(segment, card);
    return true;
}

void counterAdvance(Segment& segment, int card, uint64_t nowNs) {
    CounterState& state = stateOf(segment, card);
    const uint64_t now = benchTimeFixedNs(segment, nowNs);
    const uint64_t from = state.advancedNs;
    if (now <= from)
        return;
    state.advancedNs = now;
    if (from == 0)
        return;
    uint64_t interrupts = 0;
    for (uint32_t lines = linesThatMayInterrupt(segment.cards[card]); lines != 0;
         lines &= lines - 1) {
        const int line = __builtin_ctz(lines);
        interrupts += interruptsBetween(segment.cards[card], line, from, now);
    }
    if (interrupts == 0)
        return;
    state.events += interrupts;
    raiseCardInterrupts(segment, card, interrupts, IrqSource::CounterEvent);
}

uint64_t counterDeadlineNs(Segment& segment, int card) {
    const CardState& c = segment.cards[card];
    const uint64_t from = c.model.counter.advancedNs;
    uint64_t next = kForever;
    for (int line = 0; line < kCounterLines; ++line) {
        const uint32_t edges = interruptingEdges(c, line);
        if (!edges)
            continue;
        const Wave wave = waveOfLine(c, line);
        if (!wave.present)
            continue;
        if (edges & 1)
            next = std::min(next, edgeFrom(wave, risingOffset(wave), from));
        if (edges & 2)
            next = std::min(next, edgeFrom(wave, fallingOffset(wave), from));
    }
    // Just past the edge, so that the edge is behind the clock when the sleeper looks.
    return next == kForever ? 0 : next + 1;
}

// ---- bench side --------------------------------------------------------------------------------

void setCounterSignal(Segment& segment, int card, int line, uint32_t periodTicks,
                      uint32_t activeTicks) {
    advanceCard(segment, card);
    BenchSignal& signal = stateOf(segment, card).signals[line];
    signal.startNs = benchNowNs(segment);
    signal.on = periodTicks != 0 ? 1 : 0;
    signal.periodTicks = periodTicks;
    signal.activeTicks = activeTicks;
    wakeCard(segment, card);
}

bench::LineStatus counterLineStatus(const Segment& segment, int card, int line) {
    const CardState& c = segment.cards[card];
    const CounterState& state = c.model.counter;
    const PulseGenerator& g = state.generators[line];
    const uint64_t now = benchNowNs(segment);
    bench::LineStatus status;
    status.line = line;
    status.generatorRunning = g.running != 0;
    if (g.running) {
        status.generatorPulses = g.count;
        status.generatorHighGoing = g.highGoing != 0;
        status.generatorActive = g.activeTicks;
        status.generatorInactive = g.inactiveTicks;
        const Wave wave = waveOfGenerator(g);
        if (wave.present)
            status.pulsesSent = edgesBefore(wave, 0, now + 1);
    }
    status.signalOn = state.signals[line].on != 0;
    status.signalPeriod = state.signals[line].periodTicks;
    status.signalActive = state.signals[line].activeTicks;
    const Measurement m = measure(c, line, now);
    status.measuredPeriod = m.period;
    status.measuredHigh = m.high;
    status.measuredLow = m.low;
    status.interruptingEdges = interruptingEdges(c, line);
    return status;
}

uint64_t counterEvents(const Segment& segment, int card) {
    return segment.cards[card].model.counter.events;
}

}  // namespace portvx::detail
