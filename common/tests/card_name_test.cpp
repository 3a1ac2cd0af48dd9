// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Card names decoded as UTF-8 or, byte by byte, as Latin-1, never read past their buffer.
#include <gtest/gtest.h>

#include <string>

#include "common/CardName.h"

namespace {

struct Case {
    const char* what;
    std::string bytes;
    QString expected;
};

TEST(CardName, DecodesUtf8AndTakesEveryOtherByteAsLatin1) {
    // Literals are split where a hex digit follows an escape: "\xBC" and "f" together would read
    // as one longer escape.
    const Case cases[] = {
        {"plain ASCII", "VX-P24 Parallel DIO", "VX-P24 Parallel DIO"},
        {"UTF-8",
         "Pr\xC3\xBC"
         "fstand \xC2\xB5-Karte",
         QString::fromUtf8("Prüfstand µ-Karte")},
        {"Latin-1 of an older installation",
         "Pr\xFC"
         "fstand \xB5-Karte",
         QString::fromUtf8("Prüfstand µ-Karte")},
        {"a sequence cut short at the end", "Karte \xC3", QString::fromUtf8("Karte Ã")},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         QString::fromUtf8("aÀ¯b")},
        {"a surrogate", "\xED\xA0\x80", QString::fromUtf8("í\u00A0\u0080")},
        {"four bytes", "\xF0\x9F\x94\x8C plug", QString::fromUtf8("🔌 plug")},
        {"stops at the first zero byte", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common::cardName(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST(CardName, NeverReadsPastTheBuffer) {
    const char bytes[3] = {'\xE2', '\x82', '\xAC'};  // a whole euro sign, no zero byte
    // With length 2 the sequence is incomplete, so E2 and 82 stand alone, although AC lies right
    // behind them.
    EXPECT_EQ(common::cardName(bytes, 2), QString::fromUtf8("â\u0082"));
    EXPECT_EQ(common::cardName(bytes, 3), QString::fromUtf8("€"));
}

}  // namespace
