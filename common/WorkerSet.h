// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt workers of a window: each started by a click, stopped per card, released once it
// has reported its end, and all ended when the window closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/InterruptWorker.h"

namespace common {

// One worker of a set, as a program's thread class sees it: the program's own fields and
// reports, around the worker it starts with startWorker().
//
// The worker's reports (interrupt, end) may use the record and the window: they never run once
// the worker has been abandoned. Its wait must use only what it shares with the worker thread
// (the buffer the driver writes into): a worker the driver never lets go outlives the record,
// and that buffer is all that outlives the window.
class WorkerRecord {
  public:
    WorkerRecord() = default;
    virtual ~WorkerRecord();
    WorkerRecord(const WorkerRecord&) = delete;
    WorkerRecord& operator=(const WorkerRecord&) = delete;

    // The card the worker waits on; -1 before startWorker().
    int32_t card() const { return card_; }
    // Started, and its end not yet reported.
    bool live() const;
    // Its end report has run: nothing remains for the worker but to return. GUI thread only.
    bool endReported() const;

  protected:
    // Creates the worker with synchronous reports and starts it.
    void startWorker(int32_t card, InterruptHandlers handlers);

  private:
    friend class WorkerSet;
    int32_t card_ = -1;
    std::unique_ptr<InterruptWorker> worker_;
};

class WorkerSet {
  public:
    WorkerSet() = default;
    // Ends every worker (stopAll).
    ~WorkerSet();
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Takes a record whose worker has started.
    void add(std::unique_ptr<WorkerRecord> record);
    // Tells each live worker of the card to wait no more and aborts its wait (again and again
    // from the event loop until it has ended); it then reports its end. Never blocks. True when
    // there was such a worker.
    bool requestStop(int32_t card);
    // Releases the workers that have reported their end. Call it queued after an end report:
    // the worker is still inside that report until it returns.
    void reap();
    // Ends every worker: no further waits, every wait aborted until its worker has ended, the
    // reports served meanwhile, all joined. Bounded by `limit`: a worker the driver never lets
    // go (its kernel driver gone) is abandoned: it never reports again and only the buffer its
    // wait writes into stays. Every record is released.
    void stopAll(std::chrono::milliseconds limit = InterruptWorker::kStopLimit);

    // Records not yet released.
    size_t size() const { return records_.size(); }

  private:
    std::vector<std::unique_ptr<WorkerRecord>> records_;
};

}  // namespace common
