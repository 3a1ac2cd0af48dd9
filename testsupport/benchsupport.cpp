// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for the bench, without Qt: private benches, trace filters, an interrupt raiser.
#include "testsupport/benchsupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>

namespace testsupport {

using portvx::bench::Bench;
using portvx::bench::Op;
using portvx::bench::TraceRecord;

namespace {

// The process ID keeps parallel test processes apart and the counter keeps benches within one
// process apart: process 4211 gets "test-4211-0", then "test-4211-1".
std::string uniqueBenchName() {
    static std::atomic<int> counter{0};
    return "test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Removes the name first, because a process that ended without running its destructors may have
// left a bench under a process ID now in use again.
Bench createBench(portvx::bench::Preset preset) {
    const std::string name = uniqueBenchName();
    Bench::remove(name);
    return Bench::open(name, true, preset);
}

bool isWrite(Op op) {
    return op == Op::RelOutPortB || op == Op::RelOutPort || op == Op::RelOutPortL;
}
bool isRead(Op op) {
    return op == Op::RelInPortB || op == Op::RelInPort || op == Op::RelInPortL;
}

// A write is compared by the value passed in, a read by the result that came back; useResult picks
// between them. The order of the records is kept.
std::vector<Access> accesses(const std::vector<TraceRecord>& records, int card, bool (*want)(Op),
                             bool useResult) {
    std::vector<Access> found;
    for (const TraceRecord& record : records) {
        if (record.card == card && want(record.op)) {
            found.push_back({record.op, record.offset, useResult ? record.result : record.value});
        }
    }
    return found;
}

}  // namespace

// The mark comes last, so the trace of the set-up stays out of the first traceSinceMark().
PrivateBench::PrivateBench(portvx::bench::Preset preset) : bench_(createBench(preset)) {
    bench_.attachDriver();
    mark();
}

PrivateBench::PrivateBench(const std::vector<uint32_t>& deviceIds)
    : bench_(createBench(portvx::bench::Preset::Empty)) {
    for (uint32_t id : deviceIds)
        bench_.addCard(id);
    bench_.attachDriver();
    mark();
}

PrivateBench::~PrivateBench() {
    Bench::remove(bench_.name());
}

std::vector<TraceRecord> PrivateBench::traceSinceMark() const {
    // A sequence with a hole would compare as if the lost accesses never happened.
    const portvx::bench::TraceRead read = bench_.readTrace(mark_);
    if (read.lost != 0) {
        // Does not end the test: it is marked as failed, and the records that remain are still
        // returned.
        ADD_FAILURE() << read.lost << " trace entries since the mark were overwritten unread; "
                      << "mark() closer to the accesses under test";
    }
    return read.records;
}
void PrivateBench::mark() {
    mark_ = bench_.traceEnd();
}

// Offset 4 with value 165 prints as "(0x4, 0xA5)" after the operation's name.
std::ostream& operator<<(std::ostream& out, const Access& access) {
    return out << portvx::bench::opName(access.op) << "(0x" << std::hex << std::uppercase
               << access.offset << ", 0x" << access.value << std::dec << ")";
}

std::vector<Access> writesTo(const std::vector<TraceRecord>& records, int card) {
    return accesses(records, card, isWrite, false);
}

std::vector<Access> readsOf(const std::vector<TraceRecord>& records, int card) {
    return accesses(records, card, isRead, true);
}

std::vector<TraceRecord> recordsOf(const std::vector<TraceRecord>& records, Op op) {
    std::vector<TraceRecord> found;
    for (const TraceRecord& record : records) {
        if (record.op == op)
            found.push_back(record);
    }
    return found;
}

// The thread starts in the initializer list and uses the other members at once, so thread_ must
// stay the last one declared.
InterruptRaiser::InterruptRaiser(const std::string& benchName, int card,
                                 std::chrono::milliseconds poll)
    : bench_(Bench::open(benchName, false)), card_(card), poll_(poll), thread_([this] { run(); }) {}

InterruptRaiser::~InterruptRaiser() {
    stop();
}

// Can be called again, as the destructor does: a joined thread is no longer joinable. After it
// returns, delivered() no longer changes.
void InterruptRaiser::stop() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

void InterruptRaiser::run() {
    while (!stop_.load()) {
        // The poll time bounds how long a stop can go unnoticed in this wait. Only a raise that
        // reports success is counted.
        if (bench_.waitForPendingRequest(card_, poll_) && bench_.raiseInterrupt(card_)) {
            ++delivered_;
        }
    }
}

}  // namespace testsupport
