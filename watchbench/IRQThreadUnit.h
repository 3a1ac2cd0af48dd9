// The worker that waits for a card's interrupts, generic or change-of-state, and hands each one,
// and the end of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/InterruptWorker.h"

namespace watchbench {

// The change-of-state data of a card: one entry of three bytes for each 8255 group, group 0
// first, each in the order the driver delivers them.
using TCOSData = std::vector<std::array<uint8_t, 3>>;

class TMainForm;

class TIRQThread {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);
    // Stops and joins the worker; one the driver never lets go is left to the process's end
    // and reports no more.
    ~TIRQThread();
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    int32_t COSGroups = 0;  // 0: generic wait
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    uint32_t LastError = 0;

    void Start();
    // ReportEnd has run; nothing remains for the worker but to return. GUI thread only.
    bool EndReported() const;
    // The shared worker underneath, for stopping it; null before Start().
    common::InterruptWorker* Worker() const { return Worker_.get(); }

  private:
    void ReportIRQ();
    void ReportEnd(uint32_t lastError);

    TMainForm* Form_;
    // What the driver wrote, 3 bytes a group. Shared with the waiting thread, which may outlive
    // this object when the driver never lets its wait go.
    std::shared_ptr<std::vector<uint8_t>> Received_;
    std::unique_ptr<common::InterruptWorker> Worker_;
};

}  // namespace watchbench
