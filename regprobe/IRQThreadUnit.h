// The worker that waits for a card's change-of-state interrupts and hands each one, and the end
// of its wait, to the main window by synchronous calls into the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace regprobe {

// The change-of-state bytes of a card, in the order the driver delivers them.
using TCOSData = std::vector<uint8_t>;

class TMainForm;

class TIRQThread {
  public:
    // Created suspended: set the fields, then Start().
    explicit TIRQThread(TMainForm* form);
    // Joins the worker; the owner has ended it first (RequestStop and AbortRequest).
    ~TIRQThread();
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    uint32_t COSBytes = 0;
    int32_t CardNum = 0;
    TCOSData COSBuffer;
    uint32_t LastError = 0;

    void Start();
    // The worker goes back to waiting no more; a wait already blocking still needs an
    // AbortRequest on the card to end.
    void RequestStop();
    // The thread function has returned: joining it does not block.
    bool Finished() const;
    // ReportEnd has run; nothing remains for the worker but to return. GUI thread only.
    bool EndReported() const { return EndReported_; }
    // Joins the worker while serving its synchronous reports. GUI thread only.
    void WaitFor();

    // Rounded up to whole 3-byte groups, as the driver delivers change-of-state data.
    static uint32_t GroupsFor(uint32_t cosBytes) { return (cosBytes + 2) / 3; }

  private:
    void Execute();
    void ReportIRQ();
    void ReportEnd();

    TMainForm* Form_;
    std::thread Thread_;
    std::atomic<bool> StopRequested_{false};
    std::atomic<bool> Finished_{false};
    bool EndReported_ = false;
};

}  // namespace regprobe
