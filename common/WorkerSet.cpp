// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt workers of a window: started by a click, stopped per card, all ended at close.
#include "WorkerSet.h"

#include <algorithm>

namespace common {

WorkerRecord::~WorkerRecord() = default;

bool WorkerRecord::live() const {
    return worker_ && !worker_->endReported() && !worker_->abandoned();
}

bool WorkerRecord::endReported() const {
    return worker_ && worker_->endReported();
}

// A second call does nothing: the first card and handlers stay in force.
void WorkerRecord::startWorker(int32_t card, InterruptHandlers handlers) {
    if (worker_)
        return;
    card_ = card;
    worker_ = std::make_unique<InterruptWorker>(card, ReportMode::Synchronous, std::move(handlers));
    worker_->start();
}

WorkerSet::~WorkerSet() {
    stopAll();
}

void WorkerSet::add(std::unique_ptr<WorkerRecord> record) {
    if (record)
        records_.push_back(std::move(record));
}

bool WorkerSet::requestStop(int32_t card) {
    bool stopping = false;
    for (const auto& record : records_) {
        if (record->card_ == card && record->live()) {
            record->worker_->requestStop();
            stopping = true;
        }
    }
    return stopping;
}

// A record without a worker counts as not ended, so it stays until stopAll().
void WorkerSet::reap() {
    const auto ended =
        std::stable_partition(records_.begin(), records_.end(),
                              [](const auto& record) { return !record->endReported(); });
    records_.erase(ended, records_.end());
}

void WorkerSet::stopAll(std::chrono::milliseconds limit) {
    std::vector<InterruptWorker*> workers;
    for (const auto& record : records_) {
        if (record->worker_)
            workers.push_back(record->worker_.get());
    }
    if (!InterruptWorker::stopAll(workers, limit)) {
        // One late worker is enough to get here, so those that did finish are skipped.
        for (InterruptWorker* worker : workers) {
            if (!worker->finished())
                worker->abandon();
        }
    }
    // An abandoned worker is detached: its record goes, the worker thread keeps what its wait
    // shares.
    records_.clear();
}

}  // namespace common
