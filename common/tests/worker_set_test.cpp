// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A window's set of interrupt workers: a worker whose wait no abort ends is given up when the
// window closes, and only the buffer its wait writes into outlives the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/WorkerSet.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;

// A wait that ignores every abort: it returns only when the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};

    void pass() {
        entered.store(true);
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void openNow() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// What outlives a record: the test's own counters.
struct Outcome {
    std::atomic<int> reports{0};
    std::atomic<bool> recordGone{false};
};

class GateRecord : public common::WorkerRecord {
  public:
    GateRecord(std::shared_ptr<Gate> gate, std::shared_ptr<std::vector<uint8_t>> buffer,
               Outcome& outcome)
        : outcome_(outcome) {
        common::InterruptHandlers handlers;
        handlers.wait = [gate, buffer] {
            gate->pass();
            buffer->assign(buffer->size(), 0xA5);
            gate->left.store(true);
            return true;
        };
        // Reports touch the record: after the record is gone they must not run.
        handlers.interrupt = [this] { ++outcome_.reports; };
        handlers.ended = [this](uint32_t) { ++outcome_.reports; };
        startWorker(0, std::move(handlers));
    }
    ~GateRecord() override { outcome_.recordGone.store(true); }

  private:
    Outcome& outcome_;
};

TEST(WorkerSetTest, AWaitNoAbortEndsIsGivenUpAndOnlyItsBufferOutlivesTheSet) {
    testsupport::PrivateBench bench{{0x0E50}};
    auto gate = std::make_shared<Gate>();
    auto buffer = std::make_shared<std::vector<uint8_t>>(3, 0);
    Outcome outcome;
    {
        common::WorkerSet set;
        set.add(std::make_unique<GateRecord>(gate, buffer, outcome));
        ASSERT_TRUE(testsupport::waitUntil([&] { return gate->entered.load(); }));
        EXPECT_TRUE(set.requestStop(0));
        set.stopAll(50ms);
        EXPECT_EQ(set.size(), 0u);
        EXPECT_TRUE(outcome.recordGone.load());
    }
    // The wait ends long after: it writes into the buffer it shares, and reports nothing.
    gate->openNow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->left.load(); }));
    testsupport::processEventsFor(50ms);
    EXPECT_EQ(*buffer, (std::vector<uint8_t>{0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(outcome.reports, 0);
}

}  // namespace
