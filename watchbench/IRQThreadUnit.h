// The worker that waits for a card's interrupts, generic or change-of-state, and hands each one,
// and the end of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace watchbench {

// The change-of-state data of a card: one entry of three bytes for each 8255 group, group 0
// first, each in the order the driver delivers them.
using TCOSData = std::vector<std::array<uint8_t, 3>>;

class TMainForm;

class TIRQThread {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);
    // Joins the worker; the owner has ended it first (RequestStop and AbortRequest).
    ~TIRQThread();
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    int32_t COSGroups = 0;  // 0: generic wait
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    uint32_t LastError = 0;

    void Start();
    // The worker waits no more and reports its end as aborted; a wait already blocking still
    // needs an AbortRequest on the card to end.
    void RequestStop();
    // The thread function has returned: joining it does not block.
    bool Finished() const;
    // ReportEnd has run; nothing remains for the worker but to return. GUI thread only.
    bool EndReported() const { return EndReported_; }
    // Joins the worker while serving its synchronous reports. GUI thread only.
    void WaitFor();

  private:
    void Execute();
    bool WaitForCardIRQ();
    void ReportIRQ();
    void ReportEnd();

    TMainForm* Form_;
    std::thread Thread_;
    std::vector<uint8_t> Received_;  // what the driver wrote, 3 bytes a group
    std::atomic<bool> StopRequested_{false};
    std::atomic<bool> Finished_{false};
    bool EndReported_ = false;
};

}  // namespace watchbench
