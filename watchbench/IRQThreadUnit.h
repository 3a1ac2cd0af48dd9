// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The worker that waits for a card's interrupts, generic or change-of-state, and hands each one,
// and the end of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/WorkerSet.h"

namespace watchbench {

// The change-of-state data of a card: one entry of three bytes for each 8255 group, group 0
// first, each in the order the driver delivers them.
using TCOSData = std::vector<std::array<uint8_t, 3>>;

class TMainForm;

// Kept in the window's common::WorkerSet, which stops and releases it.
class TIRQThread : public common::WorkerRecord {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);

    int32_t COSGroups = 0;  // 0: generic wait
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    uint32_t LastError = 0;

    void Start();

  private:
    void ReportIRQ();
    void ReportEnd(uint32_t lastError);

    TMainForm* Form_;
    // What the driver wrote, 3 bytes a group. Shared with the waiting thread, which may outlive
    // this object when the driver never lets its wait go.
    std::shared_ptr<std::vector<uint8_t>> Received_;
};

}  // namespace watchbench
