// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A card whose identity query fails, as a broken card or driver entry makes it fail.
#include <gtest/gtest.h>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::PrivateBench;

TEST(QueryError, FailsOnlyTheChosenCardWithTheChosenCodeUntilCleared) {
    PrivateBench bench({0x0E57, 0x0E58});
    bench->setQueryError(1, 31);

    // Sentinel values no card here reports, so the checks below show that the failed query wrote
    // none of its outputs, not even the size.
    uint32_t deviceId = 0xDEAD;
    uint32_t nameSize = 64;
    char name[64] = "untouched";
    EXPECT_EQ(QueryCardInfo(1, &deviceId, nullptr, &nameSize, name), 0);
    EXPECT_EQ(PortvxGetLastError(), 31u);
    EXPECT_EQ(deviceId, 0xDEADu);
    EXPECT_EQ(nameSize, 64u);
    EXPECT_STREQ(name, "untouched");

    // Card 0 still answers, and the failing card still counts towards the two.
    EXPECT_NE(QueryCardInfo(0, &deviceId, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(deviceId, 0x0E57u);
    EXPECT_EQ(GetNumCards(), 2);

    // Code 0 clears the error, so card 1 reports its own ID again.
    bench->setQueryError(1, 0);
    EXPECT_NE(QueryCardInfo(1, &deviceId, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(deviceId, 0x0E58u);
    // With two cards, index 2 is the first out of range.
    EXPECT_THROW(bench->setQueryError(2, 31), portvx::bench::Error);
}

}  // namespace
