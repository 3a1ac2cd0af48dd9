// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What the windows that keep a log per card share about interrupt detection: the log entry of a
// message, the texts of the count label and of a request's end, and the window's interrupt
// workers with what its Abort button and its close do to them. The card records and their logs
// stay the program's own.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/WorkerSet.h"

class QObject;

namespace common {

// A message as it goes into a card's log: followed by a line break and a blank line.
QString logEntry(const QString& message);

// The interrupt count label: empty while no interrupt has come, else "N IRQ(s) detected".
QString irqCountText(uint32_t count);

// The log line for a request that ended, or was refused, with this last-error code.
QString requestEndText(uint32_t lastError);

// The interrupt workers of a window, each started by a Detect click. GUI thread only.
class InterruptDetection {
  public:
    // `window` owns this object: a release queued by workerEnded() is dropped with the window.
    explicit InterruptDetection(QObject* window);

    // Takes a worker that has started.
    void add(std::unique_ptr<WorkerRecord> worker);

    // The Abort button for `card`: its workers are told to wait no more and its pending request
    // is aborted. Under a flood of interrupts a worker is mostly inside a report, between two
    // waits, where the driver's abort finds nothing pending: telling the worker itself is what
    // stops it then. Returns the line for the card's log.
    QString abort(int32_t card);

    // The window closes: every card's pending request aborted (the driver asked again how many
    // cards there are), then every worker ended. Aborting is not enough: a worker that has just
    // taken an interrupt would wait again and report into a window that is gone.
    void abortAll();

    // Every worker ended (WorkerSet::stopAll), the cards' other requests left alone.
    void stopWorkers();

    // A worker has made its last report. It is still inside that report, so it is released only
    // once the event loop runs again.
    void workerEnded();

    // Workers not yet released.
    size_t workerCount() const { return workers_.size(); }

  private:
    QObject* window_;
    WorkerSet workers_;
};

}  // namespace common
