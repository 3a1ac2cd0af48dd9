// The worker that waits for a card's change-of-state interrupts and hands each one, and the end
// of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/InterruptWorker.h"

namespace regprobe {

// The change-of-state bytes of a card, in the order the driver delivers them.
using TCOSData = std::vector<uint8_t>;

class TMainForm;

class TIRQThread {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);
    // The owner has ended the worker first (common::InterruptWorker::stopAll), or has abandoned
    // it, and then never destroys this object: the blocked wait still writes into its buffer.
    ~TIRQThread() = default;
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    uint32_t COSBytes = 0;
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    // Written on the GUI thread when the wait loop has ended, just before ReportEnd.
    uint32_t LastError = 0;

    void Start();
    // The worker goes back to waiting no more, and its wait is aborted until it has ended;
    // it then reports its end ("IRQ request aborted."). Never blocks.
    void RequestStop();
    // Started and not yet at its end report.
    bool Live() const;
    // The thread function has returned: joining it does not block.
    bool Finished() const;
    // ReportEnd has run; nothing remains for the worker but to return. GUI thread only.
    bool EndReported() const;
    // Joins the worker while serving its synchronous reports. GUI thread only.
    void WaitFor();

    common::InterruptWorker& Worker() { return *Worker_; }

    // Rounded up to whole 3-byte groups, as the driver delivers change-of-state data.
    static uint32_t GroupsFor(uint32_t cosBytes) { return (cosBytes + 2) / 3; }

  private:
    common::InterruptHandlers Handlers();
    void ReportIRQ();
    void ReportEnd();

    TMainForm* Form_;
    std::unique_ptr<common::InterruptWorker> Worker_;
};

}  // namespace regprobe
