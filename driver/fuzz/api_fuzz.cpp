// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: random calls of the C API with random arguments against a private bench,
// mixed with what the bench does to it (pins, interrupts, resets, driver loss, time scale) and
// with bytes scribbled into the segment behind its header, as a damaged or hostile segment would
// hold them. A second thread ends every wait (abort, interrupt, reset, driver loss), so no input
// blocks. Nothing may crash and no sanitizer may report.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/bench.h"
#include "segment/segment.h"

namespace {

using portvx::bench::Bench;
using portvx::bench::Preset;

Bench* bench = nullptr;

void removeBench() {
    if (bench)
        Bench::remove(bench->name());
}

int32_t pickCard(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<int32_t>(-2, 17);
}

uint32_t pickOffset(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<uint32_t>(0, 0x40);
        case 1:  // counter line blocks and card registers
            return 0x100u * in.ConsumeIntegralInRange<uint32_t>(0, 25) +
                   in.ConsumeIntegralInRange<uint32_t>(0, 0x48);
        case 2:
            return in.ConsumeIntegralInRange<uint32_t>(0x1FF0, 0x2010);
        default:
            return in.ConsumeIntegral<uint32_t>();
    }
}

double pickDouble(FuzzedDataProvider& in) {
    constexpr double kSpecial[] = {0.0,
                                   -1.0,
                                   1.0,
                                   2.08333,
                                   4.94e-324,
                                   1e-300,
                                   1e300,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   65535.0,
                                   1e9};
    if (in.ConsumeBool())
        return kSpecial[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)];
    return in.ConsumeFloatingPoint<double>();
}

// How the second thread ends a wait.
enum class Ender { Abort, Raise, Pins, Reset, DriverAbsent };

// Makes a blocking wait on the main thread; the second thread ends it, falling back to a reset
// when its own way does not (a card with nothing that could end it that way).
void waitWithEnder(FuzzedDataProvider& in, bool changeOfState) {
    const int32_t card = pickCard(in);
    const auto ender = static_cast<Ender>(in.ConsumeIntegralInRange(0, 4));
    const uint32_t groups = in.ConsumeIntegralInRange<uint32_t>(0, 9);
    const bool nullBuffer = in.ConsumeBool() && in.ConsumeBool();
    std::atomic<bool> done{false};
    std::thread second([&] {
        Bench helper = Bench::open(bench->name(), false);
        uint8_t level = 0;
        for (int round = 0; !done.load(); ++round) {
            try {
                switch (round > 200 ? Ender::Reset : ender) {
                    case Ender::Abort:
                        AbortRequest(card);
                        break;
                    case Ender::Raise:
                        helper.raiseInterrupt(card);
                        break;
                    case Ender::Pins:
                        helper.drivePins(card, 0, 0, level++);
                        break;
                    case Ender::Reset:
                        helper.reset(Preset::Lab);
                        break;
                    case Ender::DriverAbsent:
                        helper.setDriverPresent(false);
                        break;
                }
            } catch (const portvx::bench::Error&) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    if (changeOfState) {
        std::vector<uint8_t> buffer(3 * groups + 1);
        COSWaitForIRQ(card, groups, nullBuffer ? nullptr : buffer.data());
    } else {
        WaitForIRQ(card);
    }
    done.store(true);
    second.join();
}

// Writes one 32-bit field of a card record, mostly of its model state (counter generators and
// signals, watchdog), with a value that tends to break arithmetic: 0, 1, a 16-bit limit, a sign
// bit that wraps when two are added.
void scribbleField(FuzzedDataProvider& in) {
    constexpr uint32_t kSpecial[] = {0, 1, 2, 0xFFFF, 0x10000, 0x80000000, 0xFFFFFFFF};
    portvx::detail::CardState& card =
        static_cast<portvx::detail::Segment*>(bench->rawSegment().data)
            ->cards[in.ConsumeIntegralInRange(0, portvx::detail::kMaxCards - 1)];
    const bool model = in.ConsumeBool();
    auto* start = model ? reinterpret_cast<unsigned char*>(&card.model)
                        : reinterpret_cast<unsigned char*>(&card);
    const size_t words = (model ? sizeof card.model : sizeof card) / sizeof(uint32_t);
    const size_t word = in.ConsumeIntegralInRange<size_t>(0, words - 1);
    const uint32_t value =
        in.ConsumeBool() ? kSpecial[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)]
                         : in.ConsumeIntegral<uint32_t>();
    std::memcpy(start + word * sizeof(uint32_t), &value, sizeof value);
}

// Whether [at, at + bytes) of the segment overlaps a card's lock. glibc trusts a mutex's bytes
// as the driver does the bench mutex's: a lock word set to a thread that does not exist holds
// the lock for good, which the driver can only report (after the bound it waits for a holder),
// so scribbles leave the locks alone as they leave the bench mutex in the header.
bool overlapsACardLock(const portvx::detail::Segment& segment, size_t at, size_t bytes) {
    const auto* base = reinterpret_cast<const unsigned char*>(&segment);
    for (const portvx::detail::CardLock& lock : segment.cardLocks) {
        const auto* mutex = reinterpret_cast<const unsigned char*>(&lock.mutex);
        const auto first = static_cast<size_t>(mutex - base);
        if (at < first + sizeof lock.mutex && first < at + bytes)
            return true;
    }
    return false;
}

// Writes input bytes somewhere behind the segment's header and lock (never into a card's lock),
// or one field of a card.
void scribble(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        scribbleField(in);
        return;
    }
    auto& segment = *static_cast<portvx::detail::Segment*>(bench->rawSegment().data);
    auto* start = reinterpret_cast<unsigned char*>(&segment.driverPresent);
    const auto* end = reinterpret_cast<unsigned char*>(&segment) + sizeof segment;
    const auto span = static_cast<size_t>(end - start);
    // Mostly the counts and the card records, where damage matters.
    const size_t limit = in.ConsumeBool() ? std::min<size_t>(span, 4096) : span;
    const size_t at = in.ConsumeIntegralInRange<size_t>(0, limit - 1);
    const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 8));
    const size_t length = std::min(bytes.size(), span - at);
    const auto offset = static_cast<size_t>(start - reinterpret_cast<unsigned char*>(&segment));
    if (overlapsACardLock(segment, offset + at, length))
        return;
    std::memcpy(start + at, bytes.data(), length);
}

void callDriver(FuzzedDataProvider& in, int op) {
    const int32_t card = pickCard(in);
    switch (op) {
        case 0:
            GetNumCards();
            break;
        case 1: {
            char name[300];
            uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, sizeof name);
            uint32_t id = 0, base = 0;
            const bool withName = in.ConsumeBool();
            QueryCardInfo(card, in.ConsumeBool() ? &id : nullptr,
                          in.ConsumeBool() ? &base : nullptr, in.ConsumeBool() ? &size : nullptr,
                          withName ? name : nullptr);
            break;
        }
        case 2:
            InPortB(in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                     : 0xC000u + in.ConsumeIntegralInRange<uint32_t>(0, 0x2200));
            break;
        case 3:
            RelInPortB(card, pickOffset(in));
            break;
        case 4:
            RelInPort(card, pickOffset(in));
            break;
        case 5:
            RelInPortL(card, pickOffset(in));
            break;
        case 6:
            RelOutPortB(card, pickOffset(in), in.ConsumeIntegral<uint32_t>());
            break;
        case 7:
            RelOutPort(card, pickOffset(in), in.ConsumeIntegral<uint32_t>());
            break;
        case 8:
            RelOutPortL(card, pickOffset(in), in.ConsumeIntegral<uint32_t>());
            break;
        case 9:
            AbortRequest(card);
            break;
        case 10:
            WDGInit(card);
            WDGStart(card);
            break;
        case 11:
            WDGPet(card);
            WDGStop(card);
            break;
        case 12:
            WDGSetTimeout(card, pickDouble(in), pickDouble(in));
            break;
        case 13:
            WDGSetResetDuration(card, pickDouble(in), pickDouble(in));
            break;
        case 14:
            WDGReadTemp(card);
            WDGReadStatus(card);
            break;
        case 15:
            WDGHandleIRQ(card, in.ConsumeIntegralInRange<uint32_t>(0, 9));
            break;
        default:
            EmergencyReboot();
            break;
    }
}

void driveBench(FuzzedDataProvider& in, int op) {
    const int card = pickCard(in);
    const int group = in.ConsumeIntegralInRange(-1, 8);
    switch (op) {
        case 0:
            bench->drivePins(card, group, in.ConsumeIntegralInRange(-1, 3),
                             in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
            break;
        case 1:
            bench->setWrapPlug(card, group, in.ConsumeBool());
            break;
        case 2:
            bench->raiseInterrupt(card);
            break;
        case 3:
            bench->poke(card, pickOffset(in), in.ConsumeIntegral<uint8_t>(), 8);
            break;
        case 4:
            bench->setTimeScale(pickDouble(in));
            break;
        case 5:
            bench->setSignal(card, in.ConsumeIntegralInRange(-1, 24),
                             in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>());
            break;
        case 6:
            bench->setWatchdogReadings(card, pickDouble(in), in.ConsumeIntegral<uint32_t>());
            break;
        case 7:
            bench->addCard(in.ConsumeIntegral<uint16_t>());
            break;
        case 8:
            bench->setDriverPresent(in.ConsumeBool());
            break;
        case 9:
            bench->cards();
            bench->trace(in.ConsumeIntegral<uint64_t>() % 20000);
            break;
        case 10:
            bench->counterStatus(card);
            bench->watchdogStatus(card);
            break;
        case 11:
            bench->peek(card, pickOffset(in), 32);
            break;
        case 12:
            bench->setQueryError(card, in.ConsumeIntegral<uint32_t>());
            break;
        case 13:
            bench->pendingRequest(card);
            break;
        default:
            bench->reset(static_cast<Preset>(in.ConsumeIntegralInRange(0, 2)));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string name = "fuzz-" + std::to_string(getpid());
    Bench::remove(name);
    bench = new Bench(Bench::open(name, true, Preset::Lab));
    bench->attachDriver();
    std::atexit(removeBench);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    bench->reset(Preset::Lab);
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int kind = in.ConsumeIntegralInRange(0, 9);
        try {
            if (kind < 5) {
                callDriver(in, in.ConsumeIntegralInRange(0, 16));
            } else if (kind < 8) {
                driveBench(in, in.ConsumeIntegralInRange(0, 14));
            } else if (kind == 8) {
                waitWithEnder(in, in.ConsumeBool());
            } else {
                scribble(in);
            }
        } catch (const portvx::bench::Error&) {
            // A refusal of the bench API is an answer, not a fault.
        }
    }
    // What a live view and `status` then read: every card with its counters and watchdog.
    try {
        bench->snapshot();
    } catch (const portvx::bench::Error&) {
    }
    return 0;
}
