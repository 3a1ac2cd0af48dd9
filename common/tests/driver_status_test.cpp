// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Why the driver gave no cards, as the programs' windows say it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/DriverStatus.h"
#include "portvx.h"

namespace {

TEST(DriverStatus, ACodeWithoutWordsOfItsOwnIsGivenByNameAndText) {
    ::unsetenv("PORTVX_BACKEND");
    ::unsetenv("PORTVX_BENCH");
    EXPECT_EQ(common::noCardsReason(PORTVX_ERROR_INTERNAL),
              "the driver failed with PORTVX_ERROR_INTERNAL (0x2000000C): The call failed inside "
              "the driver library (the reason is on standard error).");
    EXPECT_TRUE(common::noCardsReason(0x1F).startsWith(
        "the driver failed with PORTVX_ERROR_UNKNOWN (0x1F): "));
    // No cards and no fault: nothing to say.
    EXPECT_EQ(common::noCardsReason(PORTVX_ERROR_SUCCESS), QString());
}

}  // namespace
