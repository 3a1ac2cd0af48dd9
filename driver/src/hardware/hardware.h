// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The client side of the hardware backend: attaching to portvxd, register access on real cards,
// and noticing that the daemon went away. Unless a function says otherwise, the caller holds the
// hardware segment's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "segment/segment.h"

namespace portvx::detail {

// Which backend the environment asks for (PORTVX_BACKEND, and PORTVX_BENCH naming a bench).
enum class BackendMode { Auto, Bench, Hardware, Invalid };
BackendMode requestedBackend();
// What is wrong with PORTVX_BACKEND when it names no backend.
std::string invalidBackendText();

// Whether a card service is installed on this machine: its socket exists (PORTVX_DAEMON_SOCKET or
// the default path), or a portvxd unit lies in one of systemd's unit directories
// (SYSTEMD_UNIT_PATH, colon-separated, replaces the usual ones as it does for systemd). `where`
// gets what was found, or what was looked at.
bool cardServiceInstalled(std::string* where);

struct HardwareAttach {
    Segment* segment = nullptr;  // null on failure
    uint32_t cardCount = 0;
    uint32_t error = 0;  // a PORTVX_ERROR_ code on failure
    std::string why;     // plain words on failure
};
// Connects to portvxd and maps what it serves; the attachment becomes this process's current
// one. No lock needed.
HardwareAttach attachHardware();
// Drops an attachment that is not used (auto mode found no cards): closes its fds.
void releaseHardware(Segment* segment);

// A call could not take the segment's lock in time: when the daemon has closed this process's
// connection (it replaced the segment), the attachment is let go of, so the next call attaches
// anew. No lock needed.
void hardwareLockTimedOut(Segment& segment);
// This process still works on the segment: it was not let go of. No lock needed.
bool hardwareAttached(const Segment& segment);

// False once the daemon that published the segment has gone. The first process to notice ends
// every pending request (PORTVX_ERROR_NO_DRIVER), clears driverPresent and marks the segment
// retired. Looks at the daemon at most every few milliseconds unless `now` is set.
bool hardwareServed(Segment& segment, bool now = false);

// A report of the hardware side for status, made without keeping anything attached.
struct HardwareCardReport {
    uint32_t deviceId = 0;
    uint32_t base = 0;
    std::string name;
    std::string note;
    uint32_t accessError = 0;
    bool interruptsOff = false;
};
struct HardwareReport {
    bool served = false;
    uint32_t error = 0;
    std::string why;
    std::vector<HardwareCardReport> cards;
};
HardwareReport probeHardware();

}  // namespace portvx::detail
