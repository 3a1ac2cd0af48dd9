// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The worker that waits for a card's change-of-state interrupts and hands each one, and the end
// of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/WorkerSet.h"

namespace regprobe {

// The change-of-state bytes of a card, in the order the driver delivers them.
using TCOSData = std::vector<uint8_t>;

class TMainForm;

// Kept in the window's common::WorkerSet, which stops and releases it.
class TIRQThread : public common::WorkerRecord {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);

    uint32_t COSBytes = 0;
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    // Written on the GUI thread when the wait loop has ended, just before ReportEnd.
    uint32_t LastError = 0;

    void Start();

    // Rounded up to whole 3-byte groups, as the driver delivers change-of-state data.
    static uint32_t GroupsFor(uint32_t cosBytes) { return (cosBytes + 2) / 3; }

  private:
    void ReportIRQ();
    void ReportEnd();

    TMainForm* Form_;
    // What the driver wrote. Shared with the waiting thread, which may outlive this object when
    // the driver never lets its wait go.
    std::shared_ptr<TCOSData> Received_;
};

}  // namespace regprobe
