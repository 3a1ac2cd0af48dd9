// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Waits that no abort can end, for the tests of what a window does when a worker's wait never
// returns. A test executable that links testsupport/heldwaits.cpp has its own WaitForIRQ and
// COSWaitForIRQ: they pass through to the driver until hold() is called; from then on every wait
// blocks, without any request in the driver, until release().
#pragma once

#include <chrono>

namespace testsupport::heldwaits {

// From now on every wait blocks until release().
void hold();
// Lets every blocked wait return as if an interrupt had come (a change-of-state wait fills its
// buffer).
void release();
// True once `count` waits are blocked (false after the timeout).
bool waitUntilBlocked(int count, std::chrono::milliseconds timeout);
// True once every thread that blocked in a wait has ended (false after the timeout).
bool waitUntilBlockedThreadsEnded(std::chrono::milliseconds timeout);

}  // namespace testsupport::heldwaits
