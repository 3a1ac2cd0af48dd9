// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Blocking driver calls made from Python: the call runs on a worker thread while the calling
// thread, without the GIL, waits for it and checks in turn for Ctrl-C and the timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace pyportvx {

// How a blocking call ended.
struct WaitOutcome {
    int32_t result = 0;        // what the driver call returned
    uint32_t lastError = 0;    // its thread's last-error code
    bool timedOut = false;     // the timeout passed and this side aborted the request
    bool interrupted = false;  // a Python signal handler raised; its exception is set
};

// Runs `call` (a WaitForIRQ-like call on `card`) to its end. When `timeoutSeconds` passes or a
// signal handler raises, the card's request is aborted, again and again until the call has
// returned, because an abort is not remembered for a wait that has not started yet. Must be
// called with the GIL held; it gives the GIL up while it waits.
WaitOutcome runBlocking(int32_t card, const std::function<int32_t()>& call,
                        std::optional<double> timeoutSeconds);

}  // namespace pyportvx
