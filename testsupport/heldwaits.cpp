// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Waits no abort ends: WaitForIRQ and COSWaitForIRQ that pass through until held, then block.
#include "testsupport/heldwaits.h"

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "portvx.h"

namespace {

struct HeldWaits {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int blocked = 0;
    int threadsAlive = 0;  // threads that blocked here and have not ended yet
};

HeldWaits& held() {
    // Never destroyed: a thread that blocked here may end during the process's exit.
    static auto* instance = new HeldWaits;
    return *instance;
}

// Counts the end of a thread that blocked here: its thread-local objects go when it has
// returned from everything, its worker loop included.
struct ThreadEndNotice {
    bool armed = false;
    ~ThreadEndNotice() {
        if (!armed)
            return;
        HeldWaits& state = held();
        std::lock_guard lock(state.mutex);
        --state.threadsAlive;
        state.changed.notify_all();
    }
};
thread_local ThreadEndNotice threadEndNotice;

// Blocks while holding; false when it did not hold (the driver's wait runs instead).
bool blockWhileHeld() {
    HeldWaits& state = held();
    std::unique_lock lock(state.mutex);
    if (!state.holding)
        return false;
    if (!threadEndNotice.armed) {
        threadEndNotice.armed = true;
        ++state.threadsAlive;
    }
    ++state.blocked;
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return !state.holding; });
    --state.blocked;
    return true;
}

template <typename Function>
Function driverFunction(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// A held wait ends as if an interrupt had come: the worker then reports it, and a change-of-state
// wait writes into its buffer, which therefore must still exist.
extern "C" int32_t WaitForIRQ(int32_t card) {
    if (blockWhileHeld())
        return 1;
    static const auto driverWait = driverFunction<int32_t (*)(int32_t)>("WaitForIRQ");
    return driverWait(card);
}

extern "C" int32_t COSWaitForIRQ(int32_t card, uint32_t groupCount, uint8_t* buffer) {
    if (blockWhileHeld()) {
        std::memset(buffer, 0xA5, 3 * static_cast<size_t>(groupCount));
        return 1;
    }
    static const auto driverWait =
        driverFunction<int32_t (*)(int32_t, uint32_t, uint8_t*)>("COSWaitForIRQ");
    return driverWait(card, groupCount, buffer);
}

namespace testsupport::heldwaits {

void hold() {
    std::lock_guard lock(held().mutex);
    held().holding = true;
}

void release() {
    HeldWaits& state = held();
    std::lock_guard lock(state.mutex);
    state.holding = false;
    state.changed.notify_all();
}

bool waitUntilBlocked(int count, std::chrono::milliseconds timeout) {
    HeldWaits& state = held();
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, timeout, [&] { return state.blocked >= count; });
}

bool waitUntilBlockedThreadsEnded(std::chrono::milliseconds timeout) {
    HeldWaits& state = held();
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, timeout, [&] { return state.threadsAlive == 0; });
}

}  // namespace testsupport::heldwaits
