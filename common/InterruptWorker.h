// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt worker every program shares: a thread that waits for a card's interrupts again
// and again, and reports each interrupt and the end of its wait loop to the program's window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace common {

// How a worker's reports reach the window.
enum class ReportMode {
    // Handlers run on the worker thread and post window messages; the worker never waits for
    // the GUI thread.
    Posted,
    // Handlers run on the GUI thread (platform::runOnGuiThread); the worker waits until each has
    // run. A worker that has been abandoned never runs them again.
    Synchronous,
};

struct InterruptHandlers {
    // One wait for the card's interrupt (WaitForIRQ, COSWaitForIRQ): true when an interrupt came,
    // false when the wait ended without one, the driver's last error saying why.
    std::function<bool()> wait;
    // Runs on the worker thread once, before the first wait (thread priority, a "started"
    // message). Optional.
    std::function<void()> starting;
    // One interrupt has come. Optional.
    std::function<void()> interrupt;
    // The wait loop has ended: `error` is the last error of the wait that failed, or
    // PORTVX_ERROR_ABORTED when a stop request ended it. Optional.
    std::function<void(uint32_t error)> ended;
};

// Created idle; start() starts the thread. Owned and driven by the GUI thread.
//
// The stop flag is checked before every wait, after the worker has marked itself waiting, so a
// stop either is seen before the wait or finds the worker waiting and aborts its wait: no wait
// starts unnoticed. An abort that meets no pending request is not kept by the driver, so the
// owner repeats it until the worker has ended.
//
// The thread uses only state shared with it and the handlers, never this object, so a worker
// left blocked after a bounded stop (abandon) can outlive its owner provided the handlers use
// nothing that dies with the owner.
class InterruptWorker {
  public:
    // The default bound of stop(): past it the driver has not let the wait go.
    static constexpr std::chrono::milliseconds kStopLimit{3000};

    InterruptWorker(int32_t card, ReportMode mode, InterruptHandlers handlers);
    // Stops the worker (bounded by kStopLimit) and joins it; a worker that has not ended by
    // then is abandoned.
    ~InterruptWorker();
    InterruptWorker(const InterruptWorker&) = delete;
    InterruptWorker& operator=(const InterruptWorker&) = delete;

    void start();

    // Asks the worker to wait no more and aborts its wait if it is waiting; with a GUI event
    // loop the abort is repeated every few milliseconds until the worker has ended. Never
    // blocks. Call from the GUI thread.
    void requestStop();

    // Set while the worker is in (or about to enter) a wait.
    bool waiting() const;
    // The thread function has returned: joining does not block.
    bool finished() const;
    // The end handler has run (in Synchronous mode: on the GUI thread); nothing remains for the
    // worker but to return, so the owner may release it.
    bool endReported() const;
    // The owner has given the worker up (see abandon()).
    bool abandoned() const;

    // Stop flag, then the card's wait aborted again and again until the worker has ended,
    // serving its pending synchronous reports meanwhile; then joined. False when the worker had
    // not ended within `limit` (it is then neither joined nor abandoned).
    bool stop(std::chrono::milliseconds limit = kStopLimit);
    // The same for several workers at once, within one bound. True when all have ended.
    static bool stopAll(std::span<InterruptWorker* const> workers,
                        std::chrono::milliseconds limit = kStopLimit);

    // Leaves a worker still blocked in the driver to the process's end: it is detached and
    // never reports again. Whatever its wait writes into must stay alive.
    void abandon();

    struct State;

  private:
    // Joins the worker while serving its synchronous reports. Call only once it is ending.
    void join();

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Keeps an object that an abandoned worker still uses (the buffer its wait writes into) for the
// rest of the process: it is never destroyed, and stays reachable.
void keepUntilProcessEnd(const void* object);

template <typename T>
void leaveToProcessEnd(std::unique_ptr<T> object) {
    keepUntilProcessEnd(object.release());
}

}  // namespace common
