// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The C boundary: an exception thrown inside any entry point of the C API comes out as its
// failure value and PORTVX_ERROR_INTERNAL, said once on stderr, and the driver goes on working.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/entry_guard.h"
#include "portvx.h"
#include "portvx/bench.h"

namespace {

using portvx::bench::Bench;

// The entry the hook makes throw, and what it throws.
std::atomic<const char*> faultyEntry{nullptr};
std::atomic<int> faultKind{0};

void throwInFaultyEntry(const char* entry) {
    const char* faulty = faultyEntry.load();
    if (!faulty || std::strcmp(entry, faulty) != 0)
        return;
    switch (faultKind.load()) {
        case 0:
            throw std::bad_alloc();
        case 1:
            throw portvx::bench::Error("the bench's lock is broken");
        default:
            throw 42;  // not even a std::exception
    }
}

// An entry point called with arguments that would succeed, and whether its result is the entry's
// failure value.
struct Entry {
    const char* name;
    std::function<bool()> callFails;
};

const std::vector<Entry>& everyEntry() {
    static uint8_t cosData[3];
    static const std::vector<Entry> entries = {
        {"PortvxUseBench", [] { return PortvxUseBench("any") == 0; }},
        {"GetNumCards", [] { return GetNumCards() == 0; }},
        {"QueryCardInfo", [] { return QueryCardInfo(0, nullptr, nullptr, nullptr, nullptr) == 0; }},
        {"InPortB", [] { return InPortB(0x61) == 0xFF; }},
        {"RelInPortB", [] { return RelInPortB(0, 0) == 0xFF; }},
        {"RelInPort", [] { return RelInPort(0, 0) == 0xFFFF; }},
        {"RelInPortL", [] { return RelInPortL(0, 0) == 0xFFFFFFFFu; }},
        {"RelOutPortB", [] { return RelOutPortB(0, 0, 1) == 0; }},
        {"RelOutPort", [] { return RelOutPort(0, 0, 1) == 0; }},
        {"RelOutPortL", [] { return RelOutPortL(0, 0, 1) == 0; }},
        {"WaitForIRQ", [] { return WaitForIRQ(0) == 0; }},
        {"COSWaitForIRQ", [] { return COSWaitForIRQ(0, 1, cosData) == 0; }},
        {"AbortRequest", [] { return AbortRequest(0) == 0; }},
        {"WDGInit", [] { return WDGInit(0) == 0; }},
        {"WDGStart", [] { return WDGStart(0) == 0; }},
        {"WDGStop", [] { return WDGStop(0) == 0; }},
        {"WDGPet", [] { return WDGPet(0) == 0; }},
        {"WDGSetTimeout", [] { return WDGSetTimeout(0, 2000.0, 2.08333) == 0.0; }},
        {"WDGSetResetDuration", [] { return WDGSetResetDuration(0, 1.0, 2.08333) == 0.0; }},
        {"WDGReadTemp", [] { return WDGReadTemp(0) == 0.0; }},
        {"WDGReadStatus", [] { return WDGReadStatus(0) == 0xFFFFFFFFu; }},
        {"WDGHandleIRQ", [] { return WDGHandleIRQ(0, 0) == 0; }},
        {"EmergencyReboot", [] { return EmergencyReboot() == 0; }},
    };
    return entries;
}

// A bench of this process's own, with the driver attached to it.
class CBoundary : public ::testing::Test {
  protected:
    void SetUp() override {
        Bench::remove(name_);
        bench_ = std::make_unique<Bench>(Bench::open(name_, true, portvx::bench::Preset::Lab));
        ASSERT_EQ(PortvxUseBench(name_.c_str()), 1);
        portvx::detail::setEntryFaultHook(throwInFaultyEntry);
    }
    void TearDown() override {
        portvx::detail::setEntryFaultHook(nullptr);
        faultyEntry.store(nullptr);
        Bench::remove(name_);
    }

    const std::string name_ = "c-boundary-" + std::to_string(getpid());
    std::unique_ptr<Bench> bench_;
};

TEST_F(CBoundary, EveryEntryTurnsAnyExceptionIntoItsFailureAndTheInternalCode) {
    ::testing::internal::CaptureStderr();
    for (const int kind : {0, 1, 2}) {
        faultKind.store(kind);
        for (const Entry& entry : everyEntry()) {
            SCOPED_TRACE(std::string(entry.name) + ", fault " + std::to_string(kind));
            faultyEntry.store(entry.name);
            EXPECT_TRUE(entry.callFails());
            EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_INTERNAL);
        }
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The first fault is said, and only that one.
    EXPECT_EQ(said,
              "portvx: PortvxUseBench failed inside the library (std::bad_alloc); such a call "
              "fails with PORTVX_ERROR_INTERNAL (said once)\n");
}

TEST_F(CBoundary, TheDriverGoesOnWorkingAfterAFault) {
    faultyEntry.store("RelOutPortB");
    EXPECT_EQ(RelOutPortB(0, 3, 0x80), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_INTERNAL);
    faultyEntry.store(nullptr);
    // Group 0 of the first card as outputs, then a byte out and back.
    EXPECT_EQ(RelOutPortB(0, 3, 0x80), 1);
    EXPECT_EQ(RelOutPortB(0, 0, 0x5A), 1);
    EXPECT_EQ(RelInPortB(0, 0), 0x5A);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
    EXPECT_GT(GetNumCards(), 0);
}

}  // namespace
