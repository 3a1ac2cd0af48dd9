// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The log texts of interrupt detection and a window's workers with its Abort and close handling.
#include "common/InterruptDetection.h"

#include <QMetaObject>
#include <QObject>

#include "portvx.h"

namespace common {

// Words the log and label texts and ends a window's interrupt requests from two sides, the
// driver's AbortRequest and the window's own worker set. Workers come in through add; one that
// ends by itself is reaped later from the window's event loop.
QString logEntry(const QString& message) {
    return message + "\r\n\r\n";
}

QString irqCountText(uint32_t count) {
    return count == 0 ? QString() : QString::number(count) + " IRQ(s) detected";
}

QString requestEndText(uint32_t lastError) {
    if (lastError == PORTVX_ERROR_ABORTED)
        return "IRQ request aborted.";
    if (lastError == PORTVX_ERROR_PENDING)
        return "Error: this card already has a pending IRQ request. IRQ request aborted.";
    return "Some error occurred in the driver. IRQ request aborted.";
}

InterruptDetection::InterruptDetection(QObject* window) : window_(window) {}

void InterruptDetection::add(std::unique_ptr<WorkerRecord> worker) {
    workers_.add(std::move(worker));
}

QString InterruptDetection::abort(int32_t card) {
    // Both steps must run, so the workers are told first and the result kept: with "stopping ||"
    // in front, the test below would skip AbortRequest and leave a pending wait standing.
    const bool stopping = workers_.requestStop(card);
    if (AbortRequest(card) != 0 || stopping)
        return "Aborting IRQ detection...";
    return "No IRQ request to abort.";
}

void InterruptDetection::abortAll() {
    const int count = GetNumCards();
    for (int card = 0; card < count; ++card)
        AbortRequest(card);
    workers_.stopAll();
}

void InterruptDetection::stopWorkers() {
    workers_.stopAll();
}

void InterruptDetection::workerEnded() {
    QMetaObject::invokeMethod(
        window_, [this] { workers_.reap(); }, Qt::QueuedConnection);
}

}  // namespace common
