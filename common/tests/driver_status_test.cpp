// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Why the driver gave no cards, as the programs' windows say it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/DriverStatus.h"
#include "portvx.h"

namespace {

// The reasons go into a window's log or a dialog: sentences, with no Markdown in them.
TEST(DriverStatus, EveryReasonIsASentenceWithoutMarkup) {
    struct Case {
        const char* backend;  // PORTVX_BACKEND, or null
        const char* bench;    // PORTVX_BENCH, or null
        uint32_t code;
    };
    const Case cases[] = {
        {nullptr, nullptr, PORTVX_ERROR_NO_BENCH},
        {nullptr, "bad name!", PORTVX_ERROR_NO_BENCH},
        {"hardware", nullptr, PORTVX_ERROR_NO_DRIVER},
        {nullptr, nullptr, PORTVX_ERROR_ACCESS_DENIED},
        {nullptr, nullptr, PORTVX_ERROR_NO_IOMMU},
        {nullptr, nullptr, PORTVX_ERROR_DEVICE_BUSY},
        {"nonsense", nullptr, PORTVX_ERROR_SUCCESS},
        {nullptr, nullptr, PORTVX_ERROR_INTERNAL},
        {"hardware", nullptr, PORTVX_ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        c.backend ? ::setenv("PORTVX_BACKEND", c.backend, 1) : ::unsetenv("PORTVX_BACKEND");
        c.bench ? ::setenv("PORTVX_BENCH", c.bench, 1) : ::unsetenv("PORTVX_BENCH");
        const QString reason = common::noCardsReason(c.code);
        SCOPED_TRACE(reason.toStdString());
        ASSERT_FALSE(reason.isEmpty());
        EXPECT_TRUE(reason.front().isUpper() || reason.startsWith("PORTVX_"));
        EXPECT_FALSE(reason.contains('`'));
        EXPECT_TRUE(reason.endsWith('.') || reason.endsWith(".)"));
    }
    ::unsetenv("PORTVX_BACKEND");
    ::unsetenv("PORTVX_BENCH");
    EXPECT_TRUE(QString(common::DriverNotAvailableText).front().isUpper());
    EXPECT_FALSE(QString(common::DriverNotAvailableText).contains('`'));
}

TEST(DriverStatus, ACodeWithoutWordsOfItsOwnIsGivenByNameAndText) {
    ::unsetenv("PORTVX_BACKEND");
    ::unsetenv("PORTVX_BENCH");
    EXPECT_EQ(common::noCardsReason(PORTVX_ERROR_INTERNAL),
              "The driver failed with PORTVX_ERROR_INTERNAL (0x2000000C): The call failed inside "
              "the driver library (the reason is on standard error).");
    EXPECT_TRUE(common::noCardsReason(0x1F).startsWith(
        "The driver failed with PORTVX_ERROR_UNKNOWN (0x1F): "));
    // No cards and no fault: nothing to say.
    EXPECT_EQ(common::noCardsReason(PORTVX_ERROR_SUCCESS), QString());
}

}  // namespace
